// Recounts the API description against the totals the platform API is known
// to have: operations, methods, verbs, bodies, typed responses, path
// parameters, enumerations and unions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "json/value.h"

namespace vexamoor::platformapi {
namespace {

// Set to true once every operation group has been described: the full-count
// test then fails instead of skipping while the description is short.
constexpr bool kDescriptionComplete = true;

// Tallies for one scope of the description. plain counts operations with no body or a JSON body,
// with_body counts any body kind, and formdata counts form bodies, so one JSON operation lands in
// both plain and with_body.
struct Counts {
    int ops = 0, plain = 0, with_body = 0, formdata = 0, typed = 0;
    int json_bodies = 0, form_bodies = 0, raw_bodies = 0;
    int path_params = 0, uuid_path_params = 0;
    std::map<std::string, int> verbs;
    int enums = 0, unions = 0, pages = 0;
    std::set<std::string> op_names;
};

// all sums every file. half[1] and half[2] sum the files that declare that half, and half[0] stays
// zero because load skips every other value.
struct Description {
    Counts all, half[3];
};

Description load() {
    const char* src = std::getenv("VX_SOURCE_DIR");
    EXPECT_NE(src, nullptr);
    Description d;
    // Without VX_SOURCE_DIR the description is empty: the failed EXPECT_NE marks the test, and the
    // later checks run against zeros.
    if (!src) return d;
    const auto dir = std::filesystem::path(src) / "sdk/cli/internal/adapters/platformapi/api";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".json") continue;
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        auto doc = json::parse(ss.str());
        EXPECT_TRUE(doc.ok()) << e.path();
        if (!doc.ok()) continue;
        // A file without a "half" key reads as 0, so it is reported and skipped, as is any value
        // other than 1 or 2.
        const int half = int(doc->find("half")->to_int64().value_or(0));
        EXPECT_TRUE(half == 1 || half == 2) << e.path();
        if (half != 1 && half != 2) continue;
        // Each file adds into the overall totals and into its own half, so all.ops equals
        // half[1].ops plus half[2].ops, as in 133 + 140 = 273 in the full counts.
        for (Counts* c : {&d.all, &d.half[half]}) {
            if (const auto* enums = doc->find("enums")) c->enums += int(enums->as_object().size());
            if (const auto* unions = doc->find("unions")) c->unions += int(unions->as_object().size());
            if (const auto* recs = doc->find("records")) {
                // Page envelopes, in the short form or written out.
                for (const auto& r : recs->as_object()) {
                    // A record counts as a page only if its name starts with "Page", ends with
                    // "Read" and is longer than eight characters, so "PageRead" alone is excluded;
                    // it must also carry "page_of" or "fields".
                    const bool named = r.key.rfind("Page", 0) == 0 && r.key.size() > 8 &&
                                       r.key.compare(r.key.size() - 4, 4, "Read") == 0;
                    c->pages += named && (r.value.find("page_of") || r.value.find("fields")) ? 1 : 0;
                }
            }
            const auto* ops = doc->find("operations");
            if (!ops) continue;
            for (const auto& op : ops->as_array()) {
                ++c->ops;
                c->op_names.insert(op.find("name")->as_string());
                c->verbs[op.find("method")->as_string()]++;
                const auto* body = op.find("body");
                // An operation with no body gets an empty kind and counts as plain only. A "raw"
                // body counts only in with_body and raw_bodies.
                const std::string kind = body ? body->find("kind")->as_string() : "";
                if (kind.empty() || kind == "json") ++c->plain;
                if (!kind.empty()) ++c->with_body;
                if (kind == "form") ++c->formdata;
                c->json_bodies += kind == "json";
                c->form_bodies += kind == "form";
                c->raw_bodies += kind == "raw";
                // typed counts operations whose "called" flag is present and true; an absent flag
                // counts as untyped.
                if (const auto* called = op.find("called"); called && called->as_bool()) ++c->typed;
                if (const auto* pp = op.find("path_params")) {
                    for (const auto& p : pp->as_array()) {
                        ++c->path_params;
                        // uuid_path_params counts path parameters of type "uuid", so it is always
                        // a subset of path_params.
                        c->uuid_path_params += p.find("type")->as_string() == "uuid";
                    }
                }
            }
        }
    }
    return d;
}

