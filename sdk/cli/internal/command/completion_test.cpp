// The tree contract and shell completion: the data, and real bash, zsh and
// fish completing through their own machinery with the generated scripts.
#include "command/completion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "command/contract.h"
#include "command/tree.h"

namespace vexamoor::command {
namespace {
namespace completion {

// Walks from the grammar's root one whitespace-separated word at a time, moving to a child whose
// matches() accepts the word (the last matching child wins). It returns nullptr as soon as a word
// matches no child, and the root itself for an empty route.
const Node* find_route(Grammar g, std::string_view route) {
    const Node* n = &root_command(g);
    std::istringstream words{std::string(route)};
    std::string w;
    while (words >> w) {
        const Node* next = nullptr;
        for (const Node& c : n->children) {
            if (c.matches(w)) next = &c;
        }
        if (!next) return nullptr;
        n = next;
    }
    return n;
}

// Linear search by exact Name; the first match or nullptr, so tests can assert absence with
// EXPECT_EQ against nullptr.
const TreeParameter* param(const std::vector<TreeParameter>& ps, std::string_view name) {
    for (const auto& p : ps) {
        if (p.Name == name) return &p;
    }
    return nullptr;
}

// Pins the contract's shape: the root list ends with check and omits version and help, and
// spellings list the long form before the short one.
TEST(Contract, RootAndTypedDefaults) {
    auto root = tree_parameters(root_command(Grammar::kLegacy), "", true);
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.back().Name, "check");
    EXPECT_EQ(param(root, "version"), nullptr);
    EXPECT_EQ(param(root, "help"), nullptr);
    EXPECT_EQ(param(root, "output")->Spellings, (std::vector<std::string>{"--output", "-o"}));
    EXPECT_EQ(param(root, "output")->ValueType, "choice");

    auto list = tree_parameters(*find_route(Grammar::kLegacy, "lakehouse list"), "lakehouse list", false);
    // Defaults are compared as compact JSON text, so 50 must be an integer and false a boolean,
    // not strings.
    EXPECT_EQ(json::compact(param(list, "size")->Default), "50");
    EXPECT_EQ(json::compact(param(list, "all")->Default), "false");
    EXPECT_EQ(param(list, "size")->ValueType, "integer");

    auto query = tree_parameters(*find_route(Grammar::kLegacy, "query execute"), "query execute", false);
    const auto* lakehouse = param(query, "lakehouse");
    ASSERT_NE(lakehouse, nullptr);
    EXPECT_TRUE(lakehouse->Multiple);
    EXPECT_EQ(lakehouse->NArgs, 1);

    auto download = tree_parameters(*find_route(Grammar::kLegacy, "file download"), "file download", false);
    EXPECT_EQ(download.back().Name, "output");
    EXPECT_EQ(download.back().ValueType, "path");
    EXPECT_EQ(download.back().Spellings, (std::vector<std::string>{"--output", "-o"}));

    auto send = tree_parameters(*find_route(Grammar::kLegacy, "agent send"), "agent send", false);
    EXPECT_EQ(param(send, "shared"), nullptr);
    // shared is not a parameter of its own; it is the second spelling of private, as --no-link is
    // for link below.
    EXPECT_EQ(param(send, "private")->Spellings, (std::vector<std::string>{"--private", "--shared"}));

    auto clone = tree_parameters(*find_route(Grammar::kLegacy, "workspace clone"), "workspace clone", false);
    EXPECT_EQ(param(clone, "link")->Spellings, (std::vector<std::string>{"--link", "--no-link"}));
    EXPECT_EQ(param(clone, "workspace")->Spellings, (std::vector<std::string>{"WORKSPACE"}));
    EXPECT_EQ(param(clone, "workspace")->Kind, "argument");

