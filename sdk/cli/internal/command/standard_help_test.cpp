// The standard help layout: usage, arguments, flags with their notes, and
// sub-commands under the help groups in order.
#include "command/standard_help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexamoor::command {
namespace {
namespace standard_help_text {

ParseContext at(std::vector<std::string> words, Grammar g = Grammar::kLegacy) {
    static std::vector<std::vector<std::string>> keep;  // the context views its words
    keep.push_back(std::move(words));
    keep.back().push_back("--help");
    return parse(root_command(g), std::span<const std::string>(keep.back()));
}

TEST(StandardHelp, UsageLines) {
    EXPECT_EQ(usage_line(at({"workspace", "show"}).nodes), "Usage: vexamoor workspace show <workspace> [flags]");
    EXPECT_EQ(usage_line(at({"workspace", "clone"}).nodes),
              "Usage: vexamoor workspace clone <workspace> [<directory>] [flags]");
    EXPECT_EQ(usage_line(at({"function", "commit"}).nodes), "Usage: vexamoor function commit <paths> ... [flags]");
    EXPECT_EQ(usage_line(at({"run"}).nodes), "Usage: vexamoor execution <command> [flags]");
    EXPECT_EQ(usage_line(at({"add"}).nodes), "Usage: vexamoor add [<command>] [flags]");
    EXPECT_EQ(usage_line(at({}).nodes), "Usage: vexamoor <command> [flags]");
}

TEST(StandardHelp, RootListsGroupsInOrderAndHidesHiddenCommands) {
    std::string h = standard_help(at({}).nodes);
    std::vector<std::string> titles = {"\nWorkspace\n", "\nData\n", "\nFunctions and executions\n",
                                       "\nAuth and profiles\n", "\nAgents\n", "\nAdministration\n",
                                       "\nSupport\n", "\nCLI\n"};
    std::size_t pos = 0;
    for (const auto& t : titles) {
        auto at_pos = h.find(t, pos);
        ASSERT_NE(at_pos, std::string::npos) << t << "\n" << h;
        pos = at_pos;
    }
    EXPECT_EQ(h.find("  sql "), std::string::npos);
    EXPECT_EQ(h.find("  lake "), std::string::npos);
    EXPECT_EQ(h.find("  runtime "), std::string::npos);
    EXPECT_NE(h.find("Output format: table,json,yaml;"), std::string::npos);
    EXPECT_NE(h.find("$VEXAMOOR_OUTPUT"), std::string::npos);
    EXPECT_NE(h.find("-o, --output=VALUE"), std::string::npos);
    EXPECT_NE(h.find("-h, --help"), std::string::npos);
    EXPECT_NE(h.find("default: legacy; one of: legacy, v1; $VEXAMOOR_RESULT_SCHEMA"), std::string::npos);
}

TEST(StandardHelp, LeafShowsArgumentsOwnAndGlobalFlags) {
    std::string h = standard_help(at({"file", "download"}).nodes);
    EXPECT_TRUE(h.starts_with("Usage: vexamoor file download <lakehouse> <file-id> [flags]\n\n"
                              "Download content for a file inside a Lakehouse via a presigned URL.\n"))
        << h;
    EXPECT_NE(h.find("Arguments:\n  <lakehouse>"), std::string::npos) << h;
    EXPECT_NE(h.find("--output-file=PATH"), std::string::npos) << h;
    EXPECT_NE(h.find("Global flags:"), std::string::npos);
    HelpOptions o;
    o.output_help_override = kDownloadOutputHelp;
    o.output_placeholder_override = "PATH";
    std::string d = standard_help(at({"file", "download"}).nodes, o);
    EXPECT_NE(d.find("-o, --output=PATH"), std::string::npos) << d;
    EXPECT_NE(d.find("Legacy destination path; prefer --output-file PATH."), std::string::npos);
    EXPECT_NE(standard_help(at({"workspace", "clone"}).nodes).find("--[no-]link"), std::string::npos);
}

TEST(StandardHelp, NounListsVisibleVerbsOnly) {
    std::string h = standard_help(at({"table"}).nodes);
    EXPECT_NE(h.find("\nCommands:\n"), std::string::npos) << h;
    EXPECT_NE(h.find("  list "), std::string::npos);
    EXPECT_EQ(h.find("  ls "), std::string::npos);
    EXPECT_NE(h.find("Run \"vexamoor table <command> --help\""), std::string::npos);
    std::string c = standard_help(at({"credential", "grant"}, Grammar::kCanonical).nodes);
    EXPECT_NE(c.find("  create <credential> <workspace>"), std::string::npos) << c;
    std::string full = standard_help(at({}).nodes, HelpOptions{.compact = false});
    EXPECT_NE(full.find("  workspace list"), std::string::npos);
}

}  // namespace standard_help_text
}  // namespace
}  // namespace vexamoor::command
