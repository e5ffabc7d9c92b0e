// The build graph of resolved checkouts: which targets exist, their inputs
// and dependencies, and their fixed order.
#include <gtest/gtest.h>

#include "text/text.h"
#include "workspace-model/checkout_testing.h"

namespace vexamoor::workspacemodel {
namespace {

using testing::Checkout;
using testing::Lines;

// "name: inputs <- depends_on", one line per target in graph order.
Lines graph(const Model& m) {
    // Each target renders as "kind name: inputs <- deps". A target with no dependencies ends in
    // "<- " with nothing after.
    Lines out;
    for (const auto& t : m.build_graph.targets) {
        out.push_back(t.kind.value + " " + t.name + ": " + text::join(t.inputs, " ") + " <- " + text::join(t.depends_on, " "));
    }
    return out;
}

TEST(BuildGraph, TargetsInOrder) {
    const std::string function = "import vexamoor\nfn = vexamoor.function()\n";
    struct Case {
        const char* name;
        std::function<void(Checkout&)> arrange;
        Lines want;
    };
    // When "no identities" removes package.json and uv.lock, both dependency targets disappear. So
    // a default Checkout carries the files that make both installations present.
    const Case cases[] = {
        {"an App, a Function, a Query and both identities",
         [&](Checkout& c) { c.file("apps/web/src/main.tsx").file("functions/sync/function.py", function).query("sales"); },
         {"node_dependencies node-dependencies: package.json pnpm-lock.yaml <- ",
          "python_dependencies python-dependencies: pyproject.toml uv.lock <- ",
          "generated_client generated-client:web: functions/sync/function.py queries/sales.schema.json queries/sales.sql <- ",
          "app app:web: apps/web package.json pnpm-lock.yaml <- generated-client:web node-dependencies",
          "function function:sync: functions/sync/function.py pyproject.toml uv.lock <- python-dependencies",
          "query query:sales: queries/sales.schema.json queries/sales.sql <- "}},
        {"App metadata joins its client's inputs",
         [&](Checkout& c) {
             c.file("apps/web/src/main.tsx").file("apps/web/vexamoor.toml", "[app]\ntitle = \"Web\"\n");
             c.file("functions/sync/function.py", function);
         },
         {"node_dependencies node-dependencies: package.json pnpm-lock.yaml <- ",
          "python_dependencies python-dependencies: pyproject.toml uv.lock <- ",
          "generated_client generated-client:web: apps/web/vexamoor.toml functions/sync/function.py <- ",
          "app app:web: apps/web package.json pnpm-lock.yaml <- generated-client:web node-dependencies",
          "function function:sync: functions/sync/function.py pyproject.toml uv.lock <- python-dependencies"}},
        {"no identities",
         [&](Checkout& c) {
             c.file("apps/web/src/main.tsx").file("functions/sync/function.py", function).remove("package.json").remove("uv.lock");
         },
         {"generated_client generated-client:web: functions/sync/function.py <- ", "app app:web: apps/web <- generated-client:web",
          "function function:sync: functions/sync/function.py <- "}},
        {"Apps by name, clients first",
         [](Checkout& c) { c.file("apps/b/src/main.tsx").file("apps/a/src/main.tsx").query("q"); },
         {"node_dependencies node-dependencies: package.json pnpm-lock.yaml <- ",
          "generated_client generated-client:a: queries/q.schema.json queries/q.sql <- ",
          "generated_client generated-client:b: queries/q.schema.json queries/q.sql <- ",
          "app app:a: apps/a package.json pnpm-lock.yaml <- generated-client:a node-dependencies",
          "app app:b: apps/b package.json pnpm-lock.yaml <- generated-client:b node-dependencies",
          "query query:q: queries/q.schema.json queries/q.sql <- "}},
        {"only Queries", [](Checkout& c) { c.query("b").query("a"); },
         {"query query:a: queries/a.schema.json queries/a.sql <- ", "query query:b: queries/b.schema.json queries/b.sql <- "}},
        {"nothing", [](Checkout&) {}, {}},
    };
    for (const auto& c : cases) {
        Checkout co;
        // contract(1) gives each checkout a valid bootstrap, so resolution goes on to the Apps,
        // Functions and Queries.
        co.contract(1);
        c.arrange(co);
        const Model m = co.model();
        EXPECT_EQ(graph(m), c.want) << c.name;
    }

    Checkout queries;
    queries.contract(1).query("a");
    // Checks the exact canonical JSON layout of one target: its indentation, the inputs in sorted
    // order, and an empty depends_on written as [].
    const std::string json = *CanonicalJSON(queries.model());
    EXPECT_NE(json.find("\"name\": \"query:a\",\n        \"inputs\": [\n          \"queries/a.schema.json\",\n"
                        "          \"queries/a.sql\"\n        ],\n        \"depends_on\": []\n"),
              std::string::npos)
        << json;
    Checkout empty;
    empty.contract(1);
    // Even with no targets, the canonical JSON still emits build_graph holding an empty targets
    // array.
    EXPECT_NE(CanonicalJSON(empty.model())->find("\"build_graph\": {\n    \"targets\": []\n  }"), std::string::npos);
}

}  // namespace
}  // namespace vexamoor::workspacemodel
