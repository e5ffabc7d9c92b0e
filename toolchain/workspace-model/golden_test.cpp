// Fixture checkouts resolved into their golden canonical JSON
// (testdata/<fixture>.model.json; VX_UPDATE_GOLDEN=1 rewrites them). The
// fixture trees hold the plain files; links, reserved directories and odd
// bytes are made here.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testsupport/golden.h"
#include "workspace-model/rejection/rejection.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Checkout;
using testing::testdata;

// Each fixture tree is copied into a fresh checkout and given its extras, then checked three ways:
// a second resolution must give the same JSON, the JSON must match testdata/<fixture>.model.json,
// and every diagnostic's code must be one that rejection::Explain accepts.
TEST(Golden, FixtureCheckouts) {
    struct Fixture {
        const char* name;
        // Adds what a fixture tree does not hold as plain files: symbolic links, entries under
        // .git or .vexamoor, a file where a directory is expected, and SQL with CR line ends or a
        // byte that is not valid UTF-8.
        std::function<void(Checkout&)> extras;
    };
    const Fixture fixtures[] = {
        {"toml-forms", [](Checkout&) {}},
        {"links",
         [](Checkout& c) {
             c.link("/", "apps/outside");
             c.link("nowhere", "apps/dangling");
             // The file is written before the link, so the link reaches an existing directory
             // inside .git rather than dangling.
             c.file(".git/hidden/src/main.tsx").link("../.git/hidden", "apps/reserved");
             c.link("../shared/app", "apps/shared");
             c.file(".vexamoor/q.sql", "select 1\n").link("../.vexamoor/q.sql", "queries/q.sql");
             c.link("../apps", "queries/r.schema.json.d");
         }},
        {"bootstrap-directory", [](Checkout& c) { c.file("vexamoor.toml/contract", "2\n"); }},
        {"bootstrap-dangling", [](Checkout& c) { c.link("workspace.toml", "vexamoor.toml"); }},
        {"sql-line-ends",
         [](Checkout& c) {
             c.file("queries/crlf.sql", "select a,\r\n  b\r\nfrom t\r\n\r\n\r\n");
             c.file("queries/lone-cr.sql", "select 1\rfrom t\r\r");
             c.file("queries/bad-utf8.sql", "select 'caf\xe9'\n");
         }},
        {"schemas", [](Checkout&) {}},
        {"functions", [](Checkout&) {}},
    };
    for (const auto& f : fixtures) {
        Checkout co;
        // The copy runs before the extras, so an extra can add to or overlay what the tree holds.
        filesystem::testutil::copy_tree(testdata() + "/" + f.name, co.root());
        f.extras(co);
        const Model m = co.model();
        const std::string json = *CanonicalJSON(m);
        // The model is resolved again from the same checkout, so any dependence on call order or
        // leftover state shows up as a difference here.
        EXPECT_EQ(*CanonicalJSON(co.model()), json) << f.name << ": resolving twice differs";
        const std::string diff = testsupport::CheckGolden(testdata() + "/" + f.name + ".model.json", json);
        EXPECT_EQ(diff, "") << f.name;
        // Diagnostics come from the first resolution, the one whose JSON was compared with the
        // golden file.
        for (const auto& d : m.diagnostics) {
            EXPECT_TRUE(rejection::Explain(d.code.value)) << f.name << ": " << d.code.value << " is no catalogue code";
        }
    }
}

}  // namespace
}  // namespace vexamoor::workspacemodel
