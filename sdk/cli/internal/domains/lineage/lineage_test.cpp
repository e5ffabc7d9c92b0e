// The lineage service over a recording selector and a scripted flow graph:
// which table a reference names, the records of each kind of edge, and the
// object-store names that observed edges may carry.
#include "domains/lineage/lineage.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/lineage/lineage_testing.h"
#include "domains/workspace/workspace_testing.h"
#include "ports/failure.h"

namespace vexamoor::lineage {
namespace {

using workspace::testing::kWorkspaceID;
using workspace::testing::RecordingSelector;
using RecordingAPI = testing::RecordingAPI;

constexpr const char* kUUID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

ports::FlowNode node(std::string id, std::string kind, std::string label, std::string schema = "") {
    return {std::move(id), std::move(kind), std::move(label), std::move(schema)};
}
ports::FlowEdge declared(std::string from, std::string to, std::string origin = "declared") {
    return {std::move(origin), "fk", std::move(from), std::move(to), "", ""};
}
ports::FlowEdge observed(std::string source, std::string target) {
    return {"observed", "", "", "", std::move(source), std::move(target)};
}

// Two tables labelled orders, one without a schema, one untouched, an App and
// a Function; node "dup" is given twice and the later one counts.
std::vector<ports::FlowNode> nodes() {
    return {node("app:1", "app", "dash"),
            node("fn:orders", "function", "orders-loader"),
            node("t-sales-orders", "table", "orders", "sales"),
            node("t-an-orders", "table", "orders", "analytics"),
            node("t-customers", "table", "customers"),
            node("t-lonely", "table", "lonely", "sales"),
            node("dup", "app", "first"),
            node("dup", "table", "second", "x"),
            node("t-upper", "Table", "upper", "sales")};
}

struct Fixture {
    std::vector<std::string> calls;
    RecordingSelector selector{calls};
    RecordingAPI api{calls};
    Service service{&selector, &api};
    errs::Result<std::vector<Record>> show(const std::string& table) {
        return service.Show(ctx::Context::background(), "prof", "finance", table);
    }
};

std::string describe(const errs::Result<std::vector<Record>>& got) {
    if (!got.ok()) return std::to_string(clierr::ExitCode(got.error())) + " " + errs::text(got.error());
    std::string out;
    for (const auto& r : *got) {
        out += (out.empty() ? "" : "; ") + r.Direction + " " + r.Origin + " " + r.Kind + " " + r.From + " -> " + r.To;
    }
    return out;
}

TEST(Lineage, TheReferenceNamesOneTableNode) {
    const struct {
        std::string reference, want;
    } cases[] = {
        {"Sales.Orders", "downstream declared fk sales.orders -> dash"},
        {"T-SALES-ORDERS", "downstream declared fk sales.orders -> dash"},
        {"analytics.orders", "downstream declared fk analytics.orders -> dash"},
        {"CUSTOMERS", "downstream declared fk customers -> dash"},
        {"lonely", ""},  // no edge touches it: an empty list is a success
        {"orders", R"(2 "orders" is ambiguous -- qualify it as schema.table (analytics.orders, sales.orders))"},
        // App and Function nodes are never tables; nor is a kind in another case.
        {"app:1", R"(4 no table matches "app:1" in this workspace)"},
        {"fn:orders", R"(4 no table matches "fn:orders" in this workspace)"},
        {"sales.upper", R"(4 no table matches "sales.upper" in this workspace)"},
        // The reference is not trimmed.
        {" sales.orders", R"(4 no table matches " sales.orders" in this workspace)"},
        {"nope\t", R"(4 no table matches "nope\t" in this workspace)"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.api.graph.Nodes = nodes();
        f.api.graph.Edges = {declared("t-sales-orders", "app:1"), declared("t-an-orders", "app:1"),
                             declared("t-customers", "app:1")};
        EXPECT_EQ(describe(f.show(c.reference)), c.want) << c.reference;
        EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance", "flow-graph " + std::string(kWorkspaceID) +
                                                                           " at https://platform.test with tok"}));
    }
}

TEST(Lineage, MatchFailuresCarryNoSafeMessage) {
    Fixture f;
    f.api.graph.Nodes = nodes();
    for (const char* ref : {"orders", "nope"}) {
        auto got = f.show(ref);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(errs::find_safe_message(got.error()).value_or(""), "") << ref;
    }
}

