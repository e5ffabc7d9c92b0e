// Function identity migration: the id keyword inserted at the offset the
// real extractor reports, every other byte kept, and the refusals.
#include <gtest/gtest.h>

#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Machine;
namespace fsutil = filesystem::testutil;

using testing::kFunctionId;

// The variable names the interpreter directly, so the test does not depend on what PATH holds.
Machine withPython() {
    Machine m;
    m.env = {{"VEXAMOOR_WORKSPACE_MODEL_PYTHON", testing::python312()}};
    return m;
}

// Each expected text is the source with a break and the id line placed after the declaration's own
// parenthesis. On one line this leaves the existing keywords running on after the id line, so
// `function(name="Orders")` becomes `function(` + break + `    id="…",name="Orders")`.
TEST(IdentityMigration, Insertions) {
    const std::string id = "    id=\"" + std::string(kFunctionId) + "\",";
    struct Case {
        const char* name;
        std::string source;
        std::string want;
    };
    // The cases cover more than one line, one line, an empty call, CR LF line ends, CR LF on a
    // single earlier line deciding the break, an aliased factory after other calls, a parenthesis
    // in a comment before the real one, and non-ASCII text with lone CR line ends before the call.
    const Case cases[] = {
        {"several lines",
         "import vexamoor\n\nfn = vexamoor.function(\n    name=\"Orders\",\n    timeout=90,\n)\n\n@fn.sync\ndef tick() -> None:\n    ...\n",
         "import vexamoor\n\nfn = vexamoor.function(\n" + id + "\n    name=\"Orders\",\n    timeout=90,\n)\n\n@fn.sync\ndef tick() -> None:\n    ...\n"},
        {"one line", "import vexamoor\nfn = vexamoor.function(name=\"Orders\")\n",
         "import vexamoor\nfn = vexamoor.function(\n" + id + "name=\"Orders\")\n"},
        {"an empty call", "import vexamoor\nfn = vexamoor.function()\n", "import vexamoor\nfn = vexamoor.function(\n" + id + ")\n"},
        {"CR LF", "import vexamoor\r\n\r\nfn = vexamoor.function(\r\n    name=\"x\",\r\n)\r\n",
         "import vexamoor\r\n\r\nfn = vexamoor.function(\r\n" + id + "\r\n    name=\"x\",\r\n)\r\n"},
        {"CR LF anywhere decides", "import vexamoor\r\nfn = vexamoor.function()\n",
         "import vexamoor\r\nfn = vexamoor.function(\r\n" + id + ")\n"},
        {"other calls before it on the line, an aliased factory, a space before the parenthesis",
         "from vexamoor import function as declare\nx = print((1)); fn = declare (name=\"y\")\n",
         "from vexamoor import function as declare\nx = print((1)); fn = declare (\n" + id + "name=\"y\")\n"},
        {"a parenthesis in a comment before the call's own",
         "import vexamoor\nfn = (vexamoor.function  # (see below)\n      )(name=\"x\")\n",
         "import vexamoor\nfn = (vexamoor.function  # (see below)\n      )(\n" + id + "name=\"x\")\n"},
        {"non-ASCII text and lone CR lines before it",
         "import vexamoor\r# \xe2\x98\x95 caf\xc3\xa9\rfn = vexamoor.function(name=\"\xc3\xa9\")\n",
         "import vexamoor\r# \xe2\x98\x95 caf\xc3\xa9\rfn = vexamoor.function(\n" + id + "name=\"\xc3\xa9\")\n"},
    };
    // One interpreter serves every case; the migration keeps no state between calls.
    Machine m = withPython();
    for (const auto& c : cases) {
        auto got = AddFunctionIdentity(ctx::Context::background(), m.ports(), c.source, "fn", kFunctionId);
        // ASSERT stops the test at the first failed case, so the comparison never reads a value
        // from an error result.
        ASSERT_TRUE(got.ok()) << c.name << ": " << errs::text(got.error());
        EXPECT_EQ(*got, c.want) << c.name;
    }
    // The result is a contract 2 declaration with that identity.
    auto twice = AddFunctionIdentity(ctx::Context::background(), m.ports(), cases[0].want, "fn", kFunctionId);
    // Migrating the first case's output again must be refused. The extractor names the id keyword
    // as unknown to a contract 1 declaration, which shows the insertion produced the form
    // migration no longer accepts.
    EXPECT_EQ(errs::text(twice.error()),
              "Function source is not a migratable Contract v1 declaration: line 3: unknown vexamoor.function(...) keyword \"id\"");
}

