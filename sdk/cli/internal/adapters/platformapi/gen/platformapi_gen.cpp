// Build-time generator of the platform wire client: reads every JSON file of
// the API description, checks it as a whole (names defined once, references
// resolved, paths and parameters in agreement) and writes the typed client:
// generated.h and a fixed number of generated_<n>.cpp files.
//
//   platformapi_gen <description dir> <output dir>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.h"

namespace fs = std::filesystem;
using vexamoor::json::Value;

namespace {

constexpr int kChunks = 4;

[[noreturn]] void die(const std::string& where, const std::string& why) {
    std::cerr << "platformapi_gen: " << where << ": " << why << "\n";
    std::exit(1);
}

// --- the model ------------------------------------------------------------------

struct Type {
    enum K { String, Integer, Float32, Boolean, Uuid, DateTime, Email, Object, ExactObject, Any, List, Map, Named } k = String;
    std::string name;  // Named
    std::shared_ptr<Type> elem;
};

enum class NamedKind { Record, Enum, IntEnum, Union };

struct Field {
    std::string key, member;
    Type type;
    std::string presence = "required";
};

struct Record {
    std::string name, file;
    std::vector<Field> fields;
    bool form = false;
};

struct Enum {
    std::string name, file;
    bool integer = false;
    std::vector<std::string> values;  // integer enums: the digits
};

struct Variant {
    std::string name, value;
    Type type;
};

struct Union {
    std::string name, file, discriminator;
    std::vector<Variant> variants;
};

struct Param {
    std::string name, member, in;
    Type type;
    bool required = false;
};

struct Response {
    int status = 0;
    bool has_body = false;
    Type type;
};

struct Operation {
    std::string name, method, path, file;
    int half = 0;
    std::vector<Param> path_params;
    std::vector<Param> params;
    std::string body_kind;  // "", json, form, raw
    Type body_type;
    std::vector<Response> responses;
    bool headers202 = false;
    bool called = false;
};

struct Model {
    std::map<std::string, Record> records;
    std::map<std::string, Enum> enums;
    std::map<std::string, Union> unions;
    std::vector<Operation> ops;
    std::map<std::string, std::string> defined;  // name -> file
};

Type parse_type(const std::string& s, const std::string& where) {
    Type t;
    auto inner = [&](size_t prefix) {
        if (s.back() != '>') die(where, "bad type " + s);
        t.elem = std::make_shared<Type>(parse_type(s.substr(prefix, s.size() - prefix - 1), where));
    };
    if (s == "string") t.k = Type::String;
    else if (s == "integer") t.k = Type::Integer;
    else if (s == "float32") t.k = Type::Float32;
    else if (s == "boolean") t.k = Type::Boolean;
    else if (s == "uuid") t.k = Type::Uuid;
    else if (s == "date-time") t.k = Type::DateTime;
    else if (s == "email") t.k = Type::Email;
    else if (s == "object") t.k = Type::Object;
    else if (s == "exact-object") t.k = Type::ExactObject;
    else if (s == "any") t.k = Type::Any;
    else if (s.rfind("list<", 0) == 0) {
        t.k = Type::List;
        inner(5);
    } else if (s.rfind("map<", 0) == 0) {
        t.k = Type::Map;
        inner(4);
    } else {
        if (s.empty() || !std::isupper(static_cast<unsigned char>(s[0]))) die(where, "unknown type word " + s);
        for (char c : s) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') die(where, "bad type name " + s);
        }
        t.k = Type::Named;
        t.name = s;
    }
    return t;
}

std::string member_name(const std::string& key) {
    std::string out;
    bool up = true;
    for (char c : key) {
        if (c == '_' || c == '-' || c == '.' || c == ' ' || c == '$') {
            up = true;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c))) continue;
        out += up ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "F" + out;
    return out;
}

const std::string& str_of(const Value& v, const std::string& where, const char* key) {
    const Value* x = v.find(key);
    if (!x || !x->is_string()) die(where, std::string("missing or non-text \"") + key + "\"");
    return x->as_string();
}

void only_keys(const Value& v, const std::string& where, std::initializer_list<const char*> keys) {
    if (!v.is_object()) die(where, "expected an object");
    for (const auto& m : v.as_object()) {
        bool ok = false;
        for (const char* k : keys) ok = ok || m.key == k;
        if (!ok) die(where, "unknown key \"" + m.key + "\"");
    }
}

bool bool_of(const Value& v, const char* key, const std::string& where) {
    const Value* x = v.find(key);
    if (!x) return false;
    if (!x->is_bool()) die(where, std::string("\"") + key + "\" must be true or false");
    return x->as_bool();
}

// Names of the hand-written runtime that the generated code sits beside.
const std::set<std::string> kReserved = {
    "AnyJSON", "Client", "ClientBase", "ClientInterface", "ClientOptionFn", "ClientWithResponses", "Editors",
    "Email", "ExactObject", "FreeForm", "HttpRequestDoer", "OperationResponse", "OperationResponse202Headers", "RequestEditorFn",
    "UUID", "WireCodec", "WireRecord", "NewClient", "NewClientWithResponses", "WithHTTPClient"};

