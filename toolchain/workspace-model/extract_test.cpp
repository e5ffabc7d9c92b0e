// The extractor run as the resolver sees it: shell scripts standing in for a
// faulty interpreter, the real program's protocol side under CPython 3.12,
// interpreter discovery on a test PATH, and the script file's removal.
#include <gtest/gtest.h>

#include "workspace-model/checkout_testing.h"
#include "workspace-model/extract.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Machine;
using testing::entries;
namespace fsutil = filesystem::testutil;

// A two-line source whose only declaration call opens at a known position; the offset cases below
// are measured against it.
const std::string kSource = "import vexamoor\nfn = vexamoor.function()\n";
// Fields appear in a fixed spelling because FaultyInterpreters derives variants by replacing the
// exact substrings "concurrency_limit":4 and "handlers":[] in it.
const std::string kDeclaration =
    R"({"id":"","name":"fn","description":null,"access":"private","run_as":"caller","mcp_exposed":false,)"
    R"("concurrency_limit":4,"timeout_seconds":null,"schedule":null,"credentials":[],"handlers":[]})";
// One past the zero-based index of the parenthesis: "import vexamoor\n" is 16 bytes, so '(' sits
// at index 38 and kOffset is "39", the parenthesis's one-based position.
const std::string kOffset = std::to_string(kSource.find('(') + 1);

// A response holding one result, as the extractor would write it.
std::string response(const std::string& result, const std::string& head = R"("protocol":2,"implementation":"CPython","python_version":"3.12.1")") {
    // The default head passes both the identity check (CPython 3.12.1) and the protocol check (2).
    // Passing an empty result gives an empty results array, which is the "no results" case.
    return "{" + head + R"(,"results":[)" + result + "]}";
}
std::string declared(const std::string& declaration = kDeclaration, const std::string& offset = kOffset,
                     const std::string& id = "fn") {
    // Offset and declaration are spliced in as raw JSON text, so "null" becomes a JSON null. The
    // id parameter lets a case answer for a source other than "fn".
    return R"({"id":")" + id + R"(","declaration":)" + declaration + R"(,"declaration_open_paren_offset":)" + offset +
           R"(,"findings":[]})";
}
std::string found(const std::string& findings, const std::string& offset = "null") {
    // Builds a result with no declaration. The offset defaults to null; passing kOffset gives the
    // offset-without-declaration case.
    return R"({"id":"fn","declaration":null,"declaration_open_paren_offset":)" + offset + R"(,"findings":)" + findings + "}";
}

// A shell script that reads its input and answers with body.
std::string script(const fsutil::TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    // Mode 0755 makes the file directly executable as the interpreter. The script drains its
    // standard input before answering, so the request the extractor writes is read in full.
    fsutil::write_file(path, "#!/bin/sh\ncat >/dev/null\n" + body + "\n", 0755);
    return path;
}
// A script body that answers with text.
std::string say(const std::string& text) { return "cat <<'EOF'\n" + text + "\nEOF"; }

