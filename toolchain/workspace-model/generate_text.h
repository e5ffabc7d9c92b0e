// Internals of the App client generator shared by its planning and its text
// writers: the revision policy, an App's scope, the plans, identifier
// derivation, the text forms and type mappings, and the writers that append
// to the one buffer of a rendering. Included by the generator's sources and
// tests only.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "workspace-model/generate.h"
#include "workspace-model/model.h"

namespace vexamoor::workspacemodel {

// What a revision decides.
struct generatorPolicy {
    int generatorVersion = 0;
    int lakehouseLimit = 0;
    std::string_view limitWord;
    bool queryMetadata = false;
};
// The policy of revision, or null for a revision outside the table.
const generatorPolicy* policyOf(ClientGeneratorRevision revision);
// "unsupported client generator revision %q".
errs::Error unsupportedRevision(ClientGeneratorRevision revision);

// An App's scope: everything, or its declared capability ceiling (names that
// match nothing stay and select nothing).
struct clientScope {
    bool full = true;
    std::set<std::string> functions;
    std::set<std::string> queries;

    static clientScope of(const App& app);
    bool includesQuery(const std::string& slug) const { return full || queries.count(slug) > 0; }
    bool includesFunction(const std::string& slug) const { return full || functions.count(slug) > 0; }
    // "full", or "queries=a,b;functions=c": Apps with one signature share one rendering.
    std::string signature() const;
    // The header's scope line, without its line feed.
    std::string headerScopeLine() const;
};

struct queryPlan {
    const Query* query = nullptr;
    std::string method;
    std::string paramsName;  // empty without parameters
    std::string rowName;
    std::string sqlConst;
    std::string_view sqlText;
    bool inScope = false;
};

struct functionPlan {
    const Function* function = nullptr;
    std::string method;
    // The deliberate handlers in declaration order; a group when there are two.
    std::vector<const FunctionHandler*> handlers;
    bool inScope = false;
};

// Identifier derivation.
std::string camelJoin(const std::vector<std::string_view>& parts);
std::string camelFromSlug(std::string_view slug);
std::string pascalFromSlug(std::string_view slug);
std::string camelFromName(std::string_view name);

// Text forms.
// The quoted form of s as it may stand inside a generated block comment:
// text::quote with every "*/" written "*\/", so that no name ends the comment.
std::string commentQuoted(std::string_view s);
// s as it may stand inside a generated block comment ("*/" written "*\/").
std::string commentText(std::string_view s);
// s as a JSON string literal without HTML escaping.
std::string jsString(std::string_view s);
// name as it is when it is an ASCII identifier, else its JS string form.
std::string tsPropertyKey(std::string_view name);
// Whether name is non-empty ASCII letters, digits and underscores without a leading digit.
bool asciiIdentifier(std::string_view name);

// Type mappings.
std::string tsTypeFromEngine(std::string_view engineType);
std::string tsTypeFromRef(const TypeRef* ref);
// Empty when the handler takes no input.
std::string handlerInputType(const FunctionHandler& handler);
std::string handlerResultEnvelopeType(const FunctionHandler& handler);
bool unionMayContainObject(const TypeRef& ref);

// Writers; each appends to out and cannot fail.
void writeHeader(std::string& out, const generatorPolicy& policy, const clientScope& scope);
void writeBindingPartOne(std::string& out);
void writeSeam(std::string& out, const generatorPolicy& policy, bool hasQueries, bool hasFunctions);
void writeBindingPartTwo(std::string& out, const generatorPolicy& policy);
void writeTypedFunctionRun(std::string& out);
void writeQueryTypes(std::string& out, const Query& query, const std::string& paramsName, const std::string& rowName);
void writeQuerySource(std::string& out, const Query& query, const std::string& sqlConst, std::string_view sqlText,
                      bool queryMetadata);
void writeQueriesOpener(std::string& out);
void writeQueryMethod(std::string& out, const Query& query, const std::string& method, const std::string& paramsName,
                      const std::string& rowName, bool queryMetadata, const std::string& sqlConst);
void writeFunctionsOpener(std::string& out);
void writeFunctionMethod(std::string& out, const Function& function, const std::string& method,
                         const FunctionHandler& handler);
void writeFunctionHandlerGroup(std::string& out, const Function& function, const std::string& method,
                               const std::vector<const FunctionHandler*>& handlers);
void writeObjectCloser(std::string& out);

}  // namespace vexamoor::workspacemodel
