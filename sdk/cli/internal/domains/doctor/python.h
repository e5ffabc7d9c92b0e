// Python import inspection: which optional capability groups ("extras") the
// checkout's Functions use, inferred from their import statements without
// running them, against the distributions installed in the checkout's .venv.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/doctor/doctor.h"
#include "json/record.h"
#include "ports/files.h"

namespace vexamoor::doctor {

// One record per Function entry point. The test table shows Path kept as given, for example
// "functions/a/function.py". RequiredExtras and UnknownImports come out in sorted order, as when
// {"ai", "serve"} is inferred from a fastapi import followed by openai. DynamicImports holds
// "dynamic import expression" when the source calls importlib.import_module.
struct PythonFunction {
    std::string Path;
    std::vector<std::string> RequiredExtras;
    std::vector<std::string> DynamicImports;
    std::vector<std::string> UnknownImports;
    VX_FIELDS(PythonFunction, VX_F(Path, "path"), VX_F(RequiredExtras, "required_extras"),
              VX_F(DynamicImports, "dynamic_imports"), VX_F(UnknownImports, "unknown_imports"))
};

// One record per extra. InstalledDistributions is keyed by normalized name, so a "Sentry_SDK"
// METADATA is listed under "sentry-sdk". Incompatible entries read like "duckdb 1.2.9 < 1.3". An
// extra no Function requires still lists what it is missing.
struct PythonExtraClosure {
    std::string Extra;
    bool Required = false;
    std::vector<std::string> RequiredDistributions;
    std::map<std::string, std::string> InstalledDistributions;
    std::optional<std::vector<std::string>> MissingDistributions;  // absent (null) when none
    std::optional<std::vector<std::string>> Incompatible;          // absent (null) when none
    VX_FIELDS(PythonExtraClosure, VX_F(Extra, "extra"), VX_F(Required, "required"),
              VX_F(RequiredDistributions, "required_distributions"),
              VX_F(InstalledDistributions, "installed_distributions"),
              VX_F(MissingDistributions, "missing_distributions"), VX_F(Incompatible, "incompatible"))
};

// Applicable is true even when the checkout has no functions directory.
struct PythonState {
    bool Applicable = false;
    std::vector<PythonFunction> Functions;
    std::vector<PythonExtraClosure> Closures;
    VX_FIELDS(PythonState, VX_F(Applicable, "applicable"), VX_F(Functions, "functions"),
              VX_F(Closures, "closures"))
};

// Entry points and metadata files are read up to this many bytes.
inline constexpr int64_t kPythonFileLimit = 524288;

// An empty root means outside a checkout; the result is "skipped" and unverified.
Check InspectPython(const ctx::Context& c, const std::string& root, ports::FileTree* files);

PythonFunction inferPythonFunction(const std::string& path, std::string_view source);
// Blanks string literals and comments to spaces but keeps every character position and line break,
// so "x = 'import pyarrow'" yields no import.
std::string stripPythonLiterals(std::string_view source);
// Folds an import continued by an open parenthesis or a trailing backslash onto one line, so the
// statement patterns can match it line by line.
std::string joinPythonImportLines(std::string_view text);
void classifyPythonImport(std::string_view name, std::set<std::string>& required, std::set<std::string>& unknown);
// Adds an extra for a handle imported from vexamoor only when the text uses it: "from vexamoor
// import ai as model" plus "model.extract(x)" gives "ai", while the import alone gives nothing.
void classifyVexaMoorHandles(std::string_view names, std::string_view text, std::set<std::string>& required);

// Reads METADATA under both "lib/python3.x/site-packages" and the "Lib/site-packages" layout; a
// dist-info that is a symbolic link is not counted.
std::map<std::string, std::string> installedDistributions(const std::string& root, ports::FileTree& files);
void readMetadataDirectory(const std::string& directory, ports::FileTree& files,
                           std::map<std::string, std::string>& out);

// "1.02.3" gives {1, 2, 3}; an empty part, as in "1..2", gives no value.
std::optional<std::vector<int64_t>> numericVersionParts(std::string_view text);
// Missing parts compare as zero, so "2" meets "2.0". "2.0.0rc1" and a part too big for int64 both
// fail.
bool atLeast(std::string_view installed, std::string_view minimum);
// Lowercases the name and turns underscores and dots into hyphens: "Sentry_SDK.x" becomes
// "sentry-sdk-x".
std::string normalizeDistribution(std::string_view name);

}  // namespace vexamoor::doctor
