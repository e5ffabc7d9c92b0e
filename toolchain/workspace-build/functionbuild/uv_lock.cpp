// Reading the locked packages out of a uv.lock document.
#include "workspace-build/functionbuild/uv_lock.h"

#include "toml/toml.h"

namespace vexamoor::functionbuild {

// Returns pointers into this package, sdist first and then the wheels in order. They stay valid
// only while the package lives and its wheels vector is unchanged.
std::vector<const UVArtifact*> UVPackage::artifacts() const {
    std::vector<const UVArtifact*> out;
    if (sdist) out.push_back(&*sdist);
    for (const auto& w : wheels) out.push_back(&w);
    return out;
}

namespace {

// Builds an error that names the dotted path, the wanted kind and the actual kind, such as
// "package[0].wheels" wanting array. Each piece is passed through errs::outside.
errs::Error type_error(const std::string& at, const toml::Value& v, std::string_view want) {
    return errs::make("toml: " + errs::outside(at) + ": want " + errs::outside(std::string(want)) + ", got " +
                      errs::outside(std::string(toml::kind_name(v.kind()))));
}

// A missing key is not an error and leaves out unchanged. Only a present value that is not a
// string fails.
errs::Error read_string(const toml::Value& t, std::string_view key, const std::string& at, std::string& out) {
    const toml::Value* v = t.find(key);
    if (!v) return nullptr;
    if (!v->is_string()) return type_error(at + "." + std::string(key), *v, "string");
    out = v->as_string();
    return nullptr;
}

// hash is always read. url and size are read only under DependencyPolicy, so other modes leave
// them at their defaults.
errs::Error read_artifact(const toml::Value& t, const std::string& at, UVLockKeys keys, UVArtifact& out) {
    if (!t.is_table()) return type_error(at, t, "table");
    if (auto e = read_string(t, "hash", at, out.hash)) return e;
    if (keys != UVLockKeys::DependencyPolicy) return nullptr;
    if (auto e = read_string(t, "url", at, out.url)) return e;
    if (const toml::Value* size = t.find("size")) {
        if (!size->is_integer()) return type_error(at + ".size", *size, "integer");
        out.size = size->as_integer();
    }
    return nullptr;
}

errs::Error read_package(const toml::Value& t, const std::string& at, UVLockKeys keys, UVPackage& out) {
    if (!t.is_table()) return type_error(at, t, "table");
    if (auto e = read_string(t, "name", at, out.name)) return e;
    // version is read only for RuntimeConflicts.
    if (keys == UVLockKeys::RuntimeConflicts) {
        if (auto e = read_string(t, "version", at, out.version)) return e;
    }
    if (const toml::Value* source = t.find("source")) {
        if (!source->is_table()) return type_error(at + ".source", *source, "table");
        // Every source entry must be a string. For example, source = { registry = "x" } stores
        // source["registry"] = "x".
        for (const auto& m : source->as_table()) {
            if (!m.value.is_string()) return type_error(at + ".source." + m.key, m.value, "string");
            out.source[m.key] = m.value.as_string();
        }
    }
    if (const toml::Value* sdist = t.find("sdist")) {
        UVArtifact a;
        if (auto e = read_artifact(*sdist, at + ".sdist", keys, a)) return e;
        out.sdist = std::move(a);
    }
    if (const toml::Value* wheels = t.find("wheels")) {
        if (!wheels->is_array()) return type_error(at + ".wheels", *wheels, "array");
        const auto& list = wheels->as_array();
        for (size_t i = 0; i < list.size(); ++i) {
            UVArtifact a;
            // The path carries the index, as in package[2].wheels[1], so the error points at the
            // exact entry. The first bad wheel aborts the whole decode.
            if (auto e = read_artifact(list[i], at + ".wheels[" + std::to_string(i) + "]", keys, a)) return e;
            out.wheels.push_back(std::move(a));
        }
    }
    return nullptr;
}

}  // namespace

// A document with no package key decodes to an empty lock. TOML parse errors are returned with the
// "toml" prefix.
errs::Result<UVLock> decodeUVLock(std::string_view text, UVLockKeys keys) {
    auto table = toml::parse(text);
    if (!table.ok()) return errs::wrap_prefix("toml", table.error());
    const toml::Value doc(std::move(table).value());
    UVLock lock;
    const toml::Value* packages = doc.find("package");
    if (!packages) return lock;
    if (!packages->is_array()) return type_error("package", *packages, "array");
    const auto& list = packages->as_array();
    for (size_t i = 0; i < list.size(); ++i) {
        UVPackage p;
        // The first malformed package returns its error and discards the packages already read.
        if (auto e = read_package(list[i], "package[" + std::to_string(i) + "]", keys, p)) return e;
        lock.packages.push_back(std::move(p));
    }
    return lock;
}

}  // namespace vexamoor::functionbuild
