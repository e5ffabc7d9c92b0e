// A real App built end to end: node from the machine, pnpm and Vite from the
// build tree's tools, installed offline from their store. Two builds, and a
// build of a copy of the checkout elsewhere, give the same manifest bytes,
// which match the golden manifest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testsupport/golden.h"
#include "workspace-build/engine_testing.h"

namespace vexamoor::nodeapp {
namespace {

namespace tu = filesystem::testutil;
namespace wb = workspacebuild;

std::string data_dir() {
    const char* d = std::getenv("VX_TEST_DATA");
    return d ? d : "";
}

class NodeApp : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tools = std::getenv("VX_NODE_TOOLS");
        if (!tools || !*tools) GTEST_SKIP() << "VX_NODE_TOOLS is not set (run through ctest)";
        tools_ = tools;
    }

    // Copies the fixture to a fresh place and builds it offline.
    wb::Result build(const std::string& root) {
        tu::copy_tree(data_dir() + "/node-app", root);
        const std::vector<std::string> env = {
            "PATH=" + tools_ + "/node_modules/.bin:/usr/bin:/bin",
            "HOME=" + tools_ + "/home",
            "CI=true",
            "npm_config_store_dir=" + tools_ + "/pnpm-store",
        };
        process::OS proc;
        filesystem::OS os;
        wb::ExecRunner runner(proc, proc, env, {});
        wb::Ports p{&os, &os, &os, &os, &proc, &proc, env, {}};
        p.model.files = &os;
        wb::Request req;
        req.Root = root;
        req.Runner = &runner;
        req.Offline = true;
        wb::Result r;
        auto st = wb::Build(ctx::Context::background(), p, req, r);
        EXPECT_TRUE(st.ok()) << errs::text(st.error());
        for (const auto& l : r.Logs) {
            if (l.ExitCode != 0) ADD_FAILURE() << l.Step << ": " << l.Command << "\n" << l.Output;
        }
        return r;
    }

    std::string tools_;
    tu::TempDir dir_;
};

TEST_F(NodeApp, BuildsRepeatablyToTheGoldenManifest) {
    const wb::Result first = build(dir_ / "a");
    EXPECT_EQ(first.Manifest.Status, wb::kSucceeded) << first.ManifestJSON;
    ASSERT_EQ(first.Manifest.Apps.size(), 1u);
    ASSERT_TRUE(first.Manifest.Apps[0].Artifact.has_value());
    bool index = false;
    for (const auto& f : first.Manifest.Apps[0].Artifact->Files) index = index || f.Path == "index.html";
    EXPECT_TRUE(index);
    EXPECT_TRUE(tu::exists(dir_ / "a/.vexamoor/build/apps/web/index.html"));
    // The machine's node version is the one fact of the host a manifest holds.
    std::string portable = first.ManifestJSON;
    const std::string node = "\"node\": \"" + first.Manifest.Toolchain.Node.value_or("") + "\"";
    if (auto at = portable.find(node); at != std::string::npos) portable.replace(at, node.size(), "\"node\": \"<node>\"");
    EXPECT_EQ(testsupport::CheckGolden(data_dir() + "/node-app.manifest.json", portable), "");

    EXPECT_EQ(build(dir_ / "a").ManifestJSON, first.ManifestJSON);
    EXPECT_EQ(build(dir_ / "elsewhere/b").ManifestJSON, first.ManifestJSON);
}

}  // namespace
}  // namespace vexamoor::nodeapp