// Argument names the generated functions use themselves, and C++ keywords.
const std::set<std::string> kReservedArgs = {
    "c", "editors", "params", "body", "server", "content_type", "rsp", "r", "enc", "and", "auto", "bool", "break",
    "case", "catch", "char", "class", "const", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
    "mutable", "namespace", "new", "not", "operator", "or", "private", "protected", "public", "register", "return",
    "short", "signed", "sizeof", "static", "struct", "switch", "template", "this", "throw", "true", "try",
    "typedef", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while", "xor"};

bool identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

void define(Model& m, const std::string& name, const std::string& file) {
    if (!identifier(name) || !std::isupper(static_cast<unsigned char>(name[0]))) {
        die(file, "\"" + name + "\" is not a name (letters, digits and _, upper-case first)");
    }
    if (kReserved.count(name)) die(file, "\"" + name + "\" is a name of the client runtime");
    auto [it, fresh] = m.defined.emplace(name, file);
    if (!fresh) die(file, "\"" + name + "\" is also defined in " + it->second);
}

void load_file(Model& m, const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string file = p.filename().string();
    auto doc = vexamoor::json::parse(ss.str());
    if (!doc.ok()) die(file, doc.error()->message());
    only_keys(*doc, file, {"half", "operations", "records", "enums", "unions"});
    const Value* half = doc->find("half");
    if (!half || !half->to_int64() || (*half->to_int64() != 1 && *half->to_int64() != 2)) {
        die(file, "\"half\" must be 1 or 2");
    }
    if (const Value* recs = doc->find("records")) {
        if (!recs->is_object()) die(file, "\"records\" must be an object");
        for (const auto& r : recs->as_object()) {
            const std::string where = file + ": record " + r.key;
            define(m, r.key, file);
            Record rec;
            rec.name = r.key;
            rec.file = file;
            only_keys(r.value, where, {"fields", "page_of", "form"});
            rec.form = bool_of(r.value, "form", where);
            if (const Value* page = r.value.find("page_of")) {
                if (!page->is_string() || r.value.find("fields")) die(where, "\"page_of\" names the item record alone");
                Field items{"items", "Items", parse_type("list<" + page->as_string() + ">", where), "required"};
                rec.fields.push_back(items);
                for (const char* k : {"page", "pages", "size", "total"}) {
                    rec.fields.push_back(Field{k, member_name(k), parse_type("integer", where), "required"});
                }
            } else {
                const Value* fields = r.value.find("fields");
                if (!fields || !fields->is_array()) die(where, "needs \"fields\" (a list) or \"page_of\"");
                std::set<std::string> keys, members;
                for (const auto& f : fields->as_array()) {
                    only_keys(f, where, {"key", "type", "presence", "field"});
                    Field fd;
                    fd.key = str_of(f, where, "key");
                    fd.type = parse_type(str_of(f, where, "type"), where + "." + fd.key);
                    fd.member = f.find("field") ? str_of(f, where, "field") : member_name(fd.key);
                    if (const Value* pr = f.find("presence")) {
                        fd.presence = pr->is_string() ? pr->as_string() : "";
                        if (fd.presence != "required" && fd.presence != "optional" && fd.presence != "nullable") {
                            die(where + "." + fd.key, "presence is required, optional or nullable");
                        }
                    }
                    if (!keys.insert(fd.key).second) die(where, "key \"" + fd.key + "\" twice");
                    if (!identifier(fd.member) || fd.member == rec.name) die(where, "member name " + fd.member);
                    if (!members.insert(fd.member).second) die(where, "member " + fd.member + " twice");
                    if (rec.form && fd.type.k != Type::String) die(where, "form fields are strings");
                    rec.fields.push_back(std::move(fd));
                }
            }
            m.records[r.key] = std::move(rec);
        }
    }
    if (const Value* enums = doc->find("enums")) {
        if (!enums->is_object()) die(file, "\"enums\" must be an object");
        for (const auto& e : enums->as_object()) {
            const std::string where = file + ": enum " + e.key;
            define(m, e.key, file);
            only_keys(e.value, where, {"type", "values"});
            Enum en;
            en.name = e.key;
            en.file = file;
            if (const Value* t = e.value.find("type")) {
                if (!t->is_string() || (t->as_string() != "string" && t->as_string() != "integer")) {
                    die(where, "type is string or integer");
                }
                en.integer = t->as_string() == "integer";
            }
            const Value* vals = e.value.find("values");
            if (!vals || !vals->is_array() || vals->as_array().empty()) die(where, "needs a non-empty \"values\" list");
            for (const auto& v : vals->as_array()) {
                if (en.integer) {
                    if (!v.to_int64()) die(where, "integer values only");
                    en.values.push_back(v.as_number().text);
                } else {
                    if (!v.is_string()) die(where, "text values only");
                    en.values.push_back(v.as_string());
                }
            }
            m.enums[e.key] = std::move(en);
        }
    }
    if (const Value* unions = doc->find("unions")) {
        if (!unions->is_object()) die(file, "\"unions\" must be an object");
        for (const auto& u : unions->as_object()) {
            const std::string where = file + ": union " + u.key;
            define(m, u.key, file);
            only_keys(u.value, where, {"discriminator", "variants"});
            Union un;
            un.name = u.key;
            un.file = file;
            if (u.value.find("discriminator")) un.discriminator = str_of(u.value, where, "discriminator");
            const Value* vs = u.value.find("variants");
            if (!vs || !vs->is_array() || vs->as_array().empty()) die(where, "needs \"variants\"");
            for (const auto& v : vs->as_array()) {
                only_keys(v, where, {"name", "type", "value"});
                Variant var;
                var.name = str_of(v, where, "name");
                var.type = parse_type(str_of(v, where, "type"), where);
                if (!un.discriminator.empty()) var.value = str_of(v, where, "value");
                else if (v.find("value")) die(where, "\"value\" needs a discriminator");
                un.variants.push_back(std::move(var));
            }
            m.unions[u.key] = std::move(un);
        }
    }
    if (const Value* ops = doc->find("operations")) {
        if (!ops->is_array()) die(file, "\"operations\" must be a list");
        for (const auto& o : ops->as_array()) {
            only_keys(o, file, {"name", "method", "path", "path_params", "params", "body", "responses", "headers202",
                                "called"});
            Operation op;
            op.name = str_of(o, file, "name");
            const std::string where = file + ": operation " + op.name;
            define(m, op.name, file);
            op.file = file;
            op.half = int(*half->to_int64());
            op.method = str_of(o, where, "method");
            static const std::set<std::string> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
            if (!kMethods.count(op.method)) die(where, "method " + op.method);
            op.path = str_of(o, where, "path");
            if (op.path.empty() || op.path[0] != '/') die(where, "path must begin with /");
            op.headers202 = bool_of(o, "headers202", where);
            op.called = bool_of(o, "called", where);
            if (op.called) define(m, op.name + "OperationResponse", file);
            std::set<std::string> members;
            auto read_params = [&](const char* key, std::vector<Param>& out, bool path) {
                const Value* ps = o.find(key);
                if (!ps) return;
                if (!ps->is_array()) die(where, std::string(key) + " must be a list");
                for (const auto& p : ps->as_array()) {
                    if (path) only_keys(p, where, {"name", "type"});
                    else only_keys(p, where, {"name", "in", "type", "required", "field"});
                    Param pa;
                    pa.name = str_of(p, where, "name");
                    pa.type = parse_type(str_of(p, where, "type"), where + "." + pa.name);
                    pa.member = p.find("field") ? str_of(p, where, "field") : member_name(pa.name);
                    if (path) {
                        if (!identifier(pa.name) || kReservedArgs.count(pa.name)) {
                            die(where, "path parameter name " + pa.name + " cannot be an argument name");
                        }
                        pa.in = "path";
                        pa.required = true;
                    } else {
                        pa.in = str_of(p, where, "in");
                        if (pa.in != "query" && pa.in != "header") die(where, "param in query or header");
                        pa.required = bool_of(p, "required", where);
                        if (!members.insert(pa.member).second) die(where, "parameter member twice: " + pa.member);
                    }
                    out.push_back(std::move(pa));
                }
            };
            read_params("path_params", op.path_params, true);
            read_params("params", op.params, false);
            if (!op.params.empty()) define(m, op.name + "Params", file);
            for (const auto& p : op.params) {
                if (!identifier(p.member)) die(where, "parameter member name " + p.member);
            }
            // The path's {name} places match path_params in order; no dot segments.
            std::vector<std::string> names;
            for (size_t i = 0; i < op.path.size(); ++i) {
                if (op.path[i] == '{') {
                    size_t end = op.path.find('}', i);
                    if (end == std::string::npos) die(where, "unclosed { in path");
                    names.push_back(op.path.substr(i + 1, end - i - 1));
                    i = end;
                }
            }
            if (names.size() != op.path_params.size()) die(where, "path places and path_params differ in number");
            for (size_t i = 0; i < names.size(); ++i) {
                if (names[i] != op.path_params[i].name) die(where, "path parameter order: " + names[i]);
            }
            for (size_t i = 0; i <= op.path.size();) {
                size_t j = op.path.find('/', i);
                if (j == std::string::npos) j = op.path.size();
                std::string seg = op.path.substr(i, j - i);
                if (seg == "." || seg == "..") die(where, "dot segment in path");
                i = j + 1;
            }
            if (const Value* b = o.find("body")) {
                only_keys(*b, where, {"kind", "type"});
                op.body_kind = str_of(*b, where, "kind");
                if (op.body_kind == "json" || op.body_kind == "form") {
                    op.body_type = parse_type(str_of(*b, where, "type"), where + " body");
                } else if (op.body_kind != "raw" || b->find("type")) {
                    die(where, "body kind is json, form (both with a type) or raw");
                }
                if (op.body_kind == "form" && (!op.path_params.empty() || !op.params.empty())) {
                    die(where, "form-body operations have no parameters");
                }
            }
            if (const Value* rs = o.find("responses")) {
                if (!rs->is_object()) die(where, "responses must be an object");
                for (const auto& r : rs->as_object()) {
                    Response resp;
                    try {
                        resp.status = std::stoi(r.key);
                    } catch (...) {
                        die(where, "status " + r.key);
                    }
                    if (resp.status < 100 || resp.status > 599 || std::to_string(resp.status) != r.key) {
                        die(where, "status " + r.key);
                    }
                    if (!r.value.is_null()) {
                        if (!r.value.is_string()) die(where, "response type must be text or null");
                        resp.has_body = true;
                        resp.type = parse_type(r.value.as_string(), where + " " + r.key);
                    }
                    op.responses.push_back(std::move(resp));
                }
                std::sort(op.responses.begin(), op.responses.end(),
                          [](const Response& a, const Response& b) { return a.status < b.status; });
                for (size_t i = 1; i < op.responses.size(); ++i) {
                    if (op.responses[i].status == op.responses[i - 1].status) die(where, "status twice");
                }
            }
            if (op.headers202 && !op.called) die(where, "headers202 needs called");
            m.ops.push_back(std::move(op));
        }
    }
}

// --- checks -------------------------------------------------------------------------

NamedKind kind_of(const Model& m, const std::string& name, const std::string& where) {
    if (m.records.count(name)) return NamedKind::Record;
    if (auto it = m.enums.find(name); it != m.enums.end()) return it->second.integer ? NamedKind::IntEnum : NamedKind::Enum;
    if (m.unions.count(name)) return NamedKind::Union;
    die(where, "undefined type " + name);
}

void check_type(const Model& m, const Type& t, const std::string& where) {
    if (t.k == Type::Named) kind_of(m, t.name, where);
    if (t.elem) check_type(m, *t.elem, where);
}

bool is_enum(const Model& m, const Type& t) {
    return t.k == Type::Named && m.enums.count(t.name);
}

void check(const Model& m) {
    for (const auto& [n, r] : m.records) {
        for (const auto& f : r.fields) check_type(m, f.type, r.file + ": record " + n + "." + f.key);
    }
    for (const auto& [n, u] : m.unions) {
        for (const auto& v : u.variants) {
            check_type(m, v.type, u.file + ": union " + n);
            if (!u.discriminator.empty() && (v.type.k != Type::Named || !m.records.count(v.type.name))) {
                die(u.file + ": union " + n, "variants of a discriminated union are records");
            }
        }
    }
    for (const auto& op : m.ops) {
        const std::string where = op.file + ": operation " + op.name;
        for (const auto& p : op.path_params) {
            check_type(m, p.type, where);
            if (p.type.k != Type::String && p.type.k != Type::Uuid && !is_enum(m, p.type)) {
                die(where, "path parameter types are string, uuid or an enumeration");
            }
        }
        for (const auto& p : op.params) {
            check_type(m, p.type, where);
            const Type& base = p.type.k == Type::List ? *p.type.elem : p.type;
            const bool scalar = base.k == Type::String || base.k == Type::Integer || base.k == Type::Boolean ||
                                base.k == Type::Uuid || base.k == Type::DateTime || base.k == Type::Email ||
                                is_enum(m, base);
            if (!scalar || (p.type.k == Type::List && !is_enum(m, base) && base.k != Type::String)) {
                die(where, "parameter " + p.name + " has a type parameters cannot carry");
            }
        }
        if (!op.body_kind.empty() && op.body_kind != "raw") check_type(m, op.body_type, where);
        if (op.body_kind == "form") {
            if (op.body_type.k != Type::Named || !m.records.count(op.body_type.name) ||
                !m.records.at(op.body_type.name).form) {
                die(where, "a form body is a record marked \"form\": true");
            }
        }
        for (const auto& r : op.responses) {
            if (r.has_body) check_type(m, r.type, where);
        }
    }
}

// --- C++ emission ----------------------------------------------------------------------

std::string cpp(const Type& t) {
    switch (t.k) {
        case Type::String: return "std::string";
        case Type::Integer: return "int64_t";
        case Type::Float32: return "float";
        case Type::Boolean: return "bool";
        case Type::Uuid: return "platformapi::UUID";
        case Type::DateTime: return "timeutil::Time";
        case Type::Email: return "platformapi::Email";
        case Type::Object: return "platformapi::FreeForm";
        case Type::ExactObject: return "platformapi::ExactObject";
        case Type::Any: return "platformapi::AnyJSON";
        case Type::List: return "std::vector<" + cpp(*t.elem) + ">";
        case Type::Map: return "std::map<std::string, " + cpp(*t.elem) + ">";
        case Type::Named: return "platformapi::" + t.name;
    }
    return "";
}

std::string member_type(const Type& t, const std::string& presence) {
    if (presence != "required") return "std::optional<" + cpp(t) + ">";
    if (t.k == Type::List || t.k == Type::Map) return "std::optional<" + cpp(t) + ">";
    return cpp(t);
}

std::string presence_enum(const std::string& p) {
    if (p == "optional") return "detail::Presence::Optional";
    if (p == "nullable") return "detail::Presence::Nullable";
    return "detail::Presence::Required";
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string path_arg_type(const Type& t) {
    if (t.k == Type::String) return "std::string_view";
    return "const " + cpp(t) + "&";
}

std::string param_member_type(const Param& p) {
    if (p.required) return cpp(p.type);
    return "std::optional<" + cpp(p.type) + ">";
}

// Records in an order where every record's by-value members come first.
void order_records(const Model& m, const std::string& name, std::set<std::string>& done, std::set<std::string>& busy,
                   std::vector<const Record*>& out) {
    if (done.count(name)) return;
    if (busy.count(name)) return;  // a cycle goes through a list
    busy.insert(name);
    const Record& r = m.records.at(name);
    std::function<void(const Type&)> visit = [&](const Type& t) {
        if (t.k == Type::Named && m.records.count(t.name)) order_records(m, t.name, done, busy, out);
        if (t.elem) visit(*t.elem);
    };
    for (const auto& f : r.fields) visit(f.type);
    busy.erase(name);
    done.insert(name);
    out.push_back(&r);
}

struct OpSig {
    std::string path_decl, path_call;      // ", const UUID& workspace_id" / ", workspace_id"
    std::string params_decl, params_call;  // ", const XParams* params" / ", params"
    std::string body_decl, body_call;      // ", const Body& body"
};

OpSig sig(const Operation& op) {
    OpSig s;
    for (const auto& p : op.path_params) {
        s.path_decl += ", " + path_arg_type(p.type) + " " + p.name;
        s.path_call += ", " + p.name;
    }
    if (!op.params.empty()) {
        s.params_decl = ", const " + op.name + "Params* params";
        s.params_call = ", params";
    }
    if (op.body_kind == "json" || op.body_kind == "form") {
        s.body_decl = ", const " + cpp(op.body_type) + "& body";
        s.body_call = ", body";
    }
    return s;
}

bool has_plain(const Operation& op) { return op.body_kind.empty() || op.body_kind == "json"; }
bool has_with_body(const Operation& op) { return !op.body_kind.empty(); }
bool has_form(const Operation& op) { return op.body_kind == "form"; }

// The method the typed wrapper calls, and the wrapper's name.
std::string typed_base(const Operation& op) {
    if (has_form(op)) return op.name + "WithFormdataBody";
    if (op.body_kind == "raw") return op.name + "WithBody";
    return op.name;
}

void emit_header(const Model& m, std::ostream& h) {
    h << "// Generated from the API description by platformapi_gen. Do not edit.\n"
         "#pragma once\n\n"
         "#include <map>\n#include <memory>\n#include <optional>\n#include <string>\n#include <string_view>\n#include <variant>\n"
         "#include <vector>\n\n"
         "#include \"adapters/platformapi/client.h\"\n\n"
         "namespace vexamoor::platformapi {\n\n";
    h << "// --- enumerations\n\n";
    for (const auto& [n, e] : m.enums) {
        h << "struct " << n << " : detail::" << (e.integer ? "IntEnum" : "StringEnum") << " {\n    using "
          << (e.integer ? "IntEnum::IntEnum" : "StringEnum::StringEnum") << ";\n    bool Valid() const;\n};\n";
    }
    h << "\n// --- records and unions\n\n";
    for (const auto& [n, r] : m.records) h << "struct " << n << ";\n";
    for (const auto& [n, u] : m.unions) {
        h << "\nstruct " << n << " : detail::Union {\n";
        for (const auto& v : u.variants) {
            const std::string t = cpp(v.type);
            h << "    errs::Result<" << t << "> As" << v.name << "() const;\n";
            h << "    errs::Status From" << v.name << "(const " << t << "& v);\n";
            h << "    errs::Status Merge" << v.name << "(const " << t << "& v);\n";
        }
        if (!u.discriminator.empty()) {
            h << "    errs::Result<std::string> Discriminator() const;\n    errs::Result<std::variant<";
            for (size_t i = 0; i < u.variants.size(); ++i) h << (i ? ", " : "") << cpp(u.variants[i].type);
            h << ">> ValueByDiscriminator() const;\n";
        }
        h << "};\n";
    }
    std::set<std::string> done, busy;
    std::vector<const Record*> ordered;
    for (const auto& [n, r] : m.records) order_records(m, n, done, busy, ordered);
    for (const Record* r : ordered) {
        h << "\nstruct " << r->name << " {\n";
        for (const auto& f : r->fields) h << "    " << member_type(f.type, f.presence) << " " << f.member << "{};\n";
        h << "    static const detail::RecordDesc& desc();\n};\n";
    }
    h << "\n// --- parameter records\n";
    for (const auto& op : m.ops) {
        if (op.params.empty()) continue;
        h << "\nstruct " << op.name << "Params {\n";
        for (const auto& p : op.params) h << "    " << param_member_type(p) << " " << p.member << "{};\n";
        h << "    void write_to(detail::ParamWriter& w) const;\n};\n";
    }
    h << "\n// --- request builders\n\n";
    for (const auto& op : m.ops) {
        auto s = sig(op);
        if (has_plain(op)) {
            h << "errs::Result<ports::HTTPRequest> New" << op.name << "Request(std::string_view server" << s.path_decl
              << s.params_decl << s.body_decl << ");\n";
        }
        if (has_with_body(op)) {
            h << "errs::Result<ports::HTTPRequest> New" << op.name << "RequestWithBody(std::string_view server"
              << s.path_decl << s.params_decl << ", std::string_view content_type, std::string body);\n";
        }
        if (has_form(op)) {
            h << "errs::Result<ports::HTTPRequest> New" << op.name << "RequestWithFormdataBody(std::string_view server"
              << s.body_decl << ");\n";
        }
    }
    h << "\n// --- the client\n\n"
         "class ClientInterface {\npublic:\n    virtual ~ClientInterface() = default;\n";
    for (const auto& op : m.ops) {
        auto s = sig(op);
        const std::string head = "    virtual errs::Result<ports::HTTPResponse> ";
        if (has_plain(op)) {
            h << head << op.name << "(const ctx::Context& c" << s.path_decl << s.params_decl << s.body_decl
              << ", const Editors& editors = {}) = 0;\n";
        }
        if (has_with_body(op)) {
            h << head << op.name << "WithBody(const ctx::Context& c" << s.path_decl << s.params_decl
              << ", std::string_view content_type, std::string body, const Editors& editors = {}) = 0;\n";
        }
        if (has_form(op)) {
            h << head << op.name << "WithFormdataBody(const ctx::Context& c" << s.body_decl
              << ", const Editors& editors = {}) = 0;\n";
        }
    }
    h << "};\n\nclass Client final : public ClientInterface, public ClientBase {\npublic:\n"
         "    friend errs::Result<Client> NewClient(std::string server, const std::vector<ClientOptionFn>& options);\n";
    for (const auto& op : m.ops) {
        auto s = sig(op);
        const std::string head = "    errs::Result<ports::HTTPResponse> ";
        if (has_plain(op)) {
            h << head << op.name << "(const ctx::Context& c" << s.path_decl << s.params_decl << s.body_decl
              << ", const Editors& editors = {}) override;\n";
        }
        if (has_with_body(op)) {
            h << head << op.name << "WithBody(const ctx::Context& c" << s.path_decl << s.params_decl
              << ", std::string_view content_type, std::string body, const Editors& editors = {}) override;\n";
        }
        if (has_form(op)) {
            h << head << op.name << "WithFormdataBody(const ctx::Context& c" << s.body_decl
              << ", const Editors& editors = {}) override;\n";
        }
    }
    h << "};\n\n"
         "// A client for server (a trailing \"/\" is added when missing) after the options in order.\n"
         "errs::Result<Client> NewClient(std::string server, const std::vector<ClientOptionFn>& options = {});\n\n";
    h << "// --- typed responses\n";
    for (const auto& op : m.ops) {
        if (!op.called) continue;
        h << "\nstruct " << op.name << "OperationResponse : OperationResponse {\n";
        for (const auto& r : op.responses) {
            if (!r.has_body) continue;
            h << "    std::optional<" << cpp(r.type) << "> JSON" << r.status << ";\n";
        }
        if (op.headers202) h << "    std::optional<OperationResponse202Headers> Headers202;\n";
        for (const auto& r : op.responses) {
            if (!r.has_body) continue;
            h << "    const std::optional<" << cpp(r.type) << ">& GetJSON" << r.status << "() const { return JSON"
              << r.status << "; }\n";
        }
        h << "};\n";
        if (op.headers202) h << "using " << op.name << "OperationResponse202Headers = OperationResponse202Headers;\n";
        h << "errs::Result<" << op.name << "OperationResponse> Parse" << op.name
          << "OperationResponse(ports::HTTPResponse rsp);\n";
    }
    h << "\n// The typed entry point: every raw method through ClientInterface, and a\n"
         "// <Op>WithResponse method for every called operation.\n"
         "struct ClientWithResponses {\n    std::shared_ptr<platformapi::ClientInterface> ClientInterface;\n";
    for (const auto& op : m.ops) {
        auto s = sig(op);
        const std::string head = "    errs::Result<ports::HTTPResponse> ";
        if (has_plain(op)) {
            h << head << op.name << "(const ctx::Context& c" << s.path_decl << s.params_decl << s.body_decl
              << ", const Editors& editors = {}) const;\n";
        }
        if (has_with_body(op)) {
            h << head << op.name << "WithBody(const ctx::Context& c" << s.path_decl << s.params_decl
              << ", std::string_view content_type, std::string body, const Editors& editors = {}) const;\n";
        }
        if (has_form(op)) {
            h << head << op.name << "WithFormdataBody(const ctx::Context& c" << s.body_decl
              << ", const Editors& editors = {}) const;\n";
        }
    }
    for (const auto& op : m.ops) {
        if (!op.called) continue;
        auto s = sig(op);
        std::string decl_params = s.path_decl + s.params_decl + s.body_decl;
        if (op.body_kind == "raw") decl_params = s.path_decl + s.params_decl + ", std::string_view content_type, std::string body";
        if (has_form(op)) decl_params = s.body_decl;
        h << "    errs::Result<" << op.name << "OperationResponse> " << typed_base(op)
          << "WithResponse(const ctx::Context& c" << decl_params << ", const Editors& editors = {}) const;\n";
    }
    h << "};\n\n"
         "errs::Result<ClientWithResponses> NewClientWithResponses(std::string server,\n"
         "                                                         const std::vector<ClientOptionFn>& options = {});\n\n"
         "}  // namespace vexamoor::platformapi\n";
}

void emit_enum(const Enum& e, std::ostream& o) {
    o << "bool " << e.name << "::Valid() const {\n";
    if (e.integer) {
        o << "    static constexpr int64_t kSet[] = {";
        for (size_t i = 0; i < e.values.size(); ++i) o << (i ? ", " : "") << e.values[i];
    } else {
        o << "    static constexpr std::string_view kSet[] = {";
        for (size_t i = 0; i < e.values.size(); ++i) o << (i ? ", " : "") << quote(e.values[i]);
    }
    o << "};\n    return detail::one_of(value, kSet);\n}\n";
}

void emit_record(const Record& r, std::ostream& o) {
    o << "const detail::RecordDesc& " << r.name << "::desc() {\n    static const detail::FieldDesc kFields[] = {\n";
    for (const auto& f : r.fields) {
        o << "        detail::" << (r.form ? "form_field" : "field") << "<&" << r.name << "::" << f.member << ">("
          << quote(f.key) << ", " << presence_enum(f.presence) << "),\n";
    }
    o << "    };\n    static const detail::RecordDesc kDesc{" << quote(r.name) << ", kFields};\n    return kDesc;\n}\n";
}

void emit_union(const Union& u, std::ostream& o) {
    const std::string disc = u.discriminator.empty() ? "" : ", " + quote(u.discriminator);
    for (const auto& v : u.variants) {
        const std::string t = cpp(v.type);
        const std::string dv = u.discriminator.empty() ? "" : disc + ", " + quote(v.value);
        o << "errs::Result<" << t << "> " << u.name << "::As" << v.name << "() const { return as<" << t << ">(); }\n";
        o << "errs::Status " << u.name << "::From" << v.name << "(const " << t << "& v) { return from(v" << dv
          << "); }\n";
        o << "errs::Status " << u.name << "::Merge" << v.name << "(const " << t << "& v) { return merge(v" << dv
          << "); }\n";
    }
    if (u.discriminator.empty()) return;
    std::string var = "std::variant<";
    for (size_t i = 0; i < u.variants.size(); ++i) var += (i ? ", " : "") + cpp(u.variants[i].type);
    var += ">";
    o << "errs::Result<std::string> " << u.name << "::Discriminator() const { return discriminator("
      << quote(u.discriminator) << "); }\n";
    o << "errs::Result<" << var << "> " << u.name << "::ValueByDiscriminator() const {\n"
      << "    auto d = Discriminator();\n    if (!d.ok()) return d.error();\n";
    for (const auto& v : u.variants) {
        o << "    if (*d == " << quote(v.value) << ") {\n        auto v = As" << v.name
          << "();\n        if (!v.ok()) return v.error();\n        return " << var << "(std::move(*v));\n    }\n";
    }
    o << "    return detail::unknown_discriminator(*d);\n}\n";
}

void emit_op(const Model& m, const Operation& op, std::ostream& o) {
    (void)m;
    auto s = sig(op);
    std::string path_chain;
    for (const auto& p : op.path_params) path_chain += ".path(" + p.name + ")";
    std::string params_chain = op.params.empty() ? "" : ".params(params)";
    if (!op.params.empty()) {
        o << "void " << op.name << "Params::write_to(detail::ParamWriter& w) const {\n";
        for (const auto& p : op.params) {
            o << "    w." << p.in << "(" << quote(p.name) << ", " << p.member << ");\n";
        }
        o << "}\n";
    }
    const std::string builder = "detail::RequestBuilder(" + quote(op.method) + ", " + quote(op.path) + ")";
    if (op.body_kind.empty()) {
        o << "errs::Result<ports::HTTPRequest> New" << op.name << "Request(std::string_view server" << s.path_decl
          << s.params_decl << ") {\n    return " << builder << path_chain << params_chain << ".build(server);\n}\n";
    } else {
        o << "errs::Result<ports::HTTPRequest> New" << op.name << "RequestWithBody(std::string_view server"
          << s.path_decl << s.params_decl << ", std::string_view content_type, std::string body) {\n    return "
          << builder << path_chain << params_chain << ".body(content_type, std::move(body)).build(server);\n}\n";
    }
    if (op.body_kind == "json") {
        o << "errs::Result<ports::HTTPRequest> New" << op.name << "Request(std::string_view server" << s.path_decl
          << s.params_decl << s.body_decl << ") {\n    auto enc = encode_json(body);\n    if (!enc.ok()) return enc.error();\n"
          << "    return New" << op.name << "RequestWithBody(server" << s.path_call << s.params_call
          << ", \"application/json\", std::move(*enc));\n}\n";
    }
    if (op.body_kind == "form") {
        o << "errs::Result<ports::HTTPRequest> New" << op.name << "RequestWithFormdataBody(std::string_view server"
          << s.body_decl << ") {\n    auto enc = detail::encode_form(" << cpp(op.body_type)
          << "::desc(), &body);\n    if (!enc.ok()) return enc.error();\n    return New" << op.name
          << "RequestWithBody(server, \"application/x-www-form-urlencoded\", std::move(*enc));\n}\n";
    }
    const std::string head = "errs::Result<ports::HTTPResponse> Client::";
    if (has_plain(op)) {
        o << head << op.name << "(const ctx::Context& c" << s.path_decl << s.params_decl << s.body_decl
          << ", const Editors& editors) {\n    return send(c, New" << op.name << "Request(Server" << s.path_call
          << s.params_call << s.body_call << "), editors);\n}\n";
    }
    if (has_with_body(op)) {
        o << head << op.name << "WithBody(const ctx::Context& c" << s.path_decl << s.params_decl
          << ", std::string_view content_type, std::string body, const Editors& editors) {\n    return send(c, New"
          << op.name << "RequestWithBody(Server" << s.path_call << s.params_call
          << ", content_type, std::move(body)), editors);\n}\n";
    }
    if (has_form(op)) {
        o << head << op.name << "WithFormdataBody(const ctx::Context& c" << s.body_decl
          << ", const Editors& editors) {\n    return send(c, New" << op.name
          << "RequestWithFormdataBody(Server, body), editors);\n}\n";
    }
    const std::string fwd = "errs::Result<ports::HTTPResponse> ClientWithResponses::";
    if (has_plain(op)) {
        o << fwd << op.name << "(const ctx::Context& c" << s.path_decl << s.params_decl << s.body_decl
          << ", const Editors& editors) const {\n    return ClientInterface->" << op.name << "(c" << s.path_call
          << s.params_call << s.body_call << ", editors);\n}\n";
    }
    if (has_with_body(op)) {
        o << fwd << op.name << "WithBody(const ctx::Context& c" << s.path_decl << s.params_decl
          << ", std::string_view content_type, std::string body, const Editors& editors) const {\n"
          << "    return ClientInterface->" << op.name << "WithBody(c" << s.path_call << s.params_call
          << ", content_type, std::move(body), editors);\n}\n";
    }
    if (has_form(op)) {
        o << fwd << op.name << "WithFormdataBody(const ctx::Context& c" << s.body_decl
          << ", const Editors& editors) const {\n    return ClientInterface->" << op.name
          << "WithFormdataBody(c" << s.body_call << ", editors);\n}\n";
    }
    if (!op.called) return;
    const std::string resp = op.name + "OperationResponse";
    o << "errs::Result<" << resp << "> Parse" << resp << "(ports::HTTPResponse rsp) {\n    " << resp << " r;\n";
    o << "    const detail::Slot slots[] = {";
    for (const auto& r : op.responses) {
        if (r.has_body) o << "detail::slot(" << r.status << ", r.JSON" << r.status << "), ";
        else o << "detail::no_body(" << r.status << "), ";
    }
    if (op.responses.empty()) o << "detail::no_body(0)";
    o << "};\n    if (auto e = detail::parse_response(std::move(rsp), r, slots)) return e;\n";
    if (op.headers202) o << "    if (auto e = detail::parse_headers202(r, r.Headers202)) return e;\n";
    o << "    return r;\n}\n";
    std::string decl_params = s.path_decl + s.params_decl + s.body_decl;
    std::string call_params = s.path_call + s.params_call + s.body_call;
    if (op.body_kind == "raw") {
        decl_params = s.path_decl + s.params_decl + ", std::string_view content_type, std::string body";
        call_params = s.path_call + s.params_call + ", content_type, std::move(body)";
    }
    if (has_form(op)) {
        decl_params = s.body_decl;
        call_params = s.body_call;
    }
    o << "errs::Result<" << resp << "> ClientWithResponses::" << typed_base(op) << "WithResponse(const ctx::Context& c"
      << decl_params << ", const Editors& editors) const {\n    auto rsp = ClientInterface->" << typed_base(op)
      << "(c" << call_params << ", editors);\n    if (!rsp.ok()) return rsp.error();\n    return Parse" << resp
      << "(std::move(*rsp));\n}\n";
}

void write_if_changed(const fs::path& p, const std::string& text) {
    std::ifstream in(p, std::ios::binary);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str() == text) return;
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) die(p.string(), "cannot write");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: platformapi_gen <description dir> <output dir>\n";
        return 2;
    }
    Model m;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(argv[1])) {
        if (e.path().extension() == ".json") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) die(argv[1], "no description files");
    for (const auto& f : files) load_file(m, f);
    check(m);
    fs::create_directories(argv[2]);

    std::ostringstream h;
    emit_header(m, h);
    write_if_changed(fs::path(argv[2]) / "generated.h", h.str());

    std::vector<std::ostringstream> chunks(kChunks);
    for (auto& c : chunks) {
        c << "// Generated from the API description by platformapi_gen. Do not edit.\n"
             "#include \"adapters/platformapi/generated.h\"\n\nnamespace vexamoor::platformapi {\n\n";
    }
    size_t n = 0;
    for (const auto& [name, e] : m.enums) emit_enum(e, chunks[n++ % kChunks]);
    for (const auto& [name, r] : m.records) emit_record(r, chunks[n++ % kChunks]);
    for (const auto& [name, u] : m.unions) emit_union(u, chunks[n++ % kChunks]);
    for (const auto& op : m.ops) emit_op(m, op, chunks[n++ % kChunks]);
    chunks[0] << "errs::Result<Client> NewClient(std::string server, const std::vector<ClientOptionFn>& options) {\n"
                 "    Client c;\n    if (auto st = c.init(std::move(server), options); !st.ok()) return st.error();\n"
                 "    return c;\n}\n"
                 "errs::Result<ClientWithResponses> NewClientWithResponses(std::string server,\n"
                 "                                                         const std::vector<ClientOptionFn>& options) {\n"
                 "    auto c = NewClient(std::move(server), options);\n    if (!c.ok()) return c.error();\n"
                 "    return ClientWithResponses{std::make_shared<Client>(std::move(*c))};\n}\n";
    for (int i = 0; i < kChunks; ++i) {
        chunks[i] << "\n}  // namespace vexamoor::platformapi\n";
        write_if_changed(fs::path(argv[2]) / ("generated_" + std::to_string(i) + ".cpp"), chunks[i].str());
    }
    return 0;
}
