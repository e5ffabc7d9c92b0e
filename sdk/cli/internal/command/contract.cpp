/*
 * Builds the flat parameter list that describes one command-tree node. tree_parameters walks the
 * node's flags, then its positional arguments, then appends synthetic options chosen by route.
 * tree_flag builds each flag's spellings, and every real parameter then passes through tree_value,
 * which derives the name, typed default, multiplicity and value type from the declared Kind, the
 * enum string and the route. Route-specific exceptions are plain string comparisons against the
 * route words. help_parameter is built on its own and is never appended by tree_parameters.
 */
#include "command/contract.h"

#include <charconv>

namespace vexamoor::command {
namespace {

// Matches both verb spellings, with and without the "lake" prefix. Used both to mark "output" as a
// path and to add the synthetic --output option.
bool is_download_route(std::string_view route) {
    return route == "file download" || route == "file get" || route == "lake file download" ||
           route == "lake file get";
}

// Only options named "input" are renamed, and the early return skips the hyphen pass. For example,
// "input" becomes "input_value" on "connection call" and "input_" on "function invoke". Every
// other name just has its hyphens turned into underscores, so "base-url" becomes "base_url".
std::string param_name(std::string_view name, std::string_view route, bool option) {
    if (option && name == "input") {
        if (route == "connection call") return "input_value";
        // ends_with matches any route ending in "trigger fire", whatever words come before it.
        if (route == "function invoke" || route == "runtime invoke" || route.ends_with("trigger fire")) {
            return "input_";
        }
    }
    std::string out(name);
    for (auto& c : out) {
        if (c == '-') c = '_';
    }
    return out;
}

std::vector<std::string> split_choices(std::string_view enums) {
    std::vector<std::string> out;
    // An empty enum string gives no choices without calling for_each_alias.
    if (enums.empty()) return out;
    for_each_alias(enums, [&](std::string_view v) { out.emplace_back(v); });
    return out;
}

json::Value typed_default(Kind kind, std::string_view def) {
    // An empty default is false for booleans and null for every other kind.
    if (def.empty()) return kind == Kind::kBool ? json::Value(false) : json::Value();
    switch (kind) {
        case Kind::kBool:
            // Only these six spellings mean true; anything else, such as "yes", yields false.
            return json::Value(def == "true" || def == "1" || def == "t" || def == "T" || def == "TRUE" ||
                               def == "True");
        case Kind::kInt: {
            int64_t v = 0;
            auto r = std::from_chars(def.data(), def.data() + def.size(), v);
            // The whole string must parse, so "10s" or an out-of-range number yields 0 rather than
            // a partial value.
            if (r.ec != std::errc() || r.ptr != def.data() + def.size()) v = 0;
            return json::Value(v);
        }
        default: {
            auto parsed = json::parse(def);
            // Text that does not parse as JSON is kept as the raw string.
            if (parsed.ok()) return *parsed;
            return json::Value(std::string(def));
        }
    }
}

// The checks run in priority order: enum choices win, then path, then the fixed uuid names, then
// the billing datetimes, and only then the Kind. Callers pass the already converted name, so a
// flag declared "agent-id" matches "agent_id".
std::string value_type(Kind kind, std::string_view enums, std::string_view route, std::string_view name) {
    if (!enums.empty()) return "choice";
    if (is_path_parameter(route, name)) return "path";
    if (name == "agent_id" || name == "execution_id" || name == "file_id" || name == "sandbox_id" ||
        name == "user_id" || (name == "agent" && route == "agent send")) {
        return "uuid";
    }
    if ((name == "since" || name == "until") && route == "billing usage") return "datetime";
    switch (kind) {
        case Kind::kUuid: return "uuid";
        case Kind::kBool: return "boolean";
        case Kind::kInt: return "integer";
        default: return "text";
    }
}

TreeParameter tree_value(std::string_view name, Kind kind, std::string_view def, std::string_view enums,
                         bool required, std::string_view route, bool option, std::vector<std::string> spellings,
                         bool hidden) {
    TreeParameter p;
    p.Name = param_name(name, route, option);
    p.Kind = option ? "option" : "argument";
    p.Spellings = std::move(spellings);
    p.Required = required;
    p.Default = typed_default(kind, def);
    p.Multiple = option && kind == Kind::kList;
    // A list-kind option is repeatable with one value per use, while a list-kind argument takes a
    // variable count (-1) and is not marked Multiple.
    p.NArgs = !option && kind == Kind::kList ? -1 : 1;
    p.ValueType = value_type(kind, enums, route, p.Name);
    p.Choices = split_choices(enums);
    // The hidden mark is ignored for positional arguments.
    p.Hidden = option && hidden;
    return p;
}

// Synthetic entries are always single-valued options, not required, with no choices.
TreeParameter synthetic(std::string name, std::vector<std::string> spellings, std::string type, json::Value def) {
    TreeParameter p;
    p.Name = std::move(name);
    p.Kind = "option";
    p.Spellings = std::move(spellings);
    p.Default = std::move(def);
    p.ValueType = std::move(type);
    return p;
}

}  // namespace

bool is_path_parameter(std::string_view route, std::string_view name) {
    if (name == "output_file") return true;
    if (name == "output" && is_download_route(route)) return true;
    if (name == "source" && (route.ends_with("file upload") || route.ends_with("file put"))) return true;
    return name == "paths" && route == "function deploy";
}

// Spellings keep the order long, negated, short. For example, a negatable flag "force" with short
// 'f' gives --force, --no-force, -f.
TreeParameter tree_flag(const Flag& flag, std::string_view route) {
    std::vector<std::string> spellings{"--" + std::string(flag.name)};
    if (flag.negatable) spellings.push_back("--no-" + std::string(flag.name));
    if (flag.short_name) spellings.push_back(std::string("-") + flag.short_name);
    return tree_value(flag.name, flag.kind, flag.def, flag.enums, flag.required, route, true, std::move(spellings),
                      flag.hidden);
}

TreeParameter help_parameter() {
    auto p = synthetic("help", {"--help", "-h"}, "boolean", json::Value(false));
    return p;
}

// Output order is flags, then arguments, then synthetic options. On "agent send" the "shared" flag
// is dropped and its spelling is folded into the "private" entry.
std::vector<TreeParameter> tree_parameters(const Node& node, std::string_view route, bool is_root) {
    std::vector<TreeParameter> out;
    for (const Flag& f : node.flags()) {
        if (is_root && f.name == "version") continue;
        if (route == "agent send" && f.name == "shared") continue;
        TreeParameter p = tree_flag(f, route);
        if (route == "agent send" && f.name == "private") p.Spellings = {"--private", "--shared"};
        out.push_back(std::move(p));
    }
    for (const Arg& a : node.args()) {
        std::string spelling(a.name);
        // Argument spellings are upper-cased with hyphens turned into underscores, so "secret-id"
        // becomes SECRET_ID.
        for (auto& c : spelling) c = c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(tree_value(a.name, a.kind, a.def, a.enums, a.required, route, false, {spelling}, false));
    }
    if (is_root) out.push_back(synthetic("check", {"--check"}, "boolean", json::Value(false)));
    // The synthetic --output has a null default and the path value type.
    if (is_download_route(route)) out.push_back(synthetic("output", {"--output", "-o"}, "path", json::Value()));
    if (route == "update" || route == "upgrade") {
        out.push_back(synthetic("version", {"--version"}, "text", json::Value()));
    }
    return out;
}

}  // namespace vexamoor::command
