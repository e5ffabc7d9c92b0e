// The committed query schema file: one JSON object recording a Query's
// parameters and result columns. Strict: unknown members, wrong types and
// repeated names are all reported, one message each, in a fixed order. A
// member written twice counts once, with its last value.
#include <algorithm>
#include <unordered_set>

#include "text/text.h"
#include "workspace-model/resolver.h"

namespace vexamoor::workspacemodel {
namespace {

// The only top-level members the contract knows. Any other member becomes one "unknown key"
// message.
constexpr std::string_view kTopLevel[] = {"schemaVersion", "generatedBy", "query", "parameters", "result"};

// The distinct member names of an object in byte order.
std::vector<std::string_view> memberNames(const json::Value& object) {
    // Sorting and then removing duplicates makes a repeated unknown member produce one message,
    // not one per occurrence. It also puts the messages in byte order.
    std::vector<std::string_view> names;
    for (const auto& m : object.as_object()) names.push_back(m.key);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Returns the members of object that are absent from known, using memberNames for order and
// uniqueness.
template <size_t N>
std::vector<std::string_view> unknownMembers(const json::Value& object, const std::string_view (&known)[N]) {
    std::vector<std::string_view> out;
    for (auto name : memberNames(object)) {
        if (std::find(std::begin(known), std::end(known), name) == std::end(known)) out.push_back(name);
    }
    return out;
}

// Accepts a null pointer for a missing member, so callers can pass find's result directly.
bool nonEmptyString(const json::Value* v) { return v && v->is_string() && !v->as_string().empty(); }

// Only ASCII letters, digits and underscores, with no leading digit. For example "_x" and "a1"
// pass, while "1a", "a-b" and "" fail.
bool identifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    });
}

// A decimal integer that fits in 64 bits: no fraction, no exponent, no string.
std::optional<int64_t> jsonInt(const json::Value& v) { return v.to_int64(); }

// What every list element starts with: an object whose members are all
// known. False, with nothing more to check, when it is no object.
template <size_t N>
bool elementObject(const json::Value& v, const std::string& at, const std::string_view (&known)[N],
                   std::vector<std::string>& messages) {
    // A non-object element gets one message, and its members are not looked at.
    if (!v.is_object()) {
        messages.push_back(at + " must be an object");
        return false;
    }
    for (auto key : unknownMembers(v, known)) {
        messages.push_back(at + ": unknown key " + text::quote(key) + " is not part of the schema contract");
    }
    return true;
}

// Checks that "name", "type" and "required" all appear. Every failing field adds its own message,
// so one element can add up to three messages plus any unknown-key messages.
std::optional<QueryParameter> parseQuerySchemaParameter(const json::Value& v, const std::string& at,
                                                        std::vector<std::string>& messages) {
    constexpr std::string_view known[] = {"name", "type", "required"};
    // The message count before this element is kept, so that only this element's own problems
    // decide its outcome.
    const size_t before = messages.size();
    if (!elementObject(v, at, known, messages)) return std::nullopt;
    const json::Value* name = v.find("name");
    if (!name || !name->is_string() || !identifier(name->as_string())) {
        messages.push_back(at + ": name must be a valid parameter identifier");
    }
    const json::Value* type = v.find("type");
    if (!nonEmptyString(type)) messages.push_back(at + ": type must be a non-empty string");
    const json::Value* required = v.find("required");
    if (!required || !required->is_bool()) messages.push_back(at + ": required must be a boolean");
    // Any new message, including an unknown key, drops the element. This is also what makes the
    // pointer dereferences on the next line reached only when all three members passed.
    if (messages.size() != before) return std::nullopt;
    return QueryParameter{name->as_string(), type->as_string(), required->as_bool()};
}

// Unlike a parameter, a column name only has to be a non-empty string. It need not be an
// identifier.
std::optional<QueryColumn> parseQuerySchemaColumn(const json::Value& v, const std::string& at,
                                                  std::vector<std::string>& messages) {
    constexpr std::string_view known[] = {"name", "type"};
    const size_t before = messages.size();
    if (!elementObject(v, at, known, messages)) return std::nullopt;
    const json::Value* name = v.find("name");
    if (!nonEmptyString(name)) messages.push_back(at + ": name must be a non-empty string");
    const json::Value* type = v.find("type");
    if (!nonEmptyString(type)) messages.push_back(at + ": type must be a non-empty string");
    if (messages.size() != before) return std::nullopt;
    return QueryColumn{name->as_string(), type->as_string()};
}

