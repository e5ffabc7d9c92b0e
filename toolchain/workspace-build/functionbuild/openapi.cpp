// The OpenAPI 3.1 checker and canonical form of captured Function schemas.
#include "workspace-build/functionbuild/openapi.h"

#include <array>
#include <set>

#include "json/record.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::functionbuild {

namespace {

// Longest chain of references that point at further references.
constexpr int kMaxReferenceHops = 32;

// The eight operation keys looked up on each path item, in this order, so the first failing
// operation reported is the first one in this list; any other member of a path item is never
// checked as an operation.
constexpr std::array<std::string_view, 8> kMethods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

// The value a "#..." reference names in root, or null.
const json::Value* pointer(const json::Value& root, std::string_view ref) {
    // ref.substr(1) drops the leading '#', which follow has already required; the whole fragment
    // is percent-decoded before it is split, so "#/components/schemas/a%20b" reaches the key "a
    // b".
    std::string frag;
    if (!urlx::unescape(ref.substr(1), frag)) return nullptr;
    const json::Value* at = &root;
    // A bare "#" names the whole document.
    if (frag.empty()) return at;
    // A non-empty fragment must be a JSON pointer starting with '/'; anything else resolves to
    // nothing.
    if (frag[0] != '/') return nullptr;
    size_t start = 1;
    // The "<=" bound lets a trailing '/' yield a final empty token: "/a/b" gives tokens "a" and
    // "b" and stops once start reaches 5, past the size 4, while "/a/" gives "a" and then "".
    while (start <= frag.size()) {
        size_t slash = frag.find('/', start);
        if (slash == std::string::npos) slash = frag.size();
        std::string token;
        for (size_t i = start; i < slash; ++i) {
            // "~0" becomes '~' and "~1" becomes '/', decoded within each token after splitting, so
            // "a~1b~0c" names the key "a/b~c"; a '~' followed by anything else is kept as it is.
            if (frag[i] == '~' && i + 1 < slash && (frag[i + 1] == '0' || frag[i + 1] == '1')) {
                token += frag[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                token += frag[i];
            }
        }
        if (at->is_object()) {
            at = at->find(token);
        } else if (at->is_array()) {
            // An array index must be plain decimal with no leading zero ("0" passes, "01" fails)
            // and at most 9 digits, so stoul only ever sees digits and the value fits.
            if (token.empty() || (token.size() > 1 && token[0] == '0') ||
                token.find_first_not_of("0123456789") != std::string::npos || token.size() > 9) {
                return nullptr;
            }
            const size_t index = std::stoul(token);
            // An index past the end, such as 0 into an empty allOf, gives null and so "does not
            // resolve".
            at = index < at->as_array().size() ? &at->as_array()[index] : nullptr;
        } else {
            return nullptr;
        }
        if (!at) return nullptr;
        start = slash + 1;
    }
    return at;
}

// Any object with a "$ref" member counts as a reference, whatever other members it has.
const json::Value* ref_of(const json::Value& v) {
    return v.is_object() ? v.find("$ref") : nullptr;
}

// Follows v's reference chain to a value that is not a reference.
errs::Result<const json::Value*> follow(const json::Value& root, const json::Value& v) {
    // The walk starts at v itself and returns the first value on the chain that has no "$ref", so
    // a value that is not a reference comes back unchanged.
    const json::Value* at = &v;
    // Holds the reference objects already visited; coming back to one of them means the chain
    // loops.
    std::set<const json::Value*> seen;
    for (int hops = 0;; ++hops) {
        const json::Value* ref = ref_of(*at);
        if (!ref) return at;
        if (!ref->is_string()) return errs::make("reference must be a string");
        const std::string& target = ref->as_string();
        if (target.empty() || target[0] != '#') {
            return errs::make("external reference " + errs::outside(text::quote(target)) + " is not allowed");
        }
        // The cycle check runs before the hop limit, so a self reference reports a cycle; for
        // a→b→a, checked from a, the third visit is a again and the message names a's target, b.
        if (!seen.insert(at).second) return errs::make("reference cycle through " + errs::outside(text::quote(target)));
        // With s_i referring to s_(i-1), a chain of 32 references reaches s0 on hop 32 and
        // resolves; a 33rd reference fails when hop 32 lands on s1, whose target s0 is named in
        // the error.
        if (hops == kMaxReferenceHops) {
            return errs::make("reference chain through " + errs::outside(text::quote(target)) + " is too long");
        }
        // pointer always resolves against the document root, never relative to the current value.
        at = pointer(root, target);
        if (!at) return errs::make("reference " + errs::outside(text::quote(target)) + " does not resolve");
    }
}

// Checks every reference of the document, wherever it stands.
errs::Status check_references(const json::Value& root, const json::Value& v) {
    // Every array element and object member is visited, extension members such as "x-data"
    // included, so a reference anywhere in the document is checked, not only those in schemas.
    if (v.is_array()) {
        for (const auto& e : v.as_array()) VX_RETURN_IF_ERROR(check_references(root, e));
        return errs::ok();
    }
    if (!v.is_object()) return errs::ok();
    // Only the error matters here; the resolved value is dropped, and the walk still goes on into
    // the reference object's own members below.
    if (ref_of(v)) VX_RETURN_IF_ERROR(follow(root, v));
    for (const auto& m : v.as_object()) VX_RETURN_IF_ERROR(check_references(root, m.value));
    return errs::ok();
}

// --- the structural rules ----------------------------------------------------------

class Checker {
public:
    // Keeps a reference to doc, so the document must outlive the Checker; validateOpenAPIDocument
    // uses it as a temporary.
    explicit Checker(const OpenAPIDocument& doc) : doc_(doc) {}

    // Precondition: root has a "paths" member that is an object, because find("paths") is
    // dereferenced without a check; canonicalOpenAPIValue ensures this first. Paths are checked in
    // sorted key order, then components, then servers, and the first failure is returned.
    errs::Status run() {
        const json::Value& root = doc_.root();
        for (const auto& [path, raw] : root.find("paths")->as_object()) {
            if (!path.starts_with("/")) return fail("path " + text::quote(path) + " does not begin with \"/\"");
            // A path item may itself be a reference; its target is what gets checked.
            const json::Value* item = &resolved(raw);
            if (!item->is_object()) return fail("path item " + text::quote(path) + " is not an object");
            // Path-level parameters are reported with the bare path as location, e.g. "parameters
            // of /run must be an array".
            VX_RETURN_IF_ERROR(parameters(item->find("parameters"), path));
            for (const auto method : kMethods) {
                const json::Value* op = item->find(method);
                if (!op) continue;
                // Locations read like "get /run" in every message below.
                const std::string where = std::string(method) + " " + path;
                if (!op->is_object()) return fail("operation " + where + " is not an object");
                VX_RETURN_IF_ERROR(operation(*op, where));
            }
        }
        if (const json::Value* c = root.find("components")) VX_RETURN_IF_ERROR(components(*c));
        if (const json::Value* servers = root.find("servers")) {
            if (!servers->is_array()) return fail("servers must be an array");
            for (const auto& s : servers->as_array()) {
                // A server entry that is not an object is reported as lacking a url.
                const json::Value* url = s.is_object() ? s.find("url") : nullptr;
                if (!url || !url->is_string()) return fail("every server must have a url");
            }
        }
        return errs::ok();
    }

private:
    static errs::Error fail(errs::Message why) { return errs::make(std::move(why)); }

    // Every reference of a loaded document resolves; a value that somehow
    // does not is checked as it stands.
    const json::Value& resolved(const json::Value& v) const {
        const json::Value* r = doc_.resolve(v);
        return r ? *r : v;
    }

    errs::Status operation(const json::Value& op, const std::string& where) {
        VX_RETURN_IF_ERROR(parameters(op.find("parameters"), where));
        if (const json::Value* raw = op.find("requestBody")) {
            // Unlike a response, a request body must have a content object.
            const json::Value* body = &resolved(*raw);
            if (!body->is_object()) return fail("request body of " + where + " is not an object");
            const json::Value* content = body->find("content");
            if (!content || !content->is_object()) return fail("request body of " + where + " has no content object");
            VX_RETURN_IF_ERROR(media_types(*content, where));
        }
        if (const json::Value* responses = op.find("responses")) {
            if (!responses->is_object()) return fail("responses of " + where + " must be an object");
            for (const auto& [status, raw] : responses->as_object()) {
                const json::Value* response = &resolved(raw);
                if (!response->is_object()) return fail("response " + status + " of " + where + " is not an object");
                // A response may leave out content; only a content that is present must be an
                // object.
                if (const json::Value* content = response->find("content")) {
                    if (!content->is_object()) return fail("response " + status + " of " + where + " has no content object");
                    VX_RETURN_IF_ERROR(media_types(*content, where));
                }
            }
        }
        return errs::ok();
    }

    errs::Status parameters(const json::Value* list, const std::string& where) {
        if (!list) return errs::ok();
        if (!list->is_array()) return fail("parameters of " + where + " must be an array");
        // Each entry is resolved first, so a "$ref" parameter is checked at its target.
        for (const auto& raw : list->as_array()) VX_RETURN_IF_ERROR(parameter(resolved(raw), where));
        return errs::ok();
    }

    errs::Status parameter(const json::Value& p, const std::string& where) {
        // A parameter that is not an object has neither member and is reported as having no name.
        const json::Value* name = p.is_object() ? p.find("name") : nullptr;
        const json::Value* in = p.is_object() ? p.find("in") : nullptr;
        // The name is checked before the location so the location error can quote it.
        if (!name || !name->is_string() || name->as_string().empty()) {
            return fail("a parameter of " + where + " has no name");
        }
        static const std::set<std::string> places = {"query", "header", "path", "cookie"};
        if (!in || !in->is_string() || !places.count(in->as_string())) {
            return fail("parameter " + text::quote(name->as_string()) + " of " + where + " has no valid location");
        }
        if (const json::Value* s = p.find("schema")) VX_RETURN_IF_ERROR(schema(*s));
        return errs::ok();
    }

    // Precondition: content is an object; both callers check this before calling.
    errs::Status media_types(const json::Value& content, const std::string& where) {
        for (const auto& [type, raw] : content.as_object()) {
            const json::Value* media = &resolved(raw);
            if (!media->is_object()) return fail("media type " + text::quote(type) + " of " + where + " is not an object");
            if (const json::Value* s = media->find("schema")) VX_RETURN_IF_ERROR(schema(*s));
        }
        return errs::ok();
    }

    errs::Status components(const json::Value& c) {
        if (!c.is_object()) return fail("components must be an object");
        for (const auto& [section, members] : c.as_object()) {
            // Extension sections ("x-...") are skipped entirely; every other section must be an
            // object, but only the members of schemas, parameters and requestBodies are checked
            // further.
            if (section.starts_with("x-")) continue;
            if (!members.is_object()) return fail("components." + section + " must be an object");
            for (const auto& [name, raw] : members.as_object()) {
                const std::string where = "components." + section + "." + name;
                if (section == "schemas") {
                    // Schemas are passed as they stand; a "$ref" schema stops at once inside
                    // schema().
                    VX_RETURN_IF_ERROR(schema(raw));
                } else if (section == "parameters") {
                    VX_RETURN_IF_ERROR(parameter(resolved(raw), where));
                } else if (section == "requestBodies") {
                    const json::Value* body = &resolved(raw);
                    // A request body that resolves to a non-object is reported as having no
                    // content object.
                    const json::Value* content = body->is_object() ? body->find("content") : nullptr;
                    if (!content || !content->is_object()) return fail(where + " has no content object");
                    VX_RETURN_IF_ERROR(media_types(*content, where));
                }
            }
        }
        return errs::ok();
    }

    // A schema's declared types and its subschemas. A reference is checked
    // where it points, so recursive schemas are walked once.
    errs::Status schema(const json::Value& s) {
        // true and false are whole schemas and need no further check.
        if (s.is_bool()) return errs::ok();
        if (!s.is_object()) return fail("a schema must be an object or a boolean");
        // A reference schema returns at once, so its other members are not checked and a
        // self-recursive schema such as Node.next → Node ends here.
        if (ref_of(s)) return errs::ok();
        if (const json::Value* type = s.find("type")) {
            static const std::set<std::string> types = {"null", "boolean", "object", "array", "number", "string", "integer"};
            auto known = [&](const json::Value& t) { return t.is_string() && types.count(t.as_string()); };
            // For an array, the result of known() on the array itself is overwritten below: the
            // array must be non-empty and every element a known name, so [] and ["string",5] both
            // fail.
            bool ok = known(*type);
            if (type->is_array()) {
                ok = !type->as_array().empty();
                for (const auto& t : type->as_array()) ok = ok && known(t);
            }
            // The type is shown in compact JSON, e.g. ["string",5].
            if (!ok) return fail("schema type " + json::compact(*type) + " is not a JSON Schema type");
        }
        // Keys holding one subschema, which must itself be an object or a boolean.
        for (const char* key : {"items", "additionalProperties", "not", "contains", "propertyNames", "if", "then", "else",
                                "unevaluatedItems", "unevaluatedProperties"}) {
            if (const json::Value* sub = s.find(key)) VX_RETURN_IF_ERROR(schema(*sub));
        }
        // Keys holding a list of subschemas.
        for (const char* key : {"allOf", "anyOf", "oneOf", "prefixItems"}) {
            const json::Value* list = s.find(key);
            if (!list) continue;
            if (!list->is_array()) return fail(std::string(key) + " must be an array of schemas");
            for (const auto& sub : list->as_array()) VX_RETURN_IF_ERROR(schema(sub));
        }
        // Keys holding a map from names to subschemas.
        for (const char* key : {"properties", "patternProperties", "$defs", "dependentSchemas"}) {
            const json::Value* map = s.find(key);
            if (!map) continue;
            if (!map->is_object()) return fail(std::string(key) + " must be an object of schemas");
            for (const auto& m : map->as_object()) VX_RETURN_IF_ERROR(schema(m.value));
        }
        return errs::ok();
    }

    const OpenAPIDocument& doc_;
};

// Accepts "3.1." followed by one or more digits only: "3.1.0" and "3.1.12" pass; "3.1", "3.1.",
// "3.1.x", "3.1.0-rc1" and the number 3.1 fail.
bool version_31(const json::Value* v) {
    if (!v || !v->is_string()) return false;
    const std::string& s = v->as_string();
    // Size 4 is exactly "3.1." with nothing after it.
    if (!s.starts_with("3.1.") || s.size() == 4) return false;
    return s.find_first_not_of("0123456789", 4) == std::string::npos;
}

bool non_empty_string(const json::Value* v) { return v && v->is_string() && !v->as_string().empty(); }

}  // namespace

// Any error from follow (bad, external, cyclic, too long or unresolved reference) becomes null
// here.
const json::Value* OpenAPIDocument::resolve(const json::Value& v) const {
    auto r = follow(root_, v);
    return r.ok() ? *r : nullptr;
}

errs::Result<OpenAPIDocument> loadOpenAPIDocument(json::Value doc) {
    // Sorting here as well gives a directly loaded document the same member order, so the
    // reference checks, and which error is reported first, follow key byte order.
    doc = json::sorted_members(doc);
    VX_RETURN_IF_ERROR(check_references(doc, doc));
    return OpenAPIDocument(std::move(doc));
}

errs::Status validateOpenAPIDocument(const OpenAPIDocument& doc) { return Checker(doc).run(); }

errs::Result<CanonicalOpenAPI> canonicalOpenAPI(std::string_view bytes) {
    // parse_first reads one JSON value; anything left after it, such as a second "{}", sets
    // trailing and is rejected.
    VX_ASSIGN_OR_RETURN(json::FirstValue first, json::parse_first(bytes));
    if (first.trailing) return errs::make("multiple JSON values");
    return canonicalOpenAPIValue(std::move(first.value));
}

errs::Result<CanonicalOpenAPI> canonicalOpenAPIValue(json::Value decoded) {
    // JSON null is treated as an empty object, so the input "null" fails later on the version
    // check instead of on its type.
    if (decoded.is_null()) decoded = json::Value::object();
    // Any other non-object, such as "[]", fails with the library's type error text.
    if (!decoded.is_object()) return json::type_error(decoded, json::Path{}, "object");
    // Sorting before both the checks and the write makes the canonical bytes independent of the
    // input's member order.
    decoded = json::sorted_members(decoded);
    // The checks run in a fixed order, version, info, title, info version, paths, and the first
    // failure wins.
    if (!version_31(decoded.find("openapi"))) return errs::make("openapi must declare an exact supported 3.1.x version");
    const json::Value* info = decoded.find("info");
    if (!info || !info->is_object()) return errs::make("info must be an object");
    if (!non_empty_string(info->find("title"))) return errs::make("info.title must be a non-empty string");
    if (!non_empty_string(info->find("version"))) return errs::make("info.version must be a non-empty string");
    const json::Value* paths = decoded.find("paths");
    if (!paths || !paths->is_object()) return errs::make("paths must be an object");

    // The canonical text is written before decoded is moved into loadOpenAPIDocument, which is why
    // it comes first; it is returned only if loading and validation both pass.
    std::string canonical =
        json::write(decoded, {.escape_html = false, .indent = "  ", .raw_line_separators = true}) + "\n";
    auto doc = loadOpenAPIDocument(std::move(decoded));
    // Load and validation errors get distinct prefixes, e.g. "parse OpenAPI 3.1 document:
    // reference must be a string".
    if (!doc.ok()) return errs::wrap_prefix("parse OpenAPI 3.1 document", doc.error());
    if (auto st = validateOpenAPIDocument(*doc); !st.ok()) {
        return errs::wrap_prefix("validate OpenAPI 3.1 document", st.error());
    }
    return CanonicalOpenAPI{std::move(canonical), std::move(doc).value()};
}

// Each step may be missing, and any missing or wrong-typed step gives false; requestBody, the
// media type and the schema are each resolved through references along the way.
bool operationHasObjectRequestBody(const OpenAPIDocument& doc, const json::Value* operation) {
    if (!operation || !operation->is_object()) return false;
    const json::Value* raw = operation->find("requestBody");
    const json::Value* body = raw ? doc.resolve(*raw) : nullptr;
    const json::Value* content = body && body->is_object() ? body->find("content") : nullptr;
    // Only the exact key "application/json" counts; "application/json; charset=utf-8" does not.
    const json::Value* media = content && content->is_object() ? content->find("application/json") : nullptr;
    media = media ? doc.resolve(*media) : nullptr;
    const json::Value* raw_schema = media && media->is_object() ? media->find("schema") : nullptr;
    const json::Value* schema = raw_schema ? doc.resolve(*raw_schema) : nullptr;
    // Only the schema's own "type" is looked at, so an allOf containing an object schema gives
    // false.
    const json::Value* type = schema && schema->is_object() ? schema->find("type") : nullptr;
    if (!type) return false;
    if (type->is_string()) return type->as_string() == "object";
    if (type->is_array()) {
        for (const auto& t : type->as_array()) {
            if (t.is_string() && t.as_string() == "object") return true;
        }
    }
    return false;
}

}  // namespace vexamoor::functionbuild
