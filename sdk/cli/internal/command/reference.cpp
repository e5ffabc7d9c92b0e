/*
 * Builds the help reference of a command route and renders it. canonical_route names the route;
 * example_shape reads what examples need from the final node, following an "execute" child for
 * nouns that have that default verb; and reference_route combines the node's help, the pagination
 * text, route notes, deprecation and grammar notes, and examples. write_reference_sections prints
 * the text sections after the standard help, while write_noun_help_document renders the same
 * reference with the noun's visible verbs as a JSON or YAML document.
 */
#include "command/reference.h"

#include "command/failure_context.h"
#include "command/grammar.h"
#include "command/route_text.h"
#include "json/value.h"
#include "presentation/renderer.h"

namespace vexamoor::command {

namespace {

// Returns the first child named "execute", or null when the noun has none.
const Node* execute_child(const Node& n) {
    for (const Node& c : n.children) {
        if (c.name == "execute") return &c;
    }
    return nullptr;
}

}  // namespace

// Starts at index 1 to skip the root, so a path holding only the root yields "", and root, lake,
// query yields "lake query".
std::string canonical_route(std::span<const Node* const> path) {
    std::string route;
    for (size_t i = 1; i < path.size(); ++i) {
        if (!route.empty()) route += ' ';
        route += path[i]->name;
    }
    return route;
}

ExampleShape example_shape(std::span<const Node* const> path, std::string_view route) {
    ExampleShape shape;
    shape.route = std::string(route);
    const Node& node = *path.back();
    std::vector<const Node*> full(path.begin(), path.end());
    // A noun whose child is execute takes its shape from that verb; any other node with children
    // is marked a noun and returns with no arguments or flags.
    if (const Node* exec = execute_child(node)) {
        full.push_back(exec);
    } else if (node.has_children()) {
        shape.noun = true;
        return shape;
    }
    const Node& leaf = *full.back();
    if (leaf.leaf != nullptr) shape.scope = leaf.leaf->scope;
    // Only required arguments and flags are kept, each with its enum text.
    for (const Arg& a : leaf.args()) {
        if (a.required) shape.required_args.push_back({std::string(a.name), std::string(a.enums)});
    }
    for (const Flag& f : leaf.flags()) {
        if (f.required) shape.required_flags.push_back({std::string(f.name), std::string(f.enums)});
    }
    // Looks the flags up along the whole path, so --yes or --all declared on an ancestor still
    // count.
    shape.has_yes = lookup_flag(full, "--yes") != nullptr;
    shape.has_all = lookup_flag(full, "--all") != nullptr;
    return shape;
}

RouteReference reference_route(std::span<const Node* const> path) {
    const Node& node = *path.back();
    RouteReference ref;
    ref.route = canonical_route(path);
    ref.purpose = std::string(node.help);
    ref.pagination = std::string(pagination_description(ref.route));
    ref.examples = examples_for(example_shape(path, ref.route));
    ref.notes = std::string(route_note(ref.route));
    // A non-empty replacement marks the route as a deprecated spelling and names the one to use.
    const std::string replacement = grammar_replacement(ref.route);
    if (!replacement.empty()) {
        ref.notes += " Deprecated spelling; use " + replacement +
                     ". Legacy remains available for two subsequent stable releases and at least 30 days; removal "
                     "requires an announced breaking release.";
    }
    // For routes with a canonical form, --grammar=canonical is put before every example's other
    // arguments so each example runs under that grammar.
    if (canonical_syntax_route(ref.route, node.has_children())) {
        ref.notes +=
            " Select this noun/verb form with --grammar canonical. The default legacy syntax remains available for two "
            "subsequent stable releases and at least 30 days; removal requires an announced breaking release.";
        for (auto& e : ref.examples) e.arguments.insert(e.arguments.begin(), "--grammar=canonical");
    } else if (ref.route == "billing plan" || ref.route == "billing usage" || ref.route == "credential grant" ||
               ref.route == "lakehouse schema") {
        ref.notes +=
            " Use --grammar canonical to list and select the noun's explicit verbs. Default legacy arguments and "
            "actions remain unchanged during the migration window.";
    }
    return ref;
}

// Builds the whole text before writing it once, and ignores the write's result; Pagination and
// notes are left out when empty, but the Examples heading always prints.
void write_reference_sections(iox::Writer& out, const RouteReference& ref) {
    std::string s;
    if (!ref.pagination.empty()) s += "\nPagination:\n  " + ref.pagination + "\n";
    if (!ref.notes.empty()) s += "\n" + ref.notes + "\n";
    s += "\nExamples:\n";
    for (const auto& e : ref.examples) s += "  # " + e.purpose + "\n  " + e.shell() + "\n";
    (void)out.write(s);
}

// Hidden children are left out of verbs; "yaml" selects YAML, and any other format gets JSON.
errs::Status write_noun_help_document(iox::Writer& out, std::string_view format, std::span<const Node* const> path) {
    const RouteReference ref = reference_route(path);
    auto entry = [](std::string command, std::string_view purpose) {
        json::Value e = json::Value::object();
        e.set("command", std::move(command));
        e.set("purpose", purpose);
        return e;
    };
    json::Value doc = json::Value::object();
    doc.set("command", "vexamoor " + ref.route);
    doc.set("purpose", ref.purpose);
    json::Value verbs = json::Value::array();
    for (const Node& c : path.back()->children) {
        if (c.hidden) continue;
        verbs.push_back(entry("vexamoor " + ref.route + " " + std::string(c.name), c.help));
    }
    doc.set("verbs", std::move(verbs));
    json::Value examples = json::Value::array();
    for (const auto& e : ref.examples) examples.push_back(entry(e.shell(), e.purpose));
    doc.set("examples", std::move(examples));
    presentation::Renderer r{out, std::string(format)};
    return format == "yaml" ? r.write_yaml(doc) : r.write_json(doc);
}

}  // namespace vexamoor::command
