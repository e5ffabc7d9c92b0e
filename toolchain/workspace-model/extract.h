// The tool's side of the Function declaration extractor: the embedded
// Python program, the protocol records it answers with, finding and probing a
// CPython 3.12 interpreter, one checked run of the program over a batch of
// sources, and the re-check of every declaration it returns. Internal to the
// package: callers use workspacemodel.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"
#include "json/record.h"
#include "workspace-model/model.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::workspacemodel {

inline constexpr int64_t kExtractorProtocol = 2;
inline constexpr std::string_view kPythonVariable = "VEXAMOOR_WORKSPACE_MODEL_PYTHON";
inline constexpr std::string_view kPythonVersionPrefix = "3.12.";

struct extractorSource {
    std::string id;  // the Function's slug
    std::string source;
    VX_FIELDS(extractorSource, VX_F(id, "id"), VX_F(source, "source"))
};

struct extractorRequest {
    int64_t protocol = kExtractorProtocol;
    int64_t contract_version = 0;
    std::vector<extractorSource> sources;
    VX_FIELDS(extractorRequest, VX_F(protocol, "protocol"), VX_F(contract_version, "contract_version"),
              VX_F(sources, "sources"))
};

struct extractorFinding {
    std::string code;
    std::string message;
    std::optional<int64_t> line;
    VX_FIELDS(extractorFinding, VX_F(code, "code"), VX_F(message, "message"), VX_F(line, "line"))
};

struct extractorResult {
    std::string id;
    std::optional<FunctionDeclaration> declaration;
    std::optional<int64_t> declaration_open_paren_offset;
    std::vector<extractorFinding> findings;
    VX_FIELDS(extractorResult, VX_F(id, "id"), VX_F(declaration, "declaration"),
              VX_F(declaration_open_paren_offset, "declaration_open_paren_offset"), VX_F(findings, "findings"))
};

struct extractorResponse {
    int64_t protocol = 0;
    std::string implementation;
    std::string python_version;
    std::vector<extractorResult> results;
    VX_FIELDS(extractorResponse, VX_F(protocol, "protocol"), VX_F(implementation, "implementation"),
              VX_F(python_version, "python_version"), VX_F(results, "results"))
};

// The extractor program, byte for byte as it is written out for each run.
std::string_view extractorProgram();

// "no compatible interpreter", compared by identity through any wrapping.
const errs::Error& ErrNoCompatibleInterpreter();

// The interpreter to run: the probed VEXAMOOR_WORKSPACE_MODEL_PYTHON when it
// is set, else the first of python3.12, python3 and python on PATH that
// passes the probe (as its looked-up path).
errs::Result<std::string> resolveExtractorPython(const ctx::Context& c, const Ports& p, const std::string& tempDir);
// Runs the interpreter's identity one-liner and checks its answer.
errs::Status probeExtractorPython(const ctx::Context& c, const Ports& p, const std::string& python,
                                  const std::string& tempDir);
// "CPython 3.12.<patch>" (white space around it allowed) passes.
errs::Status checkExtractorPythonIdentity(std::string_view identity);

// One run of the extractor over all sources: the results in source order,
// each checked against its source, or the first fault of the run.
errs::Result<std::vector<extractorResult>> runExtractor(const ctx::Context& c, const Ports& p,
                                                        const std::string& python, const std::string& tempDir,
                                                        int64_t contractVersion,
                                                        const std::vector<extractorSource>& sources);

// Which lists of a decoded declaration arrived as lists: absent or null ones
// read as empty records but are faults of the answer.
struct DeclarationLists {
    bool handlers = true;
    std::vector<bool> parameters;  // by handler; missing entries count as lists
};
DeclarationLists declarationLists(const json::Value& declaration);

// The resolver's re-check of a declaration: the first fault, or ok.
errs::Status validateDeclaration(const FunctionDeclaration* d, const DeclarationLists& lists = {});
errs::Status validateTypeRef(const TypeRef* t);
// Whether a type source is one bare name (dotted or not) of the 24 names that
// cannot be an object body.
bool isNonObjectBareReferenceSource(std::string_view source);

// The diagnostic code of an extractor finding code, or "" for an unknown one.
std::string_view findingDiagnosticCode(std::string_view findingCode);

// A finding's text: "line %d: %s" with a line, else the message alone.
std::string findingText(const extractorFinding& f);

// The message for a function.py that is not UTF-8: such a source is never
// sent to the extractor.
inline constexpr std::string_view kSourceNotUTF8 = "function.py is not valid UTF-8";

}  // namespace vexamoor::workspacemodel