// Each case runs a shell script as the interpreter against one source "fn" and checks either
// success or the exact error. The checks cover identity, protocol, strict decoding, the offset,
// result count and ids, the one-of rule, findings, the declaration re-check, exit status and the
// deadline. A case also passes when text follows the first JSON value. In the deadline case `exec
// sleep 30` replaces the shell, so the child that hits the 400 ms limit is the sleeping process
// itself.
TEST(Extractor, FaultyInterpreters) {
    fsutil::TempDir bin;
    std::string declaredBadConcurrency = kDeclaration;
    // 21 is the length of "\"concurrency_limit\":4". The replacement keeps the length and sets the
    // limit to 0, which the declaration re-check rejects as outside 1..100.
    declaredBadConcurrency.replace(declaredBadConcurrency.find("\"concurrency_limit\":4"), 21, "\"concurrency_limit\":0");
    std::string declaredNullHandlers = kDeclaration;
    // 13 is the length of "\"handlers\":[]"; a null list must fail the re-check.
    declaredNullHandlers.replace(declaredNullHandlers.find("\"handlers\":[]"), 13, "\"handlers\":null");
    // A handler object carrying a key the strict decoder refuses; the case only checks the decode
    // prefix.
    const std::string handlerWithExtraKey =
        R"({"id":"","name":"fn","description":null,"access":"private","run_as":"caller","mcp_exposed":false,)"
        R"("concurrency_limit":4,"timeout_seconds":null,"schedule":null,"credentials":[],"handlers":[{"kind":"sync",)"
        R"("name":"h","http_method":null,"http_path":null,"parameters":[],"result":{"kind":"null","source":"None",)"
        R"("items":null,"value":null,"options":null},"tags":[]}]})";
    // Combined with a declaration or an offset, this finding builds the cases that break the rule
    // that a result carries either a declaration or findings.
    const std::string finding = R"([{"code":"declaration_missing","message":"none","line":null}])";

    struct Case {
        const char* name;
        std::string body;  // the script's answer after reading its input
        std::string want;  // "" succeeds; "decode extractor response: " only checks that prefix
        // The child's time limit: only the case about it runs into it; a
        // busy machine may need long to start the others.
        std::chrono::milliseconds limit = std::chrono::minutes(2);
    };
    const Case cases[] = {
        {"a good answer", say(response(declared())), ""},
        {"anything after the first value is ignored", say(response(declared()) + " {\"more\""), ""},
        {"wrong identity", say(response(declared(), R"("protocol":2,"implementation":"PyPy","python_version":"3.12.1")")),
         "extractor interpreter: interpreter reports \"PyPy 3.12.1\"; the governed runtime profile is CPython 3.12.x"},
        {"another version", say(response(declared(), R"("protocol":2,"implementation":"CPython","python_version":"3.11.9")")),
         "extractor interpreter: interpreter reports \"CPython 3.11.9\"; the governed runtime profile is CPython 3.12.x"},
        {"another protocol", say(response(declared(), R"("protocol":3,"implementation":"CPython","python_version":"3.12.1")")),
         "extractor protocol 3 does not match expected 2"},
        {"an extra top-level key", say(response(declared(), R"("protocol":2,"implementation":"CPython","python_version":"3.12.1","cache":true)")),
         "decode extractor response: "},
        {"an extra key inside a handler", say(response(declared(handlerWithExtraKey))),
         "decode extractor response: "},
        {"not JSON", "echo 'Traceback (most recent call last):'", "decode extractor response: "},
        {"no output", "true", "decode extractor response: "},
        {"offset zero", say(response(declared(kDeclaration, "0"))),
         "extractor result \"fn\" carries an invalid declaration opening-parenthesis offset"},
        {"offset off the parenthesis", say(response(declared(kDeclaration, "5"))),
         "extractor result \"fn\" carries an invalid declaration opening-parenthesis offset"},
        {"offset past the end", say(response(declared(kDeclaration, std::to_string(kSource.size() + 1)))),
         "extractor result \"fn\" carries an invalid declaration opening-parenthesis offset"},
        {"no offset", say(response(declared(kDeclaration, "null"))),
         "extractor result \"fn\" carries an invalid declaration opening-parenthesis offset"},
        {"an offset with findings", say(response(found(finding, kOffset))),
         "extractor result \"fn\" carries a declaration offset without a declaration"},
        {"count mismatch", say(response(declared() + "," + declared())),
         "extractor returned 2 results for 1 sources"},
        {"no results", say(response("")), "extractor returned 0 results for 1 sources"},
        {"another id", say(response(declared(kDeclaration, kOffset, "other"))),
         "extractor result 0 id \"other\" does not match source \"fn\""},
        {"neither declaration nor findings", say(response(found("[]"))),
         "extractor result \"fn\" must carry exactly one of declaration or findings"},
        {"both declaration and findings",
         say(response(R"({"id":"fn","declaration":)" + kDeclaration + R"(,"declaration_open_paren_offset":)" + kOffset +
                      R"(,"findings":)" + finding + "}")),
         "extractor result \"fn\" must carry exactly one of declaration or findings"},
        {"unknown finding code", say(response(found(R"([{"code":"style","message":"x","line":1}])"))),
         "extractor result \"fn\" carries unknown finding code \"style\""},
        {"empty finding message", say(response(found(R"([{"code":"source_syntax","message":"","line":1}])"))),
         "extractor result \"fn\" carries an empty finding message"},
        {"a declaration the re-check refuses", say(response(declared(declaredBadConcurrency))),
         "extractor result \"fn\" declaration: concurrency_limit 0 is outside 1..100"},
        {"null handlers", say(response(declared(declaredNullHandlers))),
         "extractor result \"fn\" declaration: handlers must be a list"},
        {"non-zero exit", "echo '  it broke  ' >&2\nexit 3", "extractor subprocess failed: exit status 3 (stderr: it broke)"},
        {"past the time limit", "exec sleep 30", "extractor subprocess failed: context deadline exceeded (stderr: )",
         std::chrono::milliseconds(400)},
    };
    // All scripts share the one bin directory made outside the loop, so the counter gives each
    // case its own file name.
    int n = 0;
    for (const auto& c : cases) {
        // A fresh Machine per case, so one case's child limit does not carry into the next.
        Machine m;
        m.childLimit = c.limit;
        // A fresh temporary directory per case, so the leftover check below sees only this run's
        // files.
        fsutil::TempDir temp;
        const std::string python = script(bin, "python-" + std::to_string(n++), c.body);
        // Interpreter path, temporary directory for the script file, contract version 1, and one
        // source with id "fn".
        auto r = runExtractor(ctx::Context::background(), m.ports(), python, temp.path(), 1, {{"fn", kSource}});
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << errs::text(r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            const std::string got = errs::text(r.error());
            // Decode errors end in a parser message the test does not pin down, so only the prefix
            // is compared.
            if (c.want == "decode extractor response: ") {
                EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
            } else {
                EXPECT_EQ(got, c.want) << c.name;
            }
        }
        // Checked after successes and failures alike, including the child killed at its deadline.
        EXPECT_EQ(entries(temp.path()), std::vector<std::string>{}) << c.name << ": the script file is left behind";
    }
}