    // The path decision takes both route and name: output is not a path under lakehouse list,
    // while output_file is one under any route.
    EXPECT_TRUE(is_path_parameter("lake file upload", "source"));
    EXPECT_TRUE(is_path_parameter("anything", "output_file"));
    EXPECT_FALSE(is_path_parameter("lakehouse list", "output"));
}

// Keys are grammar|kind|route|word; the lambda maps a missing key to "<absent>" so absence is
// asserted like any other value. An empty route such as "legacy|t||run" means the root.
TEST(Completion, DataAnswers) {
    const auto data = completion_data();
    auto at = [&](const std::string& k) -> std::string {
        auto it = data.find(k);
        return it == data.end() ? "<absent>" : it->second;
    };
    EXPECT_EQ(at("legacy|t||run"), "run");
    EXPECT_EQ(at("legacy|v|lakehouse list|--output"), "table json yaml");
    EXPECT_EQ(at("canonical|c|credential grant|"), "create delete list");
    // -o on file download takes one value (a is 1), but it has no v entry because a path has no
    // fixed choices.
    EXPECT_EQ(at("legacy|a|file download|-o"), "1");
    EXPECT_EQ(at("legacy|v|file download|-o"), "<absent>");
    EXPECT_EQ(at("legacy|a||--check"), "<absent>");  // a switch takes no value
    EXPECT_EQ(at("legacy|t|workspace|git-credential"), "<absent>");
    // Typing the hidden sql still resolves as a word, yet the root's candidate listing checked
    // next must not contain it between blanks.
    EXPECT_NE(at("legacy|t||sql"), "<absent>");  // hidden, still completed after it is typed
    EXPECT_EQ(at("legacy|c||").find(" sql "), std::string::npos);
    EXPECT_NE(at("legacy|f|update|").find("--version"), std::string::npos);
    // Unlike the root, update has its own --version, and that option takes one value.
    EXPECT_EQ(at("legacy|a|update|--version"), "1");
}

// Generation must be deterministic, because the scripts are embedded at build time; an unknown
// shell such as tcsh yields an error result.
TEST(Completion, ScriptsAreByteIdenticalAcrossRuns) {
    for (const char* shell : {"bash", "zsh", "fish"}) {
        auto a = completion_script(shell);
        auto b = completion_script(shell);
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(*a, *b) << shell;
    }
    EXPECT_FALSE(completion_script("tcsh").ok());
}

// Runs cmd through popen and collects its standard output in 4096-byte reads until fread returns
// 0. A popen failure gives an empty string, and the exit status from pclose is ignored.
std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// Single-quotes s for the shell, turning each inner quote into '\'' (close, escaped quote,
// reopen). For example it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the shell offered: for bash and zsh the listing under the typed line and
// the final edited line; for fish its answer lines.
struct Shown {
    // Every non-prompt line, each padded with a blank on both sides so has_word can split them.
    std::string listing;
    // Text after the last "PROMPT> " line; empty when none was printed.
    std::string line;
};

// Runs the complete_in_shell.sh driver from the VX_TEST_DATA directory with shell, script path,
// typed line and grammar, each quoted, and stderr merged into stdout. The substr(8) strips the
// 8-character "PROMPT> " prefix; a later prompt line overwrites an earlier one.
Shown complete(const std::string& shell, const std::string& script, const std::string& line,
               const std::string& grammar = "") {
    const std::string driver = std::string(std::getenv("VX_TEST_DATA")) + "/complete_in_shell.sh";
    const std::string raw = run_capture(driver + " " + shell + " " + sh_quote(script) + " " + sh_quote(line) + " " +
                                        sh_quote(grammar) + " 2>&1");
    Shown s;
    std::istringstream in(raw);
    std::string l;
    while (std::getline(in, l)) {
        if (l.rfind("PROMPT> ", 0) == 0) {
            s.line = l.substr(8);
        } else {
            s.listing += " " + l + " ";
        }
    }
    return s;
}

// Whole-token match on whitespace, so "list" does not match "lists" or "--list-all".
bool has_word(const std::string& listing, const std::string& w) {
    std::istringstream in(listing);
    std::string x;
    while (in >> x) {
        if (x == w) return true;
    }
    return false;
}

// Without tmux, zsh or fish on PATH the test fails rather than skips. Scripts are written to a
// fresh mkdtemp directory, and every case runs in all three shells.
TEST(Completion, RealShellsCompleteThroughTheirOwnMachinery) {
    if (std::system("command -v tmux >/dev/null && command -v zsh >/dev/null && command -v fish >/dev/null") != 0) {
        FAIL() << "bash, zsh, fish and tmux are required (scripts/install-deps installs them)";
    }
    char dir_template[] = "/tmp/vx-completion-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    std::map<std::string, std::string> scripts;
    for (const char* shell : {"bash", "zsh", "fish"}) {
        scripts[shell] = dir + "/vexamoor." + shell;
        std::ofstream(scripts[shell]) << *completion_script(shell);
    }
    struct Case {
        const char* line;
        const char* grammar;
        std::vector<std::string> offered;
        std::vector<std::string> absent;
        const char* edited;  // the line after completing a unique candidate (trailing blanks trimmed); "" to skip
    };
    // An empty grammar leaves the default. The canonical grammar is chosen either by --grammar on
    // the line or by the driver's grammar argument, and both must give grant's subcommands; a
    // bogus grammar must offer none of them. After the word git-credential, workspace's own
    // subcommands are still offered.
    const Case cases[] = {
        {"vexamoor run ", "", {"cancel", "list", "logs", "show", "watch"}, {"lakehouse"}, ""},
        {"vexamoor ", "", {"lakehouse", "workspace", "completion"}, {"sql", "lake", "runtime"}, ""},
        {"vexamoor lakeh", "", {}, {}, "vexamoor lakehouse"},
        {"vexamoor workspace git-credential ", "", {"clone", "list", "show"}, {"git-credential"}, ""},
        {"vexamoor --grammar canonical credential grant ", "", {"create", "delete", "list"}, {}, ""},
        {"vexamoor credential grant ", "canonical", {"create", "delete", "list"}, {}, ""},
        {"vexamoor credential grant ", "bogus", {}, {"create", "delete", "list"}, ""},
        {"vexamoor lakehouse list --output ", "", {"table", "json", "yaml"}, {}, ""},
        {"vexamoor lakehouse list --outp", "", {}, {}, "vexamoor lakehouse list --output"},
        {"vexamoor lakehouse list --all-w", "", {}, {}, "vexamoor lakehouse list --all-workspaces"},
    };
    for (const char* shell : {"bash", "zsh", "fish"}) {
        for (const auto& c : cases) {
            Shown s = complete(shell, scripts[shell], c.line, c.grammar);
            const std::string where = std::string(shell) + ": " + c.line + " [" + c.grammar + "]";
            for (const auto& w : c.offered) EXPECT_TRUE(has_word(s.listing, w)) << where << " lacks " << w << "\n" << s.listing;
            for (const auto& w : c.absent) EXPECT_FALSE(has_word(s.listing, w)) << where << " offers " << w;
            // The edited line is checked only when a case sets one, and never for fish, whose
            // driver yields answer lines rather than an edited line.
            if (*c.edited && std::string(shell) != "fish") {
                EXPECT_EQ(s.line, c.edited) << where;
            }
        }
    }
    // An attached value after "=": fish answers with the option in front.
    EXPECT_TRUE(has_word(complete("fish", scripts["fish"], "vexamoor lakehouse list --output=j").listing,
                         "--output=json"));
    // bash, unlike fish, completes the attached value into the line itself.
    EXPECT_EQ(complete("bash", scripts["bash"], "vexamoor lakehouse list --output=j").line,
              "vexamoor lakehouse list --output=json");
    // Removes the temporary directory through the shell; its result is not checked.
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace completion
}  // namespace
}  // namespace vexamoor::command