TEST(Lineage, EveryTouchingEdgeBecomesARecordInGraphOrder) {
    Fixture f;
    f.api.graph.Nodes = nodes();
    f.api.graph.Edges = {
        declared("t-sales-orders", "t-an-orders"),
        declared("ghost", "t-sales-orders"),           // an id no node has shows as it is
        declared("t-sales-orders", "t-sales-orders"),  // to itself: downstream only
        declared("T-SALES-ORDERS", "t-an-orders"),     // ids compare exactly
        declared("t-an-orders", "t-customers"),        // does not touch the table
        declared("t-sales-orders", "dup"),             // the later node of an id
        declared("t-sales-orders", "app:1", "Declared"),  // unknown origin: skipped
        observed("sales.orders", ""),                  // nothing on the empty side
        observed("", "orders"),
        observed("SALES.ORDERS", "Sales.orders"),      // to itself: both, downstream first
        observed("raw.feed", "orders"),                // by label
        observed("sales.orders", "s3://bucket/out.csv"),
        observed("analytics.orders", "marts.revenue"),
    };
    EXPECT_EQ(describe(f.show("sales.orders")),
              "downstream declared fk sales.orders -> analytics.orders; "
              "upstream declared fk ghost -> sales.orders; "
              "downstream declared fk sales.orders -> sales.orders; "
              "downstream declared fk sales.orders -> x.second; "
              "downstream observed run sales.orders -> Sales.orders; "
              "upstream observed run SALES.ORDERS -> sales.orders; "
              "upstream observed run raw.feed -> sales.orders; "
              "downstream observed run sales.orders -> s3://bucket/out.csv");
}

TEST(Lineage, ObservedObjectStoreNamesMatchByTheirSchemaAndTable) {
    const std::string u = kUUID;
    const struct {
        std::string table, name;
        bool matches;
    } cases[] = {
        {"sales.orders", "s3://" + u + ".bucket.sales.orders", true},
        {"sales.orders", "s3://" + u + ".bucket.SALES.Orders", true},
        {"sales.orders", "s3://0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.b.sales.orders", true},
        {"sales.orders", "s3://{" + u + "}.b.sales.orders", true},
        {"sales.orders", "s3://urn:uuid:" + u + ".b.sales.orders", true},
        {"sales.orders", "s3://0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d.b.sales.orders", true},
        {"sales.orders", "s3://" + u + ".sales.orders", false},           // three segments
        {"sales.orders", "s3://" + u + ".a.b.sales.orders", false},       // five
        {"sales.orders", "s3://" + u + "..sales.orders", false},          // an empty segment
        {"sales.orders", "s3://" + u + ".b/x.sales.orders", false},       // a slash inside one
        {"sales.orders", "s3://" + u + ".b.sales.orders/", false},
        {"sales.orders", "s3://bucket.b.sales.orders", false},            // no UUID first
        {"sales.orders", "S3://" + u + ".b.sales.orders", false},         // the scheme is exact
        {"sales.orders", "s3://" + u + ".b.analytics.orders", false},
        {"customers", "s3://" + u + ".b.x.customers", false},              // a table without a schema
        {"customers", "s3://" + u + "..customers", false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.api.graph.Nodes = nodes();
        f.api.graph.Edges = {observed(c.name, "dest")};
        const std::string self = c.table;
        EXPECT_EQ(describe(f.show(c.table)), c.matches ? "downstream observed run " + self + " -> dest" : "")
            << c.name;
    }
}

TEST(Lineage, SelectionAndPlatformFailuresPassUnchanged) {
    Fixture f;
    f.selector.failure = clierr::NewPublic(clierr::kInvalidArgument, "no Workspace specified");
    EXPECT_EQ(describe(f.show("orders")), "2 no Workspace specified");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"select finance"}));

    Fixture g;
    g.api.failure = ports::NewPublicFailure(ports::FailureCode(1), "the server returned an unknown Flow graph edge origin");
    EXPECT_EQ(describe(g.show("orders")), "1 the server returned an unknown Flow graph edge origin");
}

}  // namespace
}  // namespace vexamoor::lineage
