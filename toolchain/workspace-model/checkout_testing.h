// Test checkouts for the resolver's tests: a scratch directory with files,
// directories and symbolic links made by the test, resolved through the real
// file adapter, and compact views of the resulting Model.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::workspacemodel::testing {

namespace fsutil = filesystem::testutil;

// The CPython 3.12 the test setup found (VEXAMOOR_WORKSPACE_MODEL_PYTHON);
// fails the test, never skips it, when there is none.
inline std::string python312() {
    const char* p = std::getenv("VEXAMOOR_WORKSPACE_MODEL_PYTHON");
    EXPECT_TRUE(p && *p && fsutil::exists(p))
        << "VEXAMOOR_WORKSPACE_MODEL_PYTHON must name a CPython 3.12 (the test setup looks in pyenv's versions)";
    return p ? p : "";
}

// The id of the Function the declaration and migration tests write.
inline constexpr std::string_view kFunctionId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Where the package's test data lives.
inline std::string testdata() {
    const char* dir = std::getenv("VX_TEST_DATA");
    return dir ? dir : "testdata";
}

// The names in a directory, sorted.
inline std::vector<std::string> entries(const std::string& dir) {
    filesystem::OS files;
    std::vector<std::string> out;
    auto list = files.ReadDir(dir);
    EXPECT_TRUE(list.ok()) << dir;
    if (list.ok()) {
        for (const auto& e : *list) out.push_back(e.name);
    }
    return out;
}

// The real adapters behind the model's ports, with the environment that
// interpreter discovery sees given by the test.
struct Machine {
    filesystem::OS files;
    process::OS processes{std::chrono::milliseconds(500)};
    std::map<std::string, std::string> env;
    std::chrono::milliseconds childLimit{60000};

    Ports ports() {
        Ports p;
        p.files = &files;
        p.processes = &processes;
        p.executables = &processes;
        p.temp = &files;
        p.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        p.childLimit = childLimit;
        return p;
    }
};

class Checkout {
public:
    const std::string& root() const { return dir_.path(); }
    std::string operator/(const std::string& rel) const { return dir_ / rel; }

    // Writes a file, making its parent directories.
    Checkout& file(const std::string& rel, const std::string& data = "") {
        mkdirs_for(rel);
        fsutil::write_file(dir_ / rel, data);
        return *this;
    }
    Checkout& remove(const std::string& rel) {
        fsutil::remove_tree(dir_ / rel);
        return *this;
    }
    Checkout& dir(const std::string& rel) {
        fsutil::mkdir_p(dir_ / rel);
        return *this;
    }
    // A symbolic link at rel pointing at target, as written.
    Checkout& link(const std::string& target, const std::string& rel) {
        mkdirs_for(rel);
        fsutil::symlink(target, dir_ / rel);
        return *this;
    }
    Checkout& chmod(const std::string& rel, mode_t mode) {
        EXPECT_EQ(::chmod((dir_ / rel).c_str(), mode), 0) << rel;
        return *this;
    }
    // A Query with its SQL and a valid schema file without parameters.
    Checkout& query(const std::string& slug, const std::string& sql = "select 1\n") {
        return file("queries/" + slug + ".sql", sql)
            .file("queries/" + slug + ".schema.json",
                  R"({"schemaVersion":1,"query":")" + slug + R"(","parameters":[],"result":{"columns":[]}})");
    }
    // A root project file of the given contract, with the Node and Python
    // manifests and lockfiles that agree, so that Apps and Functions need
    // nothing more.
    Checkout& contract(int version) {
        return file("vexamoor.toml", "[workspace]\ncontract = " + std::to_string(version) + "\n").nodePair().pythonPair();
    }
    Checkout& nodePair() {
        return file("package.json", "{}\n").file("pnpm-lock.yaml", "lockfileVersion: '9.0'\nimporters:\n  .: {}\n");
    }
    Checkout& pythonPair() {
        return file("pyproject.toml", "[project]\nname = \"ws\"\nversion = \"0.1.0\"\n")
            .file("uv.lock", "version = 1\nrequires-python = \">=3.12\"\n\n[[package]]\nname = \"ws\"\n"
                             "version = \"0.1.0\"\nsource = { virtual = \".\" }\n");
    }

    // Discovery sees the process's own environment unless a machine is given.
    errs::Result<Model> resolve(const Options& opts = {}, Machine* machine = nullptr) const {
        Machine own;
        Ports ports = (machine ? *machine : own).ports();
        if (!machine) ports.env = nullptr;
        return ResolveWithOptions(ctx::Context::background(), ports, root(), opts);
    }
    // Resolves and fails the test on a returned error.
    Model model(const Options& opts = {}, Machine* machine = nullptr) const {
        auto m = resolve(opts, machine);
        EXPECT_TRUE(m.ok()) << errs::text(m.error());
        return m.ok() ? *m : Model{};
    }

private:
    void mkdirs_for(const std::string& rel) {
        const size_t slash = rel.rfind('/');
        if (slash != std::string::npos) fsutil::mkdir_p(dir_ / rel.substr(0, slash));
    }
    fsutil::TempDir dir_;
};

// One line per diagnostic: "error code path: message".
inline std::vector<std::string> diagnostics(const Model& m) {
    std::vector<std::string> out;
    for (const auto& d : m.diagnostics) {
        out.push_back(d.severity.value + " " + d.code.value + " " + d.path + ": " + d.message);
    }
    return out;
}

inline std::vector<std::string> appSlugs(const Model& m) {
    std::vector<std::string> out;
    for (const auto& a : m.apps) out.push_back(a.slug);
    return out;
}

inline std::vector<std::string> functionSlugs(const Model& m) {
    std::vector<std::string> out;
    for (const auto& f : m.functions) out.push_back(f.slug);
    return out;
}

inline std::vector<std::string> querySlugs(const Model& m) {
    std::vector<std::string> out;
    for (const auto& q : m.queries) out.push_back(q.slug);
    return out;
}

using Lines = std::vector<std::string>;

// One case of a table: a checkout with a root project file of the given
// contract, arranged further by the case, the diagnostics it must yield and
// the slugs that must resolve.
struct Case {
    const char* name;
    int contract;
    std::function<void(Checkout&)> arrange;
    Lines want;
    Lines kept;
};

// Resolves the case's checkout and compares its diagnostics and the slugs
// that slugs picks out of the Model.
inline void expectCase(const Case& c, Lines (*slugs)(const Model&)) {
    Checkout co;
    co.contract(c.contract);
    c.arrange(co);
    const Model m = co.model();
    EXPECT_EQ(diagnostics(m), c.want) << c.name;
    EXPECT_EQ(slugs(m), c.kept) << c.name;
}

}  // namespace vexamoor::workspacemodel::testing
