// Argument and flag tables shared by several command groups: help texts that
// many leaves repeat and the common paging and confirmation flag sets. Each
// group's own tables live in its command/<group>_commands.cpp (or, until the
// group is converted, in tree.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "command/tree.h"

namespace vexamoor::command::tables {

using K = Kind;

// ---- shared help texts ----
inline constexpr std::string_view kAllPagesHelp = "Read every server page; do not combine with --page or --size.";
inline constexpr std::string_view kPageHelp = "Page number.";
// Several leaves pair this text with a size flag whose default is 50, which lies within the stated
// maximum.
inline constexpr std::string_view kSizeMax100Help = "Page size (max 100).";
// Used by kYesSkip and kYesSkipShort, where --yes bypasses a prompt; kYesConfirm keeps the same
// flag name but reads as the confirmation itself.
inline constexpr std::string_view kYesSkipHelp = "Skip the confirmation prompt.";
inline constexpr std::string_view kYesConfirmHelp = "Confirm deletion.";
inline constexpr std::string_view kWorkspaceArgHelp = "Workspace UUID, slug, or display name.";
// Kept beside kWorkspaceArgHelp so each leaf can keep its own wording ("display name" versus
// "name") while both texts stay shared.
inline constexpr std::string_view kWorkspaceRefHelp = "Workspace UUID, slug, or name.";
inline constexpr std::string_view kLakehouseHelp = "Lakehouse UUID, slug, or name.";
inline constexpr std::string_view kConsumingLakehouseHelp = "Consuming Lakehouse UUID, slug, or name.";
inline constexpr std::string_view kFileIDHelp = "File UUID.";
inline constexpr std::string_view kDiscoveryDirHelp =
    "Directory to start Workspace root discovery from. Defaults to the current directory.";
inline constexpr std::string_view kDryRunHelp = "Report what would change without writing anything.";
// The text says the flag repeats, so a table using it would give the flag kind kList.
inline constexpr std::string_view kLakehouseAttachHelp =
    "Lakehouse ref to attach. Repeatable; a sole linked Workspace Lakehouse is selected when omitted.";
inline constexpr std::string_view kRowCapHelp = "Row cap.";
inline constexpr std::string_view kFunctionPathHelp = "Function repository path.";
inline constexpr std::string_view kExecutionIDHelp = "Execution UUID.";
inline constexpr std::string_view kAgentIDHelp = "Agent UUID.";
inline constexpr std::string_view kConnectionRefHelp = "Connection id or stable ref.";
inline constexpr std::string_view kCredentialHelp = "Credential UUID, ref (slug), or name.";
inline constexpr std::string_view kSecretIDHelp = "Secret id (UUID).";
inline constexpr std::string_view kValuesPolicyHelp = "Input validation policy; strict rejects duplicate and overlapping values.";
inline constexpr std::string_view kScopeHelp = "OAuth scope (repeatable; custom scopes are allowed).";
inline constexpr std::string_view kNoBrowserHelp = "Print OAuth URL instead of opening a browser.";
// The offset-paging counterpart of kAllPagesHelp: there --page and --size are the forbidden
// partners, here --offset is.
inline constexpr std::string_view kOffsetAllHelp = "Read every offset page; --limit sets batch size; do not combine with --offset.";
// Not a help text but an allowed-values list in the comma-separated form that Flag::enums and
// Arg::enums expect.
inline constexpr std::string_view kAccessLevels = "viewer,member,owner";
inline constexpr std::string_view kHandlerHelp = "Deliberate handler to run: action or sync. Required when the Function declares both.";

// ---- paging flag sets ----
inline constexpr Flag kPaging50[] = {
    {.name = "all", .help = kAllPagesHelp, .kind = K::kBool},
    {.name = "page", .help = kPageHelp, .kind = K::kInt, .def = "1"},
    {.name = "size", .help = kSizeMax100Help, .kind = K::kInt, .def = "50"},
};

// ---- confirmation flags and route classes ----
inline constexpr Flag kYesSkip[] = {{.name = "yes", .help = kYesSkipHelp, .kind = K::kBool}};
// A leaf takes one of the three --yes sets; they differ only in help text and, for kYesSkipShort,
// the spelling -y.
inline constexpr Flag kYesConfirm[] = {{.name = "yes", .help = kYesConfirmHelp, .kind = K::kBool}};
inline constexpr Flag kYesSkipShort[] = {{.name = "yes", .help = kYesSkipHelp, .kind = K::kBool, .short_name = 'y'}};

// 1 | 2 = 3: the leaf consumes --workspace and checks the two workspace environment variables
// agree; kWorkspaceRequired (8) is not included, so a leaf with only kWs does not fail with 2 when
// no Workspace is selected.
inline constexpr std::uint8_t kWs = kWorkspaceScoped | kEnvAgreement;

}  // namespace vexamoor::command::tables