// The cases cover refusals of the identity, of the source, and of extractor resolution. After them
// come an interpreter that cannot be found and one whose response cannot be decoded.
TEST(IdentityMigration, Refusals) {
    const std::string prefix = "Function source is not a migratable Contract v1 declaration: ";
    Machine m = withPython();
    struct Case {
        const char* name;
        std::string source;
        std::string identity;
        std::string want;
    };
    // The identity cases use an empty source because ValidIdentity refuses them first. Upper-case
    // hex fails the [0-9a-f] classes, and a 9 at the start of the third group fails [1-8].
    const Case cases[] = {
        {"an upper-case identity", "", "0F8FAD5B-D9CB-469F-A165-70867728950E",
         "Function identity \"0F8FAD5B-D9CB-469F-A165-70867728950E\" is not a canonical UUID"},
        {"version digit 9", "", "0f8fad5b-d9cb-969f-a165-70867728950e",
         "Function identity \"0f8fad5b-d9cb-969f-a165-70867728950e\" is not a canonical UUID"},
        {"a source that does not parse", "import vexamoor\nfn = vexamoor.function(\n", std::string(kFunctionId),
         prefix + "line 2: source does not parse as Python"},
        {"no declaration", "print(1)\n", std::string(kFunctionId),
         prefix + "no top-level vexamoor.function(...) declaration was found"},
        {"not UTF-8", "import vexamoor\nfn = vexamoor.function(name='caf\xe9')\n", std::string(kFunctionId),
         prefix + "function.py is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto got = AddFunctionIdentity(ctx::Context::background(), m.ports(), c.source, "fn", c.identity);
        EXPECT_EQ(errs::text(got.error()), c.want) << c.name;
    }

    // A refused identity never looks for an interpreter: these ports have none.
    filesystem::OS files;
    // These ports set only files, with no processes or executables. The identity message coming
    // back shows the check runs before any process port is needed.
    Ports bare;
    bare.files = &files;
    EXPECT_EQ(errs::text(AddFunctionIdentity(ctx::Context::background(), bare, "", "fn", "x").error()),
              "Function identity \"x\" is not a canonical UUID");

    // With PATH holding only an empty directory, none of python3.12, python3 or python can be
    // found, and the error suggests the override variable.
    fsutil::TempDir empty;
    Machine none;
    none.env = {{"PATH", empty.path()}};
    auto missing =
        AddFunctionIdentity(ctx::Context::background(), none.ports(), "import vexamoor\n", "fn", kFunctionId);
    EXPECT_EQ(errs::text(missing.error()),
              "resolve the governed Function extractor: no compatible interpreter: none of python3.12, python3, python "
              "on PATH is CPython 3.12.x (set VEXAMOOR_WORKSPACE_MODEL_PYTHON to the pinned interpreter)");

    // The script prints a version line and nothing else. The expected prefix shows it gets past
    // interpreter resolution and fails when its response is decoded.
    const std::string broken = empty / "python";
    fsutil::write_file(broken, "#!/bin/sh\nprintf 'CPython 3.12.9'\n", 0755);
    Machine fake;
    fake.env = {{"VEXAMOOR_WORKSPACE_MODEL_PYTHON", broken}};
    auto failed =
        AddFunctionIdentity(ctx::Context::background(), fake.ports(), "import vexamoor\n", "fn", kFunctionId);
    const std::string located = "locate the Function declaration for identity migration: decode extractor response: ";
    // Only the prefix is compared, because the decoder's own error text follows it.
    EXPECT_EQ(errs::text(failed.error()).substr(0, located.size()), located);
}

}  // namespace
}  // namespace vexamoor::workspacemodel