// The children get an explicit environment: TMPDIR when a temporary
// directory is given, nothing at all otherwise.
TEST(Extractor, ChildrenInheritNothing) {
    fsutil::TempDir bin, temp;
    // The script prints its own environment (NUL-separated in /proc, turned into lines) to
    // standard error and fails, so the error text shows what it inherited.
    const std::string python = script(bin, "python", "tr '\\0' '\\n' </proc/$$/environ >&2\nexit 1");
    Machine m;
    auto with = runExtractor(ctx::Context::background(), m.ports(), python, temp.path(), 1, {});
    // Standard error holds exactly one line, TMPDIR set to the given directory; no PATH or other
    // variable reaches the child.
    EXPECT_EQ(errs::text(with.error()), "extractor subprocess failed: exit status 1 (stderr: TMPDIR=" + temp.path() + ")");
    auto without = probeExtractorPython(ctx::Context::background(), m.ports(), python, "");
    // The probe's error carries no standard error, so the next script reports through its exit
    // status instead.
    EXPECT_EQ(errs::text(without.error()), "probe failed: exit status 1");
    // The exit status is 10 plus the number of environment lines: 10 means none, and one variable
    // would give 11.
    const std::string silent = script(bin, "python-silent", "n=$(tr '\\0' '\\n' </proc/$$/environ | wc -l)\nexit $((10 + n))");
    EXPECT_EQ(errs::text(probeExtractorPython(ctx::Context::background(), m.ports(), silent, "").error()),
              "probe failed: exit status 10");
}

