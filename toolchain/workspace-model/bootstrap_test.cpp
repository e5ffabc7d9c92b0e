// The root project file: every way it can fail to declare a contract, the
// forms it may take, and the entry itself (links, directories, legacy).
#include <gtest/gtest.h>

#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {


using testing::Checkout;
using testing::diagnostics;
using testing::Lines;

// Builds an expected diagnostic line as diagnostics() renders it: severity, code, the
// vexamoor.toml path, then the message.
std::string bootstrapError(const std::string& code, const std::string& message) {
    return "error " + code + " vexamoor.toml: " + message;
}

TEST(Bootstrap, ContentsOfTheRootProjectFile) {
    const std::string missingTable = bootstrapError(
        "bootstrap_contract_version_missing", "vexamoor.toml does not declare a [workspace] table with contract");
    const std::string invalid = bootstrapError("bootstrap_contract_version_invalid", "workspace.contract must be a TOML integer");
    auto unknown = [](const std::string& key) {
        return bootstrapError("bootstrap_unknown_key",
                              "unknown key \"" + key + "\" is not part of the workspace contract surface");
    };
    // One case per document text. want lists the diagnostics in emitted order, and channel is
    // checked only when version is non-zero.
    struct Case {
        const char* name;
        std::string toml;
        Lines want;
        int64_t version = 0;  // 0: unresolved
        std::string channel = "stable";
    };
    // Each document either resolves cleanly or yields exactly the diagnostics listed. No case that
    // expects diagnostics also expects a resolved contract.
    const Case cases[] = {
        {"contract 2 alone", "[workspace]\ncontract = 2\n", {}, 2},
        {"bootstrap as written", "# Workspace\n[workspace]\ncontract = 1\n\n[toolchain]\nchannel = \"stable\"\n", {}, 1},
        {"inline table", "workspace = { contract = 1 }\n", {}, 1},
        {"dotted keys", "workspace.contract = 1\ntoolchain.channel = \"beta\"\n", {}, 1, "beta"},
        {"empty toolchain table", "[workspace]\ncontract = 2\n[toolchain]\n", {}, 2},
        {"channel kept as written", "[workspace]\ncontract = 2\n[toolchain]\nchannel = \" Beta \"\n", {}, 2, " Beta "},
        {"empty channel", "[workspace]\ncontract = 2\n[toolchain]\nchannel = \"\"\n",
         {bootstrapError("bootstrap_toolchain_channel_invalid", "toolchain.channel must be a non-empty string when present")}},
        {"numeric channel", "[workspace]\ncontract = 2\n[toolchain]\nchannel = 1\n",
         {bootstrapError("bootstrap_toolchain_channel_invalid", "toolchain.channel must be a non-empty string when present")}},
        {"toolchain not a table", "toolchain = \"beta\"\n[workspace]\ncontract = 2\n",
         {bootstrapError("bootstrap_toolchain_channel_invalid", "the toolchain value must be a TOML table")}},
        {"toolchain not a table and unknown keys", "extra = 1\ntoolchain = [1]\n[workspace]\ncontract = 2\n",
         {unknown("extra"), bootstrapError("bootstrap_toolchain_channel_invalid", "the toolchain value must be a TOML table")}},
        {"no workspace table", "[toolchain]\nchannel = \"stable\"\n", {missingTable}},
        {"workspace not a table", "workspace = 1\n", {missingTable}},
        {"empty document", "", {missingTable}},
        {"no contract", "[workspace]\nname = \"x\"\n",
         {bootstrapError("bootstrap_contract_version_missing", "vexamoor.toml does not declare workspace.contract")}},
        {"unknown key and no contract", "extra = 1\n[workspace]\n",
         {bootstrapError("bootstrap_contract_version_missing", "vexamoor.toml does not declare workspace.contract")}},
        {"float contract", "[workspace]\ncontract = 2.0\n", {invalid}},
        {"string contract", "[workspace]\ncontract = \"2\"\n", {invalid}},
        {"boolean contract", "[workspace]\ncontract = true\n", {invalid}},
        {"array contract", "[workspace]\ncontract = [2]\n", {invalid}},
        {"table contract", "[workspace.contract]\nversion = 2\n", {invalid}},
        {"date contract", "[workspace]\ncontract = 2024-01-01\n", {invalid}},
        {"contract 3", "[workspace]\ncontract = 3\n",
         {bootstrapError("bootstrap_contract_version_unsupported",
                         "workspace.contract 3 is not supported by this resolver (supported: 1, 2)")}},
        {"contract 0", "[workspace]\ncontract = 0\n",
         {bootstrapError("bootstrap_contract_version_unsupported",
                         "workspace.contract 0 is not supported by this resolver (supported: 1, 2)")}},
        {"contract -1", "[workspace]\ncontract = -1\n",
         {bootstrapError("bootstrap_contract_version_unsupported",
                         "workspace.contract -1 is not supported by this resolver (supported: 1, 2)")}},
        {"unknown keys in order", "zeta = 1\nalpha = 2\n[workspace]\ncontract = 1\nname = \"w\"\n[toolchain]\nmirror = 1\n",
         {unknown("alpha"), unknown("zeta"), unknown("workspace.name"), unknown("toolchain.mirror")}},
        {"unknown key and bad channel", "[workspace]\ncontract = 1\n[toolchain]\nchannel = false\nx = 1\n",
         {unknown("toolchain.x"),
          bootstrapError("bootstrap_toolchain_channel_invalid", "toolchain.channel must be a non-empty string when present")}},
        {"an odd top-level key is quoted", "\"a\\tb\" = 1\n[workspace]\ncontract = 1\n", {unknown("a\\tb")}},
    };
    for (const auto& c : cases) {
        // A fresh checkout per case keeps files from one case out of the next.
        Checkout co;
        co.file("vexamoor.toml", c.toml);
        co.query("q");  // read only once the check lets resolution go on
        const Model m = co.model();
        EXPECT_EQ(diagnostics(m), c.want) << c.name;
        // The contract counts as resolved exactly when a version is expected.
        EXPECT_EQ(m.contract.resolved, c.version != 0) << c.name;
        EXPECT_EQ(m.contract.version, c.version) << c.name;
        // After a stop the channel is empty, not the stable default, because the contract is never
        // assigned.
        EXPECT_EQ(m.contract.toolchain_channel, c.version ? c.channel : "") << c.name;
        // A stop leaves everything else unread.
        EXPECT_EQ(m.queries.size(), c.version ? 1u : 0u) << c.name;
    }
}

