// The declarative command tree: every command, positional argument and flag of
// the executable as static tables. The parser, help, examples, the tree
// contract and shell completion all read this one model.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "command/leaf_ids.h"
#include "errs/result.h"

namespace vexamoor::command {

// How a value is typed and mapped.
enum class Kind : std::uint8_t {
    kText,         // a text; absent means the default (or empty)
    kOptText,      // an optional text: absent differs from given empty
    kBool,         // a switch; "--x", "--x=false", and "--no-x" when negatable
    kInt,          // a signed 64-bit base-10 integer
    kList,         // repeatable; each value split at commas unless no_split
    kUuid,         // a UUID, kept in its canonical form
    kPath,         // an optional local path: "~/" expanded, made absolute, "-" kept
    kExistingDir,  // a local path that must name an existing directory
};

struct Flag {
    std::string_view name;
    std::string_view help;
    Kind kind = Kind::kText;
    std::string_view def{};          // default text; empty means none
    std::string_view env{};          // environment variable read when absent
    std::string_view enums{};        // allowed values separated by commas
    char short_name = 0;             // one-letter spelling, e.g. 'o' for -o
    std::string_view placeholder{};  // the value's name in help
    std::string_view xor_group{};    // mutually exclusive group
    bool hidden = false;
    bool required = false;
    bool negatable = false;  // also spelled "--no-" + name, setting it false
    bool no_split = false;   // a list flag whose values are never split at commas
    std::string_view aliases{};  // further long names separated by commas (spelled "--" + alias)
    // The value names something on this machine (a path, "@file" or "-") and
    // may hold any bytes; every other text value goes to the platform and
    // must be valid UTF-8.
    bool local = false;
};

struct Arg {
    std::string_view name;
    std::string_view help;
    Kind kind = Kind::kText;  // kList takes every remaining word
    bool required = true;
    std::string_view def{};
    std::string_view enums{};
    bool local = false;  // as Flag::local
};

// Route classes a leaf record belongs to, whichever spelling selected it.
enum LeafScope : std::uint8_t {
    kWorkspaceScoped = 1,     // consumes --workspace
    kEnvAgreement = 2,        // checks VEXAMOOR_WORKSPACE against VEXAMOOR_WORKSPACE_ID
    kAggregateList = 4,       // accepts --all-workspaces
    kWorkspaceRequired = 8,   // fails with 2 when no Workspace is selected
    kOperationTimeout = 16,   // --timeout is the operation's own budget, not a deadline
    kDownloadDestination = 32,  // -o/--output name the download's destination
};

struct RuntimeContext;
struct Services;
class ParseContext;

// A leaf's run operation: decodes its record from the parse and calls the
// group's run function (see command/leaf.h).
using RunFunction = errs::Status (*)(RuntimeContext& runtime, const Services& services, const ParseContext& options);

// Whether a command line of a leaf runs before the wiring builds the
// services: the leaf then answers from the command line, standard input and
// what the executable embeds, and binds only the services the wiring makes at
// once (see Services::complete).
using UnwiredTest = bool (*)(const ParseContext& options);

// A command record with a run operation: its own arguments and flags. One
// record may be mounted at several routes.
struct Leaf {
    LeafId id;
    std::string_view record;  // the record's name, e.g. "workspaceListCommand"
    std::span<const Arg> args{};
    std::span<const Flag> flags{};
    std::uint8_t scope = 0;
    RunFunction run = nullptr;  // null while the group's service has not landed (exit status 9)
    UnwiredTest unwired = nullptr;  // null: every command line needs the wired services
};

struct Node {
    std::string_view name;
    std::string_view help;
    std::string_view group{};    // help group key (top-level commands)
    std::string_view aliases{};  // further names separated by commas
    bool hidden = false;
    bool default_verb = false;   // runs when words follow the parent that name no child
    std::span<const Node> children{};
    const Leaf* leaf = nullptr;  // the run operation's record; null for a plain noun

    std::span<const Arg> args() const { return leaf ? leaf->args : std::span<const Arg>{}; }
    std::span<const Flag> flags() const { return leaf ? leaf->flags : std::span<const Flag>{}; }
    bool has_children() const { return !children.empty(); }
    // Whether word is this node's name or one of its aliases.
    bool matches(std::string_view word) const;
};

// Every leaf record's Leaf, named k + its identifier (kLakehouseList). A
// converted group defines its own in command/<group>_commands.cpp; tree.cpp
// defines the rest and places all of them in the tree.
#define VX_LEAF_DECLARE_(id, record) extern const Leaf k##id;
VX_COMMAND_LEAVES(VX_LEAF_DECLARE_)
#undef VX_LEAF_DECLARE_

enum class Grammar : std::uint8_t { kLegacy, kCanonical };

// The root of the tree under a grammar: under canonical the four switchable
// nouns (credential grant, lakehouse schema, billing plan, billing usage)
// carry explicit verbs; under legacy they are leaves.
const Node& root_command(Grammar grammar);

// The explicit help groups in help order.
struct HelpGroup {
    std::string_view key;
    std::string_view title;
    std::string_view description;
};
std::span<const HelpGroup> help_groups();

// The interpolation variables of help texts ("${name}").
struct HelpVariable {
    std::string_view name;
    std::string_view value;
};
std::span<const HelpVariable> command_vars();

// Calls fn(alias) for each alias of a comma-separated alias list.
template <class Fn>
void for_each_alias(std::string_view aliases, Fn&& fn) {
    while (!aliases.empty()) {
        auto comma = aliases.find(',');
        fn(aliases.substr(0, comma));
        if (comma == std::string_view::npos) break;
        aliases.remove_prefix(comma + 1);
    }
}

}  // namespace vexamoor::command