// Checks parts shared by every group: the enumeration and union totals and the named discovery and
// Workspace operations.
TEST(Description, SharedPartsAreComplete) {
    const auto d = load();
    EXPECT_EQ(d.all.enums, 96);
    EXPECT_EQ(d.all.unions, 5);
    // The discovery call and the Workspace lifecycle operations.
    for (const char* op : {"GetVexamoorDiscovery", "ReadWorkspaceOperation", "ReadWorkspaces", "CreateWorkspace",
                           "GetWorkspacesMetadata", "DeleteWorkspace", "ReadWorkspace", "UpdateWorkspace"}) {
        EXPECT_TRUE(d.all.op_names.count(op)) << op;
    }
}

// These upper bounds still hold while operation groups are missing, so extra or duplicated entries
// fail here even when FullTotals would skip.
TEST(Description, NeverExceedsTheAPITotals) {
    const auto d = load();
    EXPECT_LE(d.all.ops, 273);
    EXPECT_LE(d.half[1].ops, 133);
    EXPECT_LE(d.half[2].ops, 140);
    EXPECT_LE(d.all.plain, 268);
    EXPECT_LE(d.all.with_body, 85);
    EXPECT_LE(d.all.formdata, 3);
    EXPECT_LE(d.all.typed, 93);
    EXPECT_LE(d.half[1].typed, 49);
    EXPECT_LE(d.half[2].typed, 44);
    // at() on a missing key would throw, so an absent GET verb counts as zero.
    EXPECT_LE(d.all.verbs.count("GET") ? d.all.verbs.at("GET") : 0, 153);
    EXPECT_LE(d.all.pages, 9);
    EXPECT_LE(d.half[2].path_params, 146);
}

TEST(Description, FullTotals) {
    const auto d = load();
    // With kDescriptionComplete set to true, this skip is never taken and the exact totals are
    // always checked.
    if (!kDescriptionComplete && d.all.ops < 273) {
        GTEST_SKIP() << "description incomplete: " << d.all.ops << " of 273 operations described";
    }
    EXPECT_EQ(d.all.ops, 273);
    EXPECT_EQ(d.half[1].ops, 133);
    EXPECT_EQ(d.half[2].ops, 140);
    // 356 is 268 + 85 + 3, the sum of the three checks that follow.
    EXPECT_EQ(d.all.plain + d.all.with_body + d.all.formdata, 356);
    EXPECT_EQ(d.all.plain, 268);
    EXPECT_EQ(d.all.with_body, 85);
    EXPECT_EQ(d.all.formdata, 3);
    EXPECT_EQ(d.half[1].plain, 132);
    EXPECT_EQ(d.half[1].with_body, 39);
    EXPECT_EQ(d.half[1].formdata, 1);
    EXPECT_EQ(d.half[2].plain, 136);
    EXPECT_EQ(d.half[2].with_body, 46);
    EXPECT_EQ(d.half[2].formdata, 2);
    EXPECT_EQ(d.all.json_bodies, 80);
    EXPECT_EQ(d.all.form_bodies, 3);
    EXPECT_EQ(d.all.raw_bodies, 2);
    EXPECT_EQ(d.all.typed, 93);
    EXPECT_EQ(d.half[1].typed, 49);
    EXPECT_EQ(d.half[2].typed, 44);
    EXPECT_EQ(d.all.verbs, (std::map<std::string, int>{{"DELETE", 21}, {"GET", 153}, {"PATCH", 13}, {"POST", 77},
                                                       {"PUT", 9}}));
    EXPECT_EQ(d.half[2].verbs, (std::map<std::string, int>{{"DELETE", 11}, {"GET", 75}, {"PATCH", 5}, {"POST", 41},
                                                          {"PUT", 8}}));
    EXPECT_EQ(d.half[2].path_params, 146);
    EXPECT_EQ(d.half[2].uuid_path_params, 142);
    EXPECT_EQ(d.all.pages, 9);
}

}  // namespace
}  // namespace vexamoor::platformapi