// Each element of the array list through parse, in order. An element that
// passes but repeats the name of an earlier one is reported and left out.
template <class T, class Parse>
void parseNamedList(const json::Value& list, std::string_view path, std::string_view noun, Parse parse,
                    std::vector<T>& out, std::vector<std::string>& messages) {
    // Only elements that passed are recorded, so a malformed element does not reserve a name for
    // later ones.
    std::unordered_set<std::string> seen;
    const auto& items = list.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string at = std::string(path) + "[" + std::to_string(i) + "]";
        std::optional<T> item = parse(items[i], at, messages);
        if (!item) continue;
        // For example, if parameters[2] repeats the name "id" from parameters[0], it is reported
        // as parameters[2] with "duplicate parameter name" and kept out of the list. The first
        // occurrence stays.
        if (!seen.insert(item->name).second) {
            messages.push_back(at + ": duplicate " + std::string(noun) + " name " + text::quote(item->name));
            continue;
        }
        out.push_back(std::move(*item));
    }
}

}  // namespace

// Version checks run first and return a single message at once, because nothing else can be read
// under an unknown version. All later checks add messages and keep going.
SchemaCheck parseQuerySchema(std::string_view slug, const json::Value& object) {
    SchemaCheck out;
    auto fail = [&](std::string code, std::string message) {
        out.code = std::move(code);
        out.messages.push_back(std::move(message));
        return out;
    };
    const json::Value* version = object.find("schemaVersion");
    if (!version) return fail("query_schema_contract", "schemaVersion is required");
    const auto v = jsonInt(*version);
    if (!v) return fail("query_schema_contract", "schemaVersion must be an integer");
    // For example, schemaVersion 2 returns query_schema_version_unsupported. A value of 1.0 or "1"
    // is not an integer under jsonInt and gets query_schema_contract instead.
    if (*v != 1) {
        return fail("query_schema_version_unsupported",
                    "schemaVersion " + std::to_string(*v) + " is not supported by this resolver (supported: 1)");
    }

    auto& messages = out.messages;
    for (auto key : unknownMembers(object, kTopLevel)) {
        messages.push_back("unknown key " + text::quote(key) + " is not part of the schema contract");
    }
    const json::Value* query = object.find("query");
    if (!query) {
        messages.push_back("query is required");
    } else if (!query->is_string()) {
        messages.push_back("query must be a string");
    } else if (query->as_string() != slug) {
        messages.push_back("query " + text::quote(query->as_string()) + " does not match the file slug " +
                           text::quote(slug));
    }
    // generatedBy is optional, and only a present value that is not a string is reported.
    if (const json::Value* by = object.find("generatedBy"); by && !by->is_string()) {
        messages.push_back("generatedBy must be a string when present");
    }

    // The schema is filled even while messages pile up, but it is handed out only when none were
    // added.
    QuerySchema schema;
    const json::Value* params = object.find("parameters");
    if (!params) {
        messages.push_back("parameters is required (an empty list for a parameterless query)");
    } else if (!params->is_array()) {
        messages.push_back("parameters must be a list");
    } else {
        parseNamedList(*params, "parameters", "parameter", parseQuerySchemaParameter, schema.parameters, messages);
    }

    const json::Value* result = object.find("result");
    if (!result) {
        messages.push_back("result is required");
    } else if (!result->is_object()) {
        messages.push_back("result must be an object");
    } else {
        constexpr std::string_view known[] = {"columns"};
        for (auto key : unknownMembers(*result, known)) {
            messages.push_back("result: unknown key " + text::quote(key) + " is not part of the schema contract");
        }
        const json::Value* columns = result->find("columns");
        if (!columns) {
            messages.push_back("result.columns is required");
        } else if (!columns->is_array()) {
            messages.push_back("result.columns must be a list");
        } else {
            parseNamedList(*columns, "result.columns", "column", parseQuerySchemaColumn, schema.result.columns,
                           messages);
        }
    }

    // Every message collected after the version checks shares the single code
    // query_schema_contract.
    if (!messages.empty()) {
        out.code = "query_schema_contract";
        return out;
    }
    out.schema = std::move(schema);
    return out;
}

}  // namespace vexamoor::workspacemodel