TEST(Bootstrap, ParseFaultsCarryTheDecoderText) {
    Checkout co;
    // "contract = " with no value is a decoder error, not a missing contract. The bootstrap never
    // reaches the contract checks.
    co.file("vexamoor.toml", "[workspace]\ncontract = \n");
    const Model m = co.model();
    ASSERT_EQ(m.diagnostics.size(), 1u);
    EXPECT_EQ(m.diagnostics[0].code.value, "bootstrap_parse");
    // rfind with start position 0 is a prefix test. The message must begin with the fixed text and
    // the decoder's line and column.
    EXPECT_EQ(m.diagnostics[0].message.rfind("vexamoor.toml is not valid TOML: line 2, column ", 0), 0u)
        << m.diagnostics[0].message;

    // A key of 20,000 dotted parts is a parse fault too (it ended the process).
    std::string deep = "a";
    // Builds "a.a.…" with 20,000 parts: one "a" plus 19,999 ".a" suffixes.
    for (int i = 1; i < 20000; ++i) deep += ".a";
    // Both a dotted key after a valid contract and a table header are tried. Parsing fails before
    // any contract check, so contract = 2 does not resolve.
    for (const std::string& text : {"[workspace]\ncontract = 2\n" + deep + " = 1\n", "[" + deep + "]\n"}) {
        Checkout deep_co;
        deep_co.file("vexamoor.toml", text);
        const Model d = deep_co.model();
        ASSERT_EQ(d.diagnostics.size(), 1u);
        EXPECT_EQ(d.diagnostics[0].code.value, "bootstrap_parse");
        EXPECT_NE(d.diagnostics[0].message.find(": exceeded maximum nesting depth of 512"), std::string::npos)
            << d.diagnostics[0].message;
        // A parse fault leaves the contract unresolved even though the text declared version 2.
        EXPECT_FALSE(d.contract.resolved);
    }
}

