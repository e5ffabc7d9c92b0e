// Python import inspection: the text transforms and inference as tables of
// sources, the statement matching against the plain patterns over random
// sources, the version helpers, and whole inspections of scratch checkouts
// with .venv metadata (links, oversized files, Windows layout).
#include <gtest/gtest.h>
#include <unistd.h>

#include <re2/re2.h>
#include <sys/stat.h>

#include <random>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "domains/doctor/python.h"

namespace vexamoor::doctor {
namespace {

using filesystem::testutil::TempDir;
using filesystem::testutil::write_file;
using Strings = std::vector<std::string>;

TEST(Python, InferenceTable) {
    struct Case {
        const char* name;
        std::string source;
        Strings extras;
        Strings unknown;
        bool dynamic = false;
    };
    // Each case lists the expected extras and unknown imports already sorted, because the
    // inference returns them in set order.
    const std::vector<Case> cases{
        {"standard modules", "import os, json\nfrom typing import Any\n", {}, {}},
        {"aliased unknown", "import pandas as pd\n", {}, {"pandas"}},
        {"parenthesised over three lines", "from fastapi import (\n    FastAPI,\n    Request)\n", {"serve"}, {}},
        {"one-line parentheses then openai", "from fastapi import (FastAPI)\nimport openai\n", {"ai", "serve"}, {}},
        {"backslash continuation", "import os, \\\n    boto3\n", {"data"}, {}},
        {"docstring and comment", "\"\"\"\nimport boto3\n\"\"\"\n# import duckdb\nx = 'import pyarrow'\n", {}, {}},
        {"vexamoor ai with extract", "from vexamoor import ai as model\nmodel.extract(x)\n", {"ai"}, {}},
        {"vexamoor ai unused", "from vexamoor import ai as model\n", {}, {}},
        {"vexamoor lake used", "from vexamoor import lake\nlake.query('x')\n", {"data"}, {}},
        {"route decorator", "app = X()\n@app.get(\"/\")\ndef f(): pass\n", {"serve"}, {}},
        {"sync attribute", "client.sync(1)\n", {"data"}, {}},
        {"dynamic import", "import importlib\nm = importlib.import_module(name)\n", {}, {"importlib"}, true},
        {"dotted and sentry", "import sentry_sdk.integrations\nimport botocore.client\n", {"data", "sentry"}, {}},
        {"escaped quote stays in string", "x = 'it\\'s import boto3'\nimport uvicorn\n", {"serve"}, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const PythonFunction f = inferPythonFunction("functions/a/function.py", tc.source);
        EXPECT_EQ(f.RequiredExtras, tc.extras);
        EXPECT_EQ(f.UnknownImports, tc.unknown);
        // A dynamic import is reported as a single fixed phrase, not as the module expression it
        // loads.
        EXPECT_EQ(f.DynamicImports, tc.dynamic ? Strings{"dynamic import expression"} : Strings{});
    }
}

// The inference as the patterns give it, every match searched from the end
// of the one before: what the inspection's line-by-line matching must equal.
PythonFunction referenceInference(std::string_view source) {
    // With (?m), ^ matches at every line start. The \s+ after import can cross line breaks, so a
    // bare "import" takes the names on the next line. The name list stops at the first character
    // outside letters, digits, underscore, dot, comma, space and tab.
    static const RE2 import_stmt(R"((?m)^\s*import\s+([A-Za-z0-9_., \t]+))");
    // The module must start with a letter or underscore, so "from 9a import b" matches nothing.
    // The names may sit inside one optional pair of parentheses.
    static const RE2 from_stmt(R"((?m)^\s*from\s+([A-Za-z_][A-Za-z0-9_.]*)\s+import\s+\(?([A-Za-z0-9_., \t]+)\)?)");
    // The reference runs the same stripping and joining as the inspection, so only the statement
    // matching is being compared.
    const std::string text = joinPythonImportLines(stripPythonLiterals(source));
    const re2::StringPiece all(text);
    std::set<std::string> required, unknown;
    re2::StringPiece g[3];
    for (std::size_t pos = 0; pos <= text.size() && import_stmt.Match(all, pos, text.size(), RE2::UNANCHORED, g, 2);) {
        std::string modules(g[1]);
        std::replace(modules.begin(), modules.end(), '\n', ' ');
        std::size_t start = 0;
        // Each comma-separated piece goes to classification on its own, and the part after the
        // last comma is handled after the loop.
        for (std::size_t comma; (comma = modules.find(',', start)) != std::string::npos; start = comma + 1) {
            classifyPythonImport(modules.substr(start, comma - start), required, unknown);
        }
        classifyPythonImport(modules.substr(start), required, unknown);
        // The next search starts at the end of this match, and never before one past the previous
        // start, so the loop always advances and matches never overlap.
        pos = std::max(pos + 1, std::size_t(g[0].data() - text.data()) + g[0].size());
    }
    for (std::size_t pos = 0; pos <= text.size() && from_stmt.Match(all, pos, text.size(), RE2::UNANCHORED, g, 3);) {
        classifyPythonImport(std::string(g[1]), required, unknown);
        // Handle usage is checked only when the module is exactly "vexamoor". The whole text is
        // passed, so a use anywhere in the file counts.
        if (g[1] == "vexamoor") classifyVexaMoorHandles(std::string(g[2]), text, required);
        pos = std::max(pos + 1, std::size_t(g[0].data() - text.data()) + g[0].size());
    }
    PythonFunction f;
    f.RequiredExtras.assign(required.begin(), required.end());
    f.UnknownImports.assign(unknown.begin(), unknown.end());
    return f;
}

TEST(Python, StatementsMatchThePatterns) {
    // Edge cases where the first way of matching fails and the pattern
    // decides, then random sources of the tokens that matter.
    const std::vector<std::string> edges{
        "import  \n*", "import \t(", "from a import (\n)", "from a import ((b)", "from a import  (", "import",
        "from 9a import b", "from a\nimport b", "  \n\n  import os\nimport\n  boto3, x", "from a import b)c",
        "from a  import \t ( b , c ) , d", "\fimport duckdb", "import os\rimport openai", "from vexamoor import lake as l\nl.x",
    };
    for (const std::string& src : edges) {
        SCOPED_TRACE(src);
        const PythonFunction want = referenceInference(src);
        const PythonFunction got = inferPythonFunction("f", src);
        EXPECT_EQ(got.RequiredExtras, want.RequiredExtras);
        EXPECT_EQ(got.UnknownImports, want.UnknownImports);
    }
    // Spaces and newlines appear twice so random sources favour line and word breaks. The quote,
    // hash and backslash tokens exercise stripping and joining.
    const std::vector<std::string> tokens{"import", "from", " ", " ", "\t", "\n", "\n", "(", ")", ",", ".", "os",
                                          "fastapi", "boto3", "vexamoor", "lake", " as ", "\\", "\r", "\f", "1",
                                          "x", "lake.", "#", "'", "_"};
    // A fixed seed makes the 3000 random sources the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(45);
    for (int n = 0; n < 3000; ++n) {
        std::string src;
        // Each source is 1 to 40 tokens long.
        const int length = 1 + int(rng() % 40);
        for (int i = 0; i < length; ++i) src += tokens[rng() % tokens.size()];
        SCOPED_TRACE(src);
        const PythonFunction want = referenceInference(src);
        const PythonFunction got = inferPythonFunction("f", src);
        // ASSERT stops at the first mismatch, so one failing source is reported instead of a
        // cascade.
        ASSERT_EQ(got.RequiredExtras, want.RequiredExtras);
        ASSERT_EQ(got.UnknownImports, want.UnknownImports);
    }
}

TEST(Python, StripKeepsLengthAndLines) {
    // "x#y" with its quotes and the trailing comment on the first line span 13 characters.
    // "'''one", "two'''" and 'q\'r' are 6 characters each, which gives the blank runs in the
    // expected text.
    const std::string src = "a = \"x#y\"  # note\nb = '''one\ntwo''' + 'q\\'r'\n";
    const std::string out = stripPythonLiterals(src);
    EXPECT_EQ(out.size(), src.size());
    const std::string sp6(6, ' ');
    EXPECT_EQ(out, "a = " + std::string(13, ' ') + "\nb = " + sp6 + "\n" + sp6 + " + " + sp6 + "\n");
    // A continued import ends at the next line; one still open at the end stays as it was.
    EXPECT_EQ(joinPythonImportLines("from a import (b,\n  c)\nx\nimport q \\\n"), "from a import (b, c)\nx\nimport q  ");
    // Lines before the import keep their indentation, and the break inside the still-open
    // parenthesis is folded too.
    EXPECT_EQ(joinPythonImportLines("  x = 1\nfrom a import (b,\n  c"), "  x = 1\nfrom a import (b, c");
}

TEST(Python, Versions) {
    struct Case {
        const char* installed;
        const char* minimum;
        bool ok;
    };
    const std::vector<Case> cases{
        {"1.2.9", "1.3", false}, {"1.3", "1.3", true},      {"1.3.0", "1.3", true}, {"1.10", "1.3", true},
        {"2", "2.0", true},      {"2.0.0rc1", "2.0", false}, {"19.0.1", "19", true}, {"99999999999999999999", "1", false},
    };
    for (const Case& tc : cases) EXPECT_EQ(atLeast(tc.installed, tc.minimum), tc.ok) << tc.installed;
    EXPECT_EQ(numericVersionParts("1.02.3"), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_FALSE(numericVersionParts("1..2"));
    EXPECT_EQ(normalizeDistribution("Sentry_SDK.x"), "sentry-sdk-x");
}

// A scratch checkout in a temporary directory, read through the real filesystem adapter.
class Checkout {
public:
    // The functions directory exists from the start, so each test decides only which entry points
    // it holds.
    Checkout() { ::mkdir((dir / "functions").c_str(), 0755); }
    void function(const std::string& slug, const std::string& source) {
        ::mkdir((dir / ("functions/" + slug)).c_str(), 0755);
        write_file(dir / ("functions/" + slug + "/function.py"), source);
    }
    // Builds .venv/<site>/<entry> one directory at a time, splitting each part at '/', because
    // mkdir creates a single level. It then writes METADATA into the last directory.
    void dist(const std::string& site, const std::string& entry, const std::string& metadata) {
        std::string path = dir.path();
        for (const std::string& part : {std::string(".venv"), site, entry}) {
            std::string rest = part;
            std::size_t at;
            while ((at = rest.find('/')) != std::string::npos) {
                path += "/" + rest.substr(0, at);
                ::mkdir(path.c_str(), 0755);
                rest = rest.substr(at + 1);
            }
            path += "/" + rest;
            ::mkdir(path.c_str(), 0755);
        }
        write_file(path + "/METADATA", metadata);
    }
    Check inspect() { return InspectPython(ctx::Context::background(), dir.path(), &files); }
    TempDir dir;
    filesystem::OS files;
};

// Encodes the check's data to JSON and reads one closure back. The result is a static that each
// call resets, so it must be compared before the next call. A null or absent list stays an empty
// optional, and an extra with no closure yields an empty record.
const PythonExtraClosure& closure(const Check& c, const std::string& extra) {
    const json::Value v = c.Data.encode(json::Keys::Json);
    static PythonExtraClosure out;
    out = {};
    for (const auto& item : v.find("closures")->as_array()) {
        if (item.find("extra")->as_string() != extra) continue;
        out.Extra = extra;
        if (const auto* inc = item.find("incompatible"); inc && inc->is_array()) {
            out.Incompatible.emplace();
            for (const auto& s : inc->as_array()) out.Incompatible->push_back(s.as_string());
        }
        if (const auto* m = item.find("missing_distributions"); m && m->is_array()) {
            out.MissingDistributions.emplace();
            for (const auto& s : m->as_array()) out.MissingDistributions->push_back(s.as_string());
        }
        for (const auto& mem : item.find("installed_distributions")->as_object()) {
            out.InstalledDistributions[mem.key] = mem.value.as_string();
        }
    }
    return out;
}

// Each "name version" entry is split at its space into a dist-info directory and a METADATA file.
// Together they satisfy the data extra, so the Windows-layout case can report ok.
const std::string kDataDists[] = {"boto3 1.38.0", "duckdb 1.3", "vexamoor_lakehouse 0.1", "pyarrow 19.0.1",
                                  "pytz 2025.2"};

TEST(Python, InspectionVerdicts) {
    {
        SCOPED_TRACE("no functions directory, outside a checkout");
        TempDir bare;
        filesystem::OS files;
        const Check c = InspectPython(ctx::Context::background(), bare.path(), &files);
        EXPECT_EQ(c.Status, "ok");
        EXPECT_EQ(c.Detail, "No Function entrypoints exist in this Workspace.");
        EXPECT_TRUE(c.Data.encode(json::Keys::Json).find("applicable")->as_bool());
        // The same files adapter is reused with an empty root, which counts as outside a checkout.
        const Check outside = InspectPython(ctx::Context::background(), "", &files);
        EXPECT_EQ(outside.Status, "skipped");
        EXPECT_TRUE(outside.unverified);
    }
    {
        SCOPED_TRACE("incompatible duckdb, sentry missing but not required");
        Checkout co;
        co.function("orders", "import duckdb\n");
        // The "Name: x" after the blank line is ignored; only the first header block gives the
        // name and version 1.2.9.
        co.dist("lib/python3.12/site-packages", "duckdb-1.2.9.dist-info", "Name: duckdb\nVersion: 1.2.9\n\nName: x\n");
        const Check c = co.inspect();
        EXPECT_EQ(c.Status, "warn");
        EXPECT_EQ(c.Detail, "Required Function Python capabilities are missing or incompatible.");
        EXPECT_TRUE(c.unverified);
        EXPECT_EQ(closure(c, "data").Incompatible, Strings{"duckdb 1.2.9 < 1.3"});
        // sentry-sdk is reported missing even though no Function imports sentry_sdk.
        EXPECT_EQ(closure(c, "sentry").MissingDistributions, Strings{"sentry-sdk"});
        // An extra with nothing incompatible encodes null, so the optional stays empty.
        EXPECT_FALSE(closure(c, "ai").Incompatible.has_value());
    }
    {
        SCOPED_TRACE("everything installed (Windows layout, capitalised names)");
        Checkout co;
        co.function("a", "import boto3\n");
        co.function("b", "import sentry_sdk\n");
        for (const std::string& d : kDataDists) {
            const std::string name = d.substr(0, d.find(' '));
            co.dist("Lib/site-packages", name + ".dist-info", "Name: " + name + "\nVersion: " + d.substr(d.find(' ') + 1) + "\n");
        }
        // The capitalised name with an underscore must be found under the normalized key
        // "sentry-sdk".
        co.dist("Lib/site-packages", "Sentry_SDK-2.1.dist-info", "Name: Sentry_SDK\nVersion: 2.1\n");
        const Check c = co.inspect();
        EXPECT_EQ(c.Status, "ok") << c.Detail;
        EXPECT_EQ(closure(c, "sentry").InstalledDistributions.at("sentry-sdk"), "2.1");
        const json::Value v = c.Data.encode(json::Keys::Json);
        ASSERT_EQ(v.find("functions")->as_array().size(), 2u);
        // Functions are listed in slug order, so "a" comes first.
        EXPECT_EQ(v.find("functions")->as_array()[0].find("path")->as_string(), "functions/a/function.py");
    }
    {
        // An unknown import with every required extra satisfied still warns, with a detail
        // distinct from the missing-capability one.
        SCOPED_TRACE("unknown import alone");
        Checkout co;
        co.function("a", "import pandas as pd\n");
        const Check c = co.inspect();
        EXPECT_EQ(c.Status, "warn");
        EXPECT_EQ(c.Detail,
                  "Function imports include dynamic or unknown paths; optional capability requirements are incomplete.");
    }
}

TEST(Python, EntrypointFaults) {
    struct Case {
        const char* name;
        std::function<void(Checkout&)> setup;
        std::string status;
        std::string detail;
    };
    const std::vector<Case> cases{
        {"symbolic link entry point",
         [](Checkout& co) {
             // The link points to a valid file, yet an entry point that is a symbolic link is an
             // error.
             co.function("real", "import os\n");
             ::mkdir((co.dir / "functions/link").c_str(), 0755);
             ASSERT_EQ(::symlink((co.dir / "functions/real/function.py").c_str(),
                                 (co.dir / "functions/link/function.py").c_str()),
                       0);
         },
         "error", "A Function entrypoint is not a readable regular Python file."},
        {"one byte over the limit",
         [](Checkout& co) { co.function("big", std::string(kPythonFileLimit + 1, '#')); }, "error",
         "A Function entrypoint is not a readable regular Python file."},
        {"exactly the limit, directory link passed over",
         [](Checkout& co) {
             // A file of exactly kPythonFileLimit bytes is accepted.
             co.function("big", std::string(kPythonFileLimit, '#'));
             // A link to a whole Function directory is passed over rather than failing the
             // inspection.
             ASSERT_EQ(::symlink((co.dir / "functions/big").c_str(), (co.dir / "functions/zz").c_str()), 0);
         },
         "ok", "Function Python imports and installed optional capability roots agree; no Workspace code was imported."},
        {"linked dist-info is not counted",
         [](Checkout& co) {
             co.function("a", "import openai\n");
             // The real METADATA sits in a directory whose name is not a dist-info, so only the
             // link below could make openai count.
             co.dist("lib/py/site-packages", "real.data", "Name: openai\nVersion: 1.50\n");
             ASSERT_EQ(::symlink((co.dir / ".venv/lib/py/site-packages/real.data").c_str(),
                                 (co.dir / ".venv/lib/py/site-packages/openai.dist-info").c_str()),
                       0);
         },
         "warn", "Required Function Python capabilities are missing or incompatible."},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Checkout co;
        tc.setup(co);
        const Check c = co.inspect();
        EXPECT_EQ(c.Status, tc.status);
        EXPECT_EQ(c.Detail, tc.detail);
    }
}

}  // namespace
}  // namespace vexamoor::doctor
