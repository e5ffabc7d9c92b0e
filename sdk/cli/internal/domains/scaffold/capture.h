// The pieces of query capture and query test that the service methods in
// scaffold.h are made of, visible to tests: the SQL scanner (placeholders,
// masking, dollar quotes), parameter typing and its inference rules, the
// statement sent for introspection, the columns and schema file it yields,
// the App selection by source use and the in-place capability edit, and the
// typing of query test's parameter values.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domains/scaffold/scaffold.h"
#include "errs/result.h"
#include "json/value.h"
#include "ports/records_data.h"
#include "workspace-model/model.h"

namespace vexamoor::scaffold {

inline constexpr size_t kMaxSlug = 64;

// A valid Query slug that the generated TypeScript client cannot name (one
// that begins with a digit) fails with code 2 and the generator's message;
// add query and query capture refuse it before anything is written.
errs::Status checkClientQuerySlug(const std::string& slug);

// --- SQL parameters ------------------------------------------------------------

// The position just after the dollar-quoted string that starts at the "$" at
// pos, or 0 when none starts there.
size_t dollarQuoteEnd(std::string_view sql, size_t pos);
// The distinct placeholder names ($name) in order of first occurrence,
// outside quoted strings, dollar-quoted strings and comments.
std::vector<std::string> sqlParameters(std::string_view sql);
// The SQL (same length) with quoted strings, comments and dollar-quoted
// strings blanked; a quoted string keeps its opening quote.
std::string maskSQLLiterals(std::string_view sql);

bool validIdentifier(std::string_view name);
// One of the supported scalar types (a sized or WITH TIME ZONE form counts).
bool validSQLType(std::string_view type);
// Trimmed, upper case; "TIMESTAMP WITH TIME ZONE" becomes "TIMESTAMPTZ".
std::string normalizeSQLType(std::string_view type);

struct inferredType {
    std::string type;      // empty: nothing applies
    std::string evidence;
};
// The type the masked SQL around $name (or, failing that, the name) implies.
inferredType inferParameterType(std::string_view masked, const std::string& name);

struct capturedParameters {
    std::vector<workspacemodel::QueryParameter> parameters;
    std::vector<ParameterInference> inferences;  // same names, same order
};
// Types every placeholder from the committed schema, the name=TYPE flags and
// inference, in that order of precedence (flags over the schema).
errs::Result<capturedParameters> captureParameters(std::string_view sql, const std::vector<std::string>& params,
                                                   const std::vector<workspacemodel::QueryParameter>& committed);

// --- introspection -----------------------------------------------------------

// The SQL without its one final semicolon (outside literals and comments).
std::string statementForIntrospection(std::string_view sql);
// The SQL with each placeholder replaced by CAST(NULL AS <type>).
errs::Result<std::string> describeSQL(std::string_view sql,
                                      const std::vector<workspacemodel::QueryParameter>& parameters);
// The described columns: one per row, name and type cells as strings.
errs::Result<std::vector<workspacemodel::QueryColumn>> captureColumns(const ports::LakeQueryResult& result);
// queries/<slug>.schema.json: two-space JSON, HTML-safe escapes, final LF.
errs::Result<std::string> captureSchema(const std::string& slug,
                                        const std::vector<workspacemodel::QueryParameter>& parameters,
                                        const std::vector<workspacemodel::QueryColumn>& columns);

// --- Apps ------------------------------------------------------------------------

struct sourceToken {
    std::string kind;  // "identifier", "string" or "punctuation"
    std::string value;
};

bool isAppSourceFile(std::string_view path);
std::vector<sourceToken> typescriptTokens(std::string_view source);
struct clientBindings {
    std::set<std::string> queries;     // local names of the client's queries export
    std::set<std::string> namespaces;  // local names of the whole client module
};
// file and srcDir are absolute paths.
clientBindings generatedClientBindings(const std::vector<sourceToken>& tokens, const std::string& file,
                                       const std::string& srcDir);
bool generatedClientImport(std::string_view specifier, const std::string& file, const std::string& srcDir);
bool sourceUsesGeneratedQuery(const std::vector<sourceToken>& tokens, const std::string& file,
                              const std::string& srcDir, const std::string& slug);
// top-customers -> topCustomers.
std::string queryMethodName(std::string_view slug);

// The App metadata text with the Query added to [capabilities] queries,
// every other byte kept.
errs::Result<std::string> appendTOMLQueryCapability(std::string_view metadata, std::string_view slug);

// --- query test ------------------------------------------------------------------

// A --param value typed by its schema type: integer, number, boolean or text.
errs::Result<json::Value> typedParameterValue(std::string_view type, std::string_view raw);

}  // namespace vexamoor::scaffold
