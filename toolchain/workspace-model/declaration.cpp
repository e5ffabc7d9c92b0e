// The resolver's re-check of every declaration the extractor returns: the
// same bounds as the extractor's (less the rules only it applies), so that a
// faulty or foreign extractor cannot put a malformed Function into a Model.
#include <re2/re2.h>

#include <set>

#include "text/text.h"
#include "workspace-model/extract.h"

namespace vexamoor::workspacemodel {
namespace {

// The only kinds validateTypeRef accepts; a TypeRef of any other kind, such as "tuple", is refused
// before its children are looked at.
constexpr std::string_view kTypeKinds[] = {"string", "integer", "number", "boolean", "null",
                                           "object", "array",   "union",  "unknown"};
// Names that, as the last dotted segment of a bare type source, mark an MCP POST body as not
// object-shaped; matching is exact and case-sensitive, so "uuid.UUID" matches through "UUID" while
// "Order" does not.
constexpr std::string_view kNonObjectNames[] = {
    "str",      "int",       "float",         "bool",          "None",        "bytes",
    "complex",  "object",    "Decimal",       "UUID",          "Path",        "PurePath",
    "datetime", "date",      "time",          "timedelta",     "IPv4Address", "IPv4Interface",
    "IPv4Network", "IPv6Address", "IPv6Interface", "IPv6Network", "frozenset", "Any"};

constexpr size_t kMaxName = 200;
constexpr int64_t kMaxConcurrency = 100;
constexpr int64_t kMinTimeout = 60;
constexpr int64_t kMaxTimeout = 86400;
constexpr size_t kMaxScheduleExpression = 100;
constexpr size_t kMaxScheduleTimezone = 50;
// The count is checked before any alias is matched, so 65 malformed aliases report the count
// rather than the pattern.
constexpr size_t kMaxCredentials = 64;

template <size_t N>
bool oneOf(std::string_view v, const std::string_view (&set)[N]) {
    for (std::string_view s : set) {
        if (s == v) return true;
    }
    return false;
}

// Unicode code points of valid UTF-8 text.
size_t codePoints(std::string_view s) {
    size_t n = 0;
    // A byte counts unless it is a continuation byte (10xxxxxx), so each UTF-8 sequence adds one:
    // "é" is 0xC3 0xA9 and counts 1, and 200 of them are 400 bytes but 200 code points.
    for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
    return n;
}

bool deliberate(std::string_view kind) { return kind == "action" || kind == "sync"; }

// Checks one handler in a fixed order and returns the first failure; i only labels messages as
// "handler i", parametersListed carries whether the parameters arrived as a list, and mcpExposed
// switches on the POST body rules.
errs::Status validateHandler(size_t i, const FunctionHandler& h, bool parametersListed, bool mcpExposed) {
    const std::string at = "handler " + std::to_string(i);
    if (h.kind != "action" && h.kind != "sync" && h.kind != "http") {
        return errs::make(errs::outside(at) + " kind " + errs::outside(text::quote(h.kind)) + " is not supported");
    }
    if (h.name.empty()) return errs::make(errs::outside(at) + " has no name");
    const bool http = h.kind == "http";
    if (h.http_method.has_value() != http) {
        return errs::make(errs::outside(at) + " http_method does not match kind " + errs::outside(text::quote(h.kind)));
    }
    if (h.http_path && !http) {
        return errs::make(errs::outside(at) + " declares http_path for kind " + errs::outside(text::quote(h.kind)));
    }
    if (!parametersListed) return errs::make(errs::outside(at) + " parameters must be a list");
    if (deliberate(h.kind) && h.parameters.size() > 1) {
        return errs::make(errs::outside(at) + " deliberate input must have zero or one parameter");
    }
    for (size_t j = 0; j < h.parameters.size(); ++j) {
        const FunctionParameter& param = h.parameters[j];
        if (param.name.empty()) {
            return errs::make(errs::outside(at) + " parameter " + errs::Message::own(std::to_string(j)) +
                              " has no name");
        }
        const std::string name = text::quote(param.name);
        // A missing type goes in as a null pointer, so the shared check yields "type is null",
        // prefixed here to read "handler 0 parameter \"p\": type is null", with the original error
        // kept as the wrapped cause.
        if (auto st = validateTypeRef(param.type ? &*param.type : nullptr); !st.ok()) {
            return errs::wrap(
                errs::outside(at) + " parameter " + errs::outside(name) + ": " + errs::text_parts(st.error()),
                st.error());
        }
        // From here param.type is present, because validateTypeRef refused a null one just above.
        if (deliberate(h.kind)) {
            if (!param.required) {
                return errs::make(errs::outside(at) + " deliberate input parameter " + errs::outside(name) +
                                  " must be required");
            }
            // Only kind "object" passes for deliberate input; an "unknown" kind, such as a model
            // name, is refused here though it can pass as an MCP body.
            if (param.type->kind != "object") {
                return errs::make(errs::outside(at) + " deliberate input parameter " + errs::outside(name) +
                                  " must be a string-keyed object");
            }
        }
    }
    if (http && mcpExposed) {
        if (*h.http_method != "post") {
            return errs::make(errs::outside(at) + " is a non-POST HTTP operation on an mcp_exposed Function");
        }
        // A body is exactly one parameter of kind object or unknown whose source is not a bare
        // non-object name: "models.Order" of kind unknown passes, "uuid.UUID" of kind unknown
        // fails on its last segment, and zero or two parameters fail on the count.
        const bool body = h.parameters.size() == 1 &&
                          (h.parameters[0].type->kind == "object" || h.parameters[0].type->kind == "unknown") &&
                          !isNonObjectBareReferenceSource(h.parameters[0].type->source);
        if (!body) {
            return errs::make(errs::outside(at) +
                              " is a POST operation on an mcp_exposed Function without exactly one object-shaped "
                              "body model parameter");
        }
    }
    if (auto st = validateTypeRef(h.result ? &*h.result : nullptr); !st.ok()) {
        return errs::wrap(errs::outside(at) + " result: " + errs::text_parts(st.error()), st.error());
    }
    return errs::ok();
}

}  // namespace

// True only for a bare name or dotted path with no brackets, parentheses, pipe or space whose last
// segment is listed; "str | None" and "list[str]" are false as not bare, and "'str'" keeps its
// quotes and matches nothing.
bool isNonObjectBareReferenceSource(std::string_view source) {
    if (source.find_first_of("[]()| ") != std::string_view::npos) return false;
    const size_t dot = source.rfind('.');
    return oneOf(dot == std::string_view::npos ? source : source.substr(dot + 1), kNonObjectNames);
}

errs::Status validateTypeRef(const TypeRef* t) {
    if (!t) return errs::make("type is null");
    if (!oneOf(t->kind, kTypeKinds)) {
        return errs::make("type kind " + errs::outside(text::quote(t->kind)) + " is not supported");
    }
    const std::string kind = text::quote(t->kind);
    // Each of items, value and options must be present exactly for its own kind, checked in that
    // order, so an object carrying items fails on items first; only presence counts, so a union
    // with an empty options list passes.
    if (t->items.has_value() != (t->kind == "array")) {
        return errs::make("items does not match kind " + errs::outside(kind));
    }
    if (t->value.has_value() != (t->kind == "object")) {
        return errs::make("value does not match kind " + errs::outside(kind));
    }
    if (t->options.has_value() != (t->kind == "union")) {
        return errs::make("options does not match kind " + errs::outside(kind));
    }
    // Children are checked depth-first after the node's own shape, and a child's first error comes
    // back as is, with no path to it added.
    if (t->items) VX_RETURN_IF_ERROR(validateTypeRef(&*t->items));
    if (t->value) VX_RETURN_IF_ERROR(validateTypeRef(&*t->value));
    if (t->options) {
        for (const auto& option : *t->options) VX_RETURN_IF_ERROR(validateTypeRef(&option));
    }
    return errs::ok();
}

// Re-checks a declaration field by field in a fixed order and returns the first failure; lists
// reports whether handlers and each handler's parameters arrived as lists.
errs::Status validateDeclaration(const FunctionDeclaration* d, const DeclarationLists& lists) {
    if (!d) return errs::make("declaration is null");
    // The name must be non-empty, at most 200 code points and already trimmed, since trim_space
    // must leave it unchanged; " fn" fails here rather than being trimmed.
    if (d->name.empty() || codePoints(d->name) > kMaxName || text::trim_space(d->name) != d->name) {
        return errs::make("declared name " + errs::outside(text::quote(d->name)) +
                          " is not a normalized non-blank display name");
    }
    if (!d->id.empty() && !ValidIdentity(d->id)) {
        return errs::make("declared id " + errs::outside(text::quote(d->id)) + " is not a canonical UUID");
    }
    // Only canonical access names pass, so "key" and "anonymous" are refused; no access and run_as
    // pairing is checked, so public with caller passes.
    if (d->access != "private" && d->access != "api_key" && d->access != "public") {
        return errs::make("declared access " + errs::outside(text::quote(d->access)) + " is not a supported mode");
    }
    if (d->run_as != "caller" && d->run_as != "assigned") {
        return errs::make("declared run_as " + errs::outside(text::quote(d->run_as)) + " is not a supported mode");
    }
    if (d->mcp_exposed && d->access != "private") return errs::make("mcp_exposed requires private access");
    if (d->concurrency_limit < 1 || d->concurrency_limit > kMaxConcurrency) {
        return errs::make("concurrency_limit " + errs::Message::own(std::to_string(d->concurrency_limit)) +
                          " is outside 1..100");
    }
    if (d->timeout_seconds && (*d->timeout_seconds < kMinTimeout || *d->timeout_seconds > kMaxTimeout)) {
        return errs::make("timeout_seconds " + errs::Message::own(std::to_string(*d->timeout_seconds)) +
                          " is outside 60..86400");
    }
    if (d->schedule) {
        const size_t expression = codePoints(d->schedule->expression);
        if (expression < 1 || expression > kMaxScheduleExpression) {
            return errs::make("schedule expression is empty or too long");
        }
        const size_t timezone = codePoints(d->schedule->timezone);
        if (timezone < 1 || timezone > kMaxScheduleTimezone) return errs::make("schedule timezone is empty or too long");
    }
    if (d->credentials.size() > kMaxCredentials) {
        return errs::make("credentials contains " + errs::Message::own(std::to_string(d->credentials.size())) +
                          " aliases, maximum 64");
    }
    // A letter, then up to 127 letters, digits, underscores, dots or hyphens, 1 to 128 characters
    // in all; FullMatch anchors both ends, and the pattern is compiled once for all calls.
    static const RE2 alias("[A-Za-z][A-Za-z0-9_.-]{0,127}");
    std::set<std::string_view> seen;
    for (const auto& c : d->credentials) {
        // Views point into d->credentials, which outlives the loop; a second "a" fails the insert,
        // and a malformed alias and a repeated one give the same message.
        if (!RE2::FullMatch(c, alias) || !seen.insert(c).second) {
            return errs::make("credential aliases must be valid and unique");
        }
    }
    if (!lists.handlers) return errs::make("handlers must be a list");
    for (size_t i = 0; i < d->handlers.size(); ++i) {
        // Flags missing for trailing handlers count as listed; with parameters {true, false} and
        // two handlers, handler 1 is the one reported.
        const bool listed = i >= lists.parameters.size() || lists.parameters[i];
        VX_RETURN_IF_ERROR(validateHandler(i, d->handlers[i], listed, d->mcp_exposed));
    }
    return errs::ok();
}

}  // namespace vexamoor::workspacemodel
