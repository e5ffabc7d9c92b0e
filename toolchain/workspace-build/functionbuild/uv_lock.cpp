// Reading the locked packages out of a uv.lock document.
#include "workspace-build/functionbuild/uv_lock.h"

#include <toml++/toml.h>

#include <sstream>

namespace vexamoor::functionbuild {

std::vector<const UVArtifact*> UVPackage::artifacts() const {
    std::vector<const UVArtifact*> out;
    if (sdist) out.push_back(&*sdist);
    for (const auto& w : wheels) out.push_back(&w);
    return out;
}

namespace {

const char* type_name(toml::node_type t) {
    switch (t) {
        case toml::node_type::table: return "table";
        case toml::node_type::array: return "array";
        case toml::node_type::string: return "string";
        case toml::node_type::integer: return "integer";
        case toml::node_type::floating_point: return "float";
        case toml::node_type::boolean: return "boolean";
        case toml::node_type::date: return "date";
        case toml::node_type::time: return "time";
        case toml::node_type::date_time: return "date-time";
        default: return "nothing";
    }
}

errs::Error type_error(const std::string& at, const toml::node& n, std::string_view want) {
    return errs::make("toml: " + at + ": want " + std::string(want) + ", got " + type_name(n.type()));
}

errs::Error read_string(const toml::table& t, std::string_view key, const std::string& at, std::string& out) {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    if (!n->is_string()) return type_error(at + "." + std::string(key), *n, "string");
    out = n->as_string()->get();
    return nullptr;
}

errs::Error read_artifact(const toml::node& n, const std::string& at, UVLockKeys keys, UVArtifact& out) {
    const toml::table* t = n.as_table();
    if (!t) return type_error(at, n, "table");
    if (auto e = read_string(*t, "hash", at, out.hash)) return e;
    if (keys != UVLockKeys::DependencyPolicy) return nullptr;
    if (auto e = read_string(*t, "url", at, out.url)) return e;
    if (const toml::node* size = t->get("size")) {
        if (!size->is_integer()) return type_error(at + ".size", *size, "integer");
        out.size = size->as_integer()->get();
    }
    return nullptr;
}

errs::Error read_package(const toml::node& n, const std::string& at, UVLockKeys keys, UVPackage& out) {
    const toml::table* t = n.as_table();
    if (!t) return type_error(at, n, "table");
    if (auto e = read_string(*t, "name", at, out.name)) return e;
    if (keys == UVLockKeys::RuntimeConflicts) {
        if (auto e = read_string(*t, "version", at, out.version)) return e;
    }
    if (const toml::node* source = t->get("source")) {
        const toml::table* st = source->as_table();
        if (!st) return type_error(at + ".source", *source, "table");
        for (const auto& [key, value] : *st) {
            const std::string k(key.str());
            if (!value.is_string()) return type_error(at + ".source." + k, value, "string");
            out.source[k] = value.as_string()->get();
        }
    }
    if (const toml::node* sdist = t->get("sdist")) {
        UVArtifact a;
        if (auto e = read_artifact(*sdist, at + ".sdist", keys, a)) return e;
        out.sdist = std::move(a);
    }
    if (const toml::node* wheels = t->get("wheels")) {
        const toml::array* arr = wheels->as_array();
        if (!arr) return type_error(at + ".wheels", *wheels, "array");
        for (size_t i = 0; i < arr->size(); ++i) {
            UVArtifact a;
            if (auto e = read_artifact(*arr->get(i), at + ".wheels[" + std::to_string(i) + "]", keys, a)) return e;
            out.wheels.push_back(std::move(a));
        }
    }
    return nullptr;
}

}  // namespace

errs::Result<UVLock> decodeUVLock(std::string_view text, UVLockKeys keys) {
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        std::ostringstream where;
        where << e.source().begin;
        return errs::make("toml: " + std::string(e.description()) + " at " + where.str());
    }
    UVLock lock;
    const toml::node* packages = doc.get("package");
    if (!packages) return lock;
    const toml::array* arr = packages->as_array();
    if (!arr) return type_error("package", *packages, "array");
    for (size_t i = 0; i < arr->size(); ++i) {
        UVPackage p;
        if (auto e = read_package(*arr->get(i), "package[" + std::to_string(i) + "]", keys, p)) return e;
        lock.packages.push_back(std::move(p));
    }
    return lock;
}

}  // namespace vexamoor::functionbuild
