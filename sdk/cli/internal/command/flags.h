// The common flags every command line accepts, the rewriting of retained
// legacy option spellings before parsing, the checks and precedence applied
// after parsing, and the route helpers shared by the command application and
// the leaf commands.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/parser.h"
#include "command/tree.h"
#include "errs/result.h"
#include "text/text.h"

namespace vexamoor::command {

// The root's common flags as parsed (and, after resolve_common_flags, resolved).
struct CommonFlags {
    std::string result_schema = "legacy";
    std::string error_format = "legacy";
    std::string grammar = "legacy";
    std::string profile_name;
    std::string workspace_ref;
    std::string output = "table";
    bool no_input = false;
    std::optional<std::string> timeout;
    std::optional<std::string> deadline;
    std::string workspace_policy = "legacy";
    bool all_workspaces = false;
    bool profile_explicit = false;  // set by resolve_common_flags
    bool show_version = false;      // the root --version flag
};

// Reads the root's flags from a parse.
CommonFlags common_flags(const ParseContext& parsed);

// What scope_legacy_options learned beside the rewritten argument list.
struct LegacyOptionScope {
    bool file_download_route = false;
    std::string file_destination;
    bool file_destination_supplied = false;
    bool file_output_empty = false;
    std::string update_version;
    bool version_check = false;
    bool version_check_supplied = false;
    std::string grammar;                   // starts from VEXAMOOR_GRAMMAR
    std::vector<std::string> route_words;  // command words exactly as typed
};

struct ScopedArguments {
    std::vector<std::string> args;
    LegacyOptionScope scope;
};

// Rewrites the retained spellings (-o/--output after a download verb,
// update --version, --check, workspace clone --no-link=VALUE) before parsing.
// Failures are plain errors that the application presents as usage failures.
errs::Result<ScopedArguments> scope_legacy_options(std::span<const std::string> args, const Node& root,
                                                   const Environment* environment);

// The grammar that a command line selects: VEXAMOOR_GRAMMAR, replaced by every
// --grammar value before "--" (the last wins). Legacy unless exactly "canonical".
Grammar grammar_of(std::string_view grammar_text);

// The facts of the authentication runtime that resolution needs.
struct ResolutionFacts {
    std::string environment_profile = {};  // VEXAMOOR_PROFILE read at start-up
    bool sandbox = false;                 // bound Sandbox credentials
    bool has_checkout_link = false;
    std::string checkout_link_workspace = {};  // the link's Workspace id
};

// Checks and completes the common flags after a successful parse: --deadline
// and --timeout, profile and Workspace precedence, the Workspace environment
// agreement, --all-workspaces, positional conflicts and required Workspaces.
// Changes profile_name, workspace_ref and profile_explicit of flags.
errs::Status resolve_common_flags(const ParseContext& parsed, CommonFlags& flags, const ResolutionFacts& facts,
                                  const Environment* environment);

// The route of a parse: the selected nodes' declared names joined by blanks.
std::string command_route(const ParseContext& parsed);

// Refuses --all together with any of the paging flags given on the command
// line: code 2 "--all cannot be combined with --NAME" (no safe message).
errs::Status validate_all_options(const ParseContext& parsed, bool all, std::span<const std::string_view> names);

// Whether the flag was given on the command line (not from its environment
// variable or default).
bool explicit_flag(const ParseContext& parsed, std::string_view name);

// The --timeout duration when the flag is set, else fallback.
text::Duration operation_budget(const CommonFlags& flags, text::Duration fallback);

// A positive duration such as 90s or 5m after trimming white space; else code 2
// "--timeout must be a positive duration such as 90s or 5m" (public).
errs::Result<text::Duration> positive_duration(std::string_view text);

// Route classes.
bool consumes_workspace_flag(const Leaf* leaf);
bool consumes_workspace_fallback(const Leaf* leaf);
bool aggregate_workspace_list(const Leaf* leaf);
// --timeout is the operation's own budget (kOperationTimeout).
bool operation_timeout_leaf(const Leaf* leaf);
// The command fails with 2 without a Workspace (kWorkspaceRequired).
bool workspace_required(const Leaf* leaf);
// -o/--output after the verb name the download's destination (kDownloadDestination).
bool download_destination(const Leaf* leaf);

}  // namespace vexamoor::command