TEST(Bootstrap, TheEntryItself) {
    const std::string missing = bootstrapError(
        "bootstrap_missing",
        "vexamoor.toml is missing at the workspace root; the workspace contract version cannot be resolved");
    const std::string unreadable = bootstrapError(
        "bootstrap_invalid", "vexamoor.toml exists at the workspace root but does not resolve to a readable file");
    const std::string notRegular = bootstrapError("bootstrap_invalid", "vexamoor.toml exists but is not a regular file");
    const std::string contract = "[workspace]\ncontract = 2\n";
    // legacy sets AssumeLegacyContractWhenBootstrapMissing. version 0 again means the contract
    // stays unresolved.
    struct Case {
        const char* name;
        std::function<void(Checkout&)> arrange;
        bool legacy;
        Lines want;
        int64_t version = 0;
    };
    // The "absent" case arranges nothing and still expects bootstrap_missing, so a default
    // Checkout has no vexamoor.toml. The legacy flag helps only there, not for dangling links or
    // directories.
    const Case cases[] = {
        {"absent", [](Checkout&) {}, false, {missing}},
        {"absent, legacy", [](Checkout&) {}, true, {}, 1},
        {"dangling link", [](Checkout& c) { c.link("gone.toml", "vexamoor.toml"); }, false, {unreadable}},
        {"dangling link, legacy", [](Checkout& c) { c.link("gone.toml", "vexamoor.toml"); }, true, {unreadable}},
        {"link loop", [](Checkout& c) { c.link("vexamoor.toml", "vexamoor.toml"); }, false, {unreadable}},
        {"directory", [](Checkout& c) { c.dir("vexamoor.toml"); }, false, {notRegular}},
        {"directory, legacy", [](Checkout& c) { c.dir("vexamoor.toml"); }, true, {notRegular}},
        {"link to a directory", [](Checkout& c) { c.dir("conf").link("conf", "vexamoor.toml"); }, false, {notRegular}},
        {"link to a file inside", [&](Checkout& c) { c.file("conf/ws.toml", contract).link("conf/ws.toml", "vexamoor.toml"); },
         false, {}, 2},
        {"link outside", [](Checkout& c) { c.link("/etc/passwd", "vexamoor.toml"); }, false,
         {"error path_symlink_escape vexamoor.toml: resolves through a symbolic link to a target outside the workspace "
          "root"}},
        {"link into .vexamoor", [&](Checkout& c) { c.file(".vexamoor/ws.toml", contract).link(".vexamoor/ws.toml", "vexamoor.toml"); },
         false, {"error path_reserved vexamoor.toml: resolves into the reserved .vexamoor namespace of the workspace root"}},
    };
    for (const auto& c : cases) {
        Checkout co;
        // The query is added before arrange, so arrange may still create vexamoor.toml or a link
        // in its place.
        co.query("q");  // read only once the check lets resolution go on
        c.arrange(co);
        Options opts;
        opts.AssumeLegacyContractWhenBootstrapMissing = c.legacy;
        // Options are passed per case, so only the legacy cases enable the fallback.
        const Model m = co.model(opts);
        EXPECT_EQ(diagnostics(m), c.want) << c.name;
        EXPECT_EQ(m.contract.version, c.version) << c.name;
        // Both resolving cases end with channel stable: the legacy default, and a linked file with
        // no toolchain table.
        EXPECT_EQ(m.contract.toolchain_channel, c.version ? "stable" : "") << c.name;
        EXPECT_EQ(m.queries.size(), c.version ? 1u : 0u) << c.name;
    }
}

}  // namespace
}  // namespace vexamoor::workspacemodel