// The script file goes to the system's temporary directory without a
// temporary-directory option, owner-only, and is gone afterwards.
TEST(Extractor, ScriptFileIsPrivateAndRemoved) {
    fsutil::TempDir bin, tmp;
    const std::string copy = bin / "copy";
    // The program path arrives as $6, after -I -S -B -X utf8 (the layout ProtocolSide uses). The
    // script prints its octal mode and name, copies the file before it is removed, and exits 4 so
    // its standard error lands in the error text.
    const std::string python = script(bin, "python", "stat -c '%a %n' \"$6\" >&2\ncp \"$6\" " + copy + "\nexit 4");
    Machine m;
    auto r = runExtractor(ctx::Context::background(), m.ports(), python, tmp.path(), 1, {});
    ASSERT_FALSE(r.ok());
    const std::string text = errs::text(r.error());
    // Mode 600 and the name prefix inside the given directory.
    const std::string want = "(stderr: 600 " + tmp.path() + "/vexamoor-extractor-";
    EXPECT_NE(text.find(want), std::string::npos) << text;
    // The file name ends in .py, and the closing parenthesis ends the stderr part of the message.
    EXPECT_EQ(text.substr(text.size() - 4), ".py)") << text;
    // The file written is byte for byte the embedded program.
    EXPECT_EQ(fsutil::read_file(copy), std::string(extractorProgram()));
    EXPECT_NE(fsutil::read_file(copy).find("def extract_source("), std::string::npos);
    // Removal is checked even though the child failed.
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST(Extractor, IdentityCheck) {
    // The check accepts only "CPython 3.12.<patch>" after trimming outer whitespace, as in the
    // second case. A missing patch, a doubled inner space, another implementation, another minor
    // version and the empty string are all refused. The report quotes the identity as given, and
    // an accepted identity yields empty error text.
    const std::pair<const char*, std::string> cases[] = {
        {"CPython 3.12.1", ""},
        {"  CPython 3.12.4\n", ""},
        {"CPython 3.12", "interpreter reports \"CPython 3.12\"; the governed runtime profile is CPython 3.12.x"},
        {"PyPy 3.12.1", "interpreter reports \"PyPy 3.12.1\"; the governed runtime profile is CPython 3.12.x"},
        {"CPython 3.13.0", "interpreter reports \"CPython 3.13.0\"; the governed runtime profile is CPython 3.12.x"},
        {"CPython  3.12.1", "interpreter reports \"CPython  3.12.1\"; the governed runtime profile is CPython 3.12.x"},
        {"", "interpreter reports \"\"; the governed runtime profile is CPython 3.12.x"},
    };
    for (const auto& [identity, want] : cases) {
        EXPECT_EQ(errs::text(checkExtractorPythonIdentity(identity).error()), want) << identity;
    }
}

// Discovery through the variable or the search path, each candidate probed.
TEST(Extractor, InterpreterDiscovery) {
    const std::string real = testing::python312();
    // only3 holds a python3 link to the real interpreter. fake312 pairs a python3.12 that prints
    // an identity without a patch with a real python3. relative/bin holds a real python3.12
    // reachable only through relative entries. empty holds a python3.11 script.
    fsutil::TempDir only3, fake312, relative, empty;
    fsutil::symlink(real, only3 / "python3");
    script(fake312, "python3.12", "printf 'CPython 3.12'");
    fsutil::symlink(real, fake312 / "python3");
    fsutil::mkdir_p(relative / "bin");
    fsutil::symlink(real, relative / "bin/python3.12");
    const std::string old = script(empty, "python3.11", "printf 'CPython 3.11.9'");

    // Names the candidates in the order they are tried in each PATH directory.
    const std::string none =
        "no compatible interpreter: none of python3.12, python3, python on PATH is CPython 3.12.x (set "
        "VEXAMOOR_WORKSPACE_MODEL_PYTHON to the pinned interpreter)";
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string want;  // the interpreter, or the error's text after "!"
    };
    // The cases cover several behaviours. A name that is not a candidate (python3.11) is ignored.
    // A python3.12 that fails its probe falls through to python3 in the same directory. The
    // variable beats PATH, and an empty variable counts as unset. A variable naming a wrong or
    // missing interpreter is an error with no fallback to PATH.
    const Case cases[] = {
        {"only python3 on PATH", {{"PATH", empty.path() + ":" + only3.path()}}, only3 / "python3"},
        {"python3.12 that fails the probe", {{"PATH", fake312.path()}}, fake312 / "python3"},
        {"the variable wins", {{"VEXAMOOR_WORKSPACE_MODEL_PYTHON", real}, {"PATH", fake312.path()}}, real},
        {"an empty variable falls back to PATH", {{"VEXAMOOR_WORKSPACE_MODEL_PYTHON", ""}, {"PATH", only3.path()}},
         only3 / "python3"},
        {"a variable naming another version", {{"VEXAMOOR_WORKSPACE_MODEL_PYTHON", old}, {"PATH", only3.path()}},
         "!no compatible interpreter: VEXAMOOR_WORKSPACE_MODEL_PYTHON: interpreter reports \"CPython 3.11.9\"; the "
         "governed runtime profile is CPython 3.12.x"},
        {"a variable naming nothing", {{"VEXAMOOR_WORKSPACE_MODEL_PYTHON", empty / "missing"}},
         "!no compatible interpreter: VEXAMOOR_WORKSPACE_MODEL_PYTHON: probe failed: start executable \"" +
             empty / "missing" + "\": "},
        {"relative PATH entries are skipped", {{"PATH", "bin:."}}, "!" + none},
        {"no PATH", {}, "!" + none},
    };
    for (const auto& c : cases) {
        Machine m;
        m.env = c.env;
        // Discovery probes every candidate before accepting it; the empty third argument means no
        // temporary directory.
        auto got = resolveExtractorPython(ctx::Context::background(), m.ports(), "");
        // A leading '!' marks an expected error text rather than an interpreter path.
        if (c.want.front() != '!') {
            EXPECT_EQ(got.ok() ? *got : errs::text(got.error()), c.want) << c.name;
            continue;
        }
        ASSERT_FALSE(got.ok()) << c.name;
        // All discovery failures carry ErrNoCompatibleInterpreter, which resolveFunctions turns
        // into one diagnostic instead of an error.
        EXPECT_TRUE(errs::is(got.error(), ErrNoCompatibleInterpreter())) << c.name;
        const std::string text = errs::text(got.error());
        // Compared as a prefix because a missing executable's message ends in the operating
        // system's text.
        EXPECT_EQ(text.substr(0, c.want.size() - 1), c.want.substr(1)) << c.name;
    }
}

