// The declarative command-line parser over the command tree. It selects one
// command, binds positional arguments and flags (from the command line, else
// the flag's environment variable, else its default), remembers where every
// value came from and which words were left after each parsed element, and
// reports usage failures with the partial parse attached.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/tree.h"
#include "errs/error.h"

namespace vexamoor::command {

// Reads environment variables; empty and unset read the same.
class Environment {
public:
    virtual ~Environment() = default;
    virtual std::string get(std::string_view name) const = 0;
};

// The process environment.
class ProcessEnvironment final : public Environment {
public:
    std::string get(std::string_view name) const override;
};

// Where a bound value came from.
enum class Source : std::uint8_t { kNone, kDefault, kEnvironment, kCommandLine };

// One bound flag or positional argument of a node on the parsed path.
struct Value {
    const Flag* flag = nullptr;  // exactly one of flag and arg is set
    const Arg* arg = nullptr;
    std::size_t depth = 0;       // index of the declaring node in ParseContext::nodes
    Source source = Source::kNone;
    bool set = false;            // a value is present (given, from the environment, or a default)
    std::string text;            // text, integer, boolean ("true"/"false") and path values
    std::vector<std::string> list;

    std::string_view name() const { return flag ? flag->name : arg->name; }
    Kind kind() const { return flag ? flag->kind : arg->kind; }
};

// One element of the parse path, in command-line order.
struct Element {
    enum Type : std::uint8_t { kCommand, kArgument, kFlag };
    Type type = kCommand;
    const Node* node = nullptr;  // kCommand: the selected node
    const Flag* flag = nullptr;  // kFlag
    const Arg* arg = nullptr;    // kArgument
    std::string_view word;       // the command word as typed (an alias stays an alias); empty for a default verb
    std::size_t remaining = 0;   // command-line words left after this element
};

class ParseContext {
public:
    // Selected command nodes, the root first.
    std::vector<const Node*> nodes;
    std::vector<Element> path;
    std::vector<Value> values;
    bool help = false;       // --help or -h was given
    errs::Error error;       // the parse failure, if any
    std::vector<std::string_view> args;  // the words that were parsed

    const Node& root() const { return *nodes.front(); }
    // The last selected command node (the root when none was selected).
    const Node& selected() const { return *nodes.back(); }
    // The selected node's run record, or null for a noun without one.
    const Leaf* leaf() const { return nodes.back()->leaf; }
    bool command_selected() const { return nodes.size() > 1; }

    // The route: the selected nodes' declared names joined by single spaces.
    std::string route() const;
    // The command words exactly as typed (aliases included), joined by blanks.
    std::string typed_route() const;

    // The value of the nearest flag of that name on the path (the selected
    // node's own first, then its ancestors'); null when no node declares it.
    const Value* flag(std::string_view name) const;
    // The value of a positional argument of the selected node; null when the
    // node declares none of that name.
    const Value* arg(std::string_view name) const;

    // Typed accessors of flags or arguments (argument first); absent values
    // read as empty, false or 0.
    std::string text(std::string_view name) const;
    std::optional<std::string> optional(std::string_view name) const;
    bool boolean(std::string_view name) const;
    std::int64_t integer(std::string_view name) const;
    const std::vector<std::string>& list(std::string_view name) const;
    Source source(std::string_view name) const;
    // Whether a flag of that name was given on the command line.
    bool explicit_flag(std::string_view name) const;

    // Words of the command line left after the last element of the path.
    std::size_t words_left() const { return path.empty() ? args.size() : path.back().remaining; }
    // Words left after the last selected command (all of them when none was
    // selected). A noun typed without a verb has none: any word after the
    // noun, a flag included, makes its failure an ordinary usage error.
    std::size_t words_after_command() const;

private:
    const Value* find(std::string_view name) const;
};

// A usage failure of the parser (exit status 2). Its message begins with
// "expected one of " or "expected \"" when a command is missing, "unknown flag "
// for a flag that no selected node declares, and "unexpected argument " for a
// word that no node or argument takes.
class ParseError final : public errs::ErrorBase {
public:
    explicit ParseError(errs::Message message) : message_(std::move(message)) {}
    std::string message() const override { return message_.str(); }
    errs::Message message_parts() const override { return message_; }
    std::optional<int> process_exit_code() const override { return 2; }

private:
    errs::Message message_;
};

struct ParseOptions {
    const Environment* environment = nullptr;  // null: nothing comes from the environment
    std::string home = {};                    // for "~/" in path values; empty: HOME
    std::string working_directory = {};       // for relative path values; empty: the process's
};

// Parses args (without the program name) against the tree under root.
ParseContext parse(const Node& root, std::span<const std::string> args, const ParseOptions& options = {});
ParseContext parse(const Node& root, std::span<const std::string_view> args, const ParseOptions& options = {});

// A help text with ${enum} replaced by the allowed values joined by commas
// and the command variables (${publishFollowTimeout}) by their values.
std::string interpolate_help(std::string_view help, std::string_view enums = {});

// The flag a token spells, searched in the nodes from the last to the first
// (hidden flags included): "--" + name, "--" + one of its aliases, "-" + short
// letter, or the "--no-" form of a negatable flag. Sets negated for the "--no-"
// form.
const Flag* lookup_flag(std::span<const Node* const> nodes, std::string_view token, bool* negated = nullptr);

// A boolean as a flag value or environment variable spells it (1, t, true,
// 0, f, false in the usual cases); nullopt for anything else.
std::optional<bool> parse_bool(std::string_view s);

}  // namespace vexamoor::command
