// Test checkouts for the resolver's tests: a scratch directory with files,
// directories and symbolic links made by the test, resolved through the real
// file adapter, and compact views of the resulting Model.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "workspace-model/workspacemodel.h"

namespace vexamoor::workspacemodel::testing {

namespace fsutil = filesystem::testutil;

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
    Checkout& contract(int version) { return file("vexamoor.toml", "[workspace]\ncontract = " + std::to_string(version) + "\n"); }

    errs::Result<Model> resolve(const Options& opts = {}) const {
        filesystem::OS files;
        return ResolveWithOptions(ctx::Context::background(), {.files = &files}, root(), opts);
    }
    // Resolves and fails the test on a returned error.
    Model model(const Options& opts = {}) const {
        auto m = resolve(opts);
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