// The program's own side of the protocol: a caller's violation ends the run
// with status 2, one line on standard error and nothing on standard output;
// a good request gets one ASCII line.
TEST(Extractor, ProtocolSide) {
    const std::string python = testing::python312();
    fsutil::TempDir dir;
    const std::string program = dir / "extractor.py";
    fsutil::write_file(program, std::string(extractorProgram()));
    process::OS processes;
    auto run = [&](const std::string& input) {
        ports::ProcessRequest req;
        req.Executable = python;
        // -I isolated mode, -S no site import, -B no bytecode files, -X utf8 UTF-8 mode. The
        // program sits sixth, where ScriptFileIsPrivateAndRemoved finds it as $6.
        req.Args = {"-I", "-S", "-B", "-X", "utf8", program};
        // An explicit environment with nothing in it, as the probe's children get.
        req.ExplicitEnv = true;
        req.Stdin = input;
        auto r = processes.Run(ctx::Context::background(), req);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : ports::ProcessResult{};
    };
    // Several inputs cross the program's checks. "\xff" is not UTF-8 and fails as JSON. "[]" is
    // valid JSON without a protocol. true is not accepted as a protocol. The last case shows every
    // source's id is checked, not only the first.
    const std::pair<std::string, std::string> violations[] = {
        {"{", "invalid request JSON: "},
        {"\xff", "invalid request JSON: "},
        {"[]", "unsupported or missing protocol version"},
        {R"({"protocol":true,"contract_version":1,"sources":[]})", "unsupported or missing protocol version"},
        {R"({"protocol":1,"contract_version":1,"sources":[]})", "unsupported or missing protocol version"},
        {R"({"protocol":2,"contract_version":3,"sources":[]})", "contract_version must be 1 or 2"},
        {R"({"protocol":2,"contract_version":2,"sources":{}})", "sources must be a list"},
        {R"({"protocol":2,"contract_version":2,"sources":[{"id":"a","source":""},{"id":1,"source":""}]})",
         "each source needs string id and source"},
    };
    for (const auto& [input, want] : violations) {
        const auto r = run(input);
        EXPECT_EQ(r.ExitCode, 2) << input;
        EXPECT_EQ(r.Stdout, "") << input;
        const std::string prefix = "extractor protocol violation: " + want;
        EXPECT_EQ(r.Stderr.substr(0, prefix.size()), prefix) << input << ": " << r.Stderr;
        // The message is one line ending in a newline.
        EXPECT_EQ(r.Stderr.back(), '\n') << input;
    }

    const auto r = run(R"({"protocol":2,"contract_version":1,"sources":[{"id":"caf\u00e9","source":"x = '\u2603'\n"}]})");
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    // Only the minor version is pinned; the patch depends on the interpreter used.
    const std::string head = R"({"protocol":2,"implementation":"CPython","python_version":"3.12.)";
    EXPECT_EQ(r.Stdout.substr(0, head.size()), head);
    EXPECT_NE(r.Stdout.find(R"("results":[{"id":"caf\u00e9","declaration":null,"declaration_open_paren_offset":null,"findings":[{"code":"declaration_missing","message":"no top-level vexamoor.function(...) declaration was found","line":null}]}]})"),
              std::string::npos)
        << r.Stdout;
    // Exactly one newline, as the last byte.
    EXPECT_EQ(r.Stdout.find('\n'), r.Stdout.size() - 1);
    // Every byte is ASCII.
    for (unsigned char ch : r.Stdout) EXPECT_LT(ch, 0x80);
}

}  // namespace
}  // namespace vexamoor::workspacemodel
