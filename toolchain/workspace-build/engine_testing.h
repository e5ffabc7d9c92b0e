// Test support for the engine: a scratch Workspace checkout beside a bin
// directory of fake node and pnpm scripts, and builds of it through the real
// file and process adapters with an ExecRunner whose PATH is that bin
// directory, then the system's.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/filesystem/os.h"
#include "adapters/filesystem/testutil.h"
#include "adapters/process/process.h"
#include "workspace-build/engine.h"
#include "workspace-model/generate.h"

namespace vexamoor::workspacebuild::testing {

namespace tu = filesystem::testutil;

// App ids the tests' Workspaces declare.
inline constexpr const char* kAppA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kAppB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A fake node: `--version` prints a version; `node_modules/vite/bin/vite.js
// build <app> --outDir <out> --emptyOutDir` copies <app>/dist-fixture into
// the output when present, else writes index.html and assets/app.js; an App
// holding a file named fail-build fails with status 2.
inline constexpr std::string_view kFakeNode = R"(#!/bin/sh
if [ "$1" = "--version" ]; then echo "v20.11.1"; exit 0; fi
app=$3 out=$5
echo "vite building $app"
if [ -f "$app/fail-build" ]; then echo "vite: $app does not compile" >&2; exit 2; fi
if [ -d "$app/dist-fixture" ]; then cp -R "$app/dist-fixture/." "$out/"; exit 0; fi
printf '<!doctype html><title>%s</title>' "$app" > "$out/index.html"
mkdir -p "$out/assets"
printf 'console.log("%s")' "$app" > "$out/assets/app.js"
)";

inline constexpr std::string_view kFakePnpm = R"(#!/bin/sh
if [ "$1" = "--version" ]; then echo "10.27.0"; exit 0; fi
echo "pnpm $*"
)";

class Workspace {
public:
    Workspace() {
        tu::mkdir_p(root());
        tu::mkdir_p(bin());
        tool("node", kFakeNode);
        tool("pnpm", kFakePnpm);
    }

    std::string root() const { return dir_ / "ws"; }
    std::string bin() const { return dir_ / "bin"; }
    std::string path(const std::string& rel) const { return dir_ / rel; }
    std::string out() const { return root() + "/.vexamoor/build"; }

    Workspace& file(const std::string& rel, const std::string& data = "") {
        const std::string p = root() + "/" + rel;
        tu::mkdir_p(p.substr(0, p.rfind('/')));
        tu::write_file(p, data);
        return *this;
    }
    Workspace& contract(int version) {
        return file("vexamoor.toml", "[workspace]\ncontract = " + std::to_string(version) + "\n");
    }
    // A contract-2 App with its identity and entrypoint, and the root
    // project's package.json and pnpm-lock.yaml that Apps need.
    Workspace& app(const std::string& slug, const std::string& id) {
        node_project();
        file("apps/" + slug + "/vexamoor.toml", "[app]\nid = \"" + id + "\"\ntitle = \"" + slug + "\"\n");
        return file("apps/" + slug + "/src/main.tsx", "export {}\n");
    }
    Workspace& node_project() {
        file("package.json", "{}\n");
        return file("pnpm-lock.yaml", "lockfileVersion: '9.0'\nimporters:\n  .: {}\n");
    }
    Workspace& query(const std::string& slug, const std::string& sql = "select 1\n") {
        file("queries/" + slug + ".sql", sql);
        return file("queries/" + slug + ".schema.json",
                    R"({"schemaVersion":1,"query":")" + slug + R"(","parameters":[],"result":{"columns":[]}})");
    }
    // Commits every App's generated client as revision writes it for model
    // (absent: the checkout's own Model).
    Workspace& generate(workspacemodel::ClientGeneratorRevision revision = workspacemodel::kCurrentClientGeneratorRevision,
                        const workspacemodel::Model* model = nullptr) {
        auto resolved = workspacemodel::Resolve(ctx::Context::background(), ports().model, root());
        EXPECT_TRUE(resolved.ok()) << errs::text(resolved.error());
        if (!resolved.ok()) return *this;
        auto clients = workspacemodel::GenerateClientForGeneratorRevision(
            os_, model ? *model : *resolved, root(), revision);
        EXPECT_TRUE(clients.ok()) << errs::text(clients.error());
        if (!clients.ok()) return *this;
        for (const auto& [path, bytes] : *clients) file(path, bytes);
        return *this;
    }

    // Replaces a bin tool (an empty body removes it).
    void tool(const std::string& name, std::string_view body) const {
        ::unlink((bin() + "/" + name).c_str());
        if (!body.empty()) tu::write_file(bin() + "/" + name, std::string(body), 0755);
    }

    std::vector<std::string> env() const { return {"PATH=" + bin() + ":/usr/bin:/bin", "LANG=C"}; }

    Ports ports() {
        Ports p;
        p.fs = &os_;
        p.tree = &os_;
        p.writer = &os_;
        p.opener = &os_;
        p.process = &proc_;
        p.finder = &proc_;
        p.environment = env();
        p.model = {&os_, &proc_, &proc_, &os_};
        return p;
    }

    // Builds with an ExecRunner on env(); fails the test on an error.
    Result build(Request req = {}) {
        Result r;
        auto st = try_build(std::move(req), r);
        EXPECT_TRUE(st.ok()) << errs::text(st.error());
        return r;
    }
    errs::Status try_build(Request req, Result& r) {
        if (req.Root.empty()) req.Root = root();
        ExecRunner runner(proc_, proc_, env(), {});
        if (!req.Runner) req.Runner = &runner;
        return Build(ctx::Context::background(), ports(), req, r);
    }

private:
    tu::TempDir dir_;
    filesystem::OS os_;
    process::OS proc_;
};

inline std::vector<std::string> codes(const Manifest& m) {
    std::vector<std::string> out;
    for (const auto& d : m.Diagnostics) out.push_back(d.code.value + " [" + d.path + "] " + d.message);
    return out;
}

inline std::vector<std::string> logLines(const Result& r) {
    std::vector<std::string> out;
    for (const auto& l : r.Logs) out.push_back(l.Step + ": " + l.Command + " (exit " + std::to_string(l.ExitCode) + ")");
    return out;
}

}  // namespace vexamoor::workspacebuild::testing
