// Generated client verification: the revisions each Build specification
// version accepts, missing and stale clients, the Queries a stale client
// drifted on, contract 1's older headers and a generator that refuses.
#include <gtest/gtest.h>

#include "workspace-build/builder.h"
#include "workspace-build/engine_testing.h"

namespace vexamoor::workspacebuild {
namespace {

using testing::Workspace;
using testing::codes;
using Lines = std::vector<std::string>;
namespace wm = workspacemodel;
namespace tu = filesystem::testutil;

using testing::kAppA;
using testing::kAppB;
// Path of the web App's committed client; the expected stale and drift messages embed it, so the
// cases compare whole rendered diagnostics rather than codes alone.
const std::string kWebClient = "apps/web/src/generated/vexamoor.ts";
// The full text codes() is expected to render for a stale client: the code, the client path in
// brackets, then the message.
const std::string kStale = "build_generated_client_stale [" + kWebClient +
                           "] the committed generated Workspace client is stale; run `vexamoor generate` and review "
                           "the diff";

// Expected drift diagnostic for one Query slug; only the slug varies, so `drifted("sales")` and
// `drifted("returns")` differ in that one quoted name.
std::string drifted(const std::string& slug) {
    return "build_generated_query_digest_missing [" + kWebClient + "] the generated SQL marker for Query \"" + slug +
           "\" does not match this committed client; run `vexamoor generate` and review the diff";
}

// Each row gets a fresh checkout with the single Query "sales" and builds once; `want` lists the
// expected diagnostics in order, and an empty list means success. Per the rows, v7 passes under 4
// but is stale under 2, v6 passes under 4 and 3 but not 1, and a hand-edited client also drifts on
// "sales" under 4 but only under contract 2.
TEST(GeneratedClient, RevisionsAcceptedBySpecVersionAndDrift) {
    struct Case {
        std::string name;
        int contract;
        wm::ClientGeneratorRevision revision;  // empty: an edited client
        uint32_t spec;
        Lines want;
    };
    const std::vector<Case> cases = {
        {"current under 4", 2, wm::kRevisionV7QueryMetadata, 4, {}},
        {"v6 under 4", 2, wm::kRevisionV6SevenLakehouses, 4, {}},
        {"v6 under 3", 2, wm::kRevisionV6SevenLakehouses, 3, {}},
        {"v6 under 1", 2, wm::kRevisionV6SevenLakehouses, 1, {kStale}},
        {"v5 eight under 2", 2, wm::kRevisionV5EightLakehouses, 2, {}},
        {"current under 2", 2, wm::kRevisionV7QueryMetadata, 2, {kStale}},
        {"edited under 3", 2, "", 3, {kStale}},
        {"edited under 4", 2, "", 4, {kStale, drifted("sales")}},
        {"edited, contract 1", 1, "", 4, {kStale}},
        {"current, contract 1", 1, wm::kRevisionV7QueryMetadata, 4, {}},
    };
    for (const auto& c : cases) {
        Workspace w;
        w.contract(c.contract).query("sales");
        // Contract 2 checkouts get a real App; contract 1 ones get only a Node project with one
        // source file and no App declaration.
        if (c.contract == 2) {
            w.app("web", kAppA);
        } else {
            w.node_project().file("apps/web/src/main.tsx", "export {}\n");
        }
        // An empty revision first generates and then overwrites the client, so its bytes match no
        // generator revision at all.
        if (c.revision.empty()) {
            w.generate().file(kWebClient, "// edited by hand\n");
        } else {
            w.generate(c.revision);
        }
        // Only the spec version varies per row; every other Request field keeps its default.
        Request req;
        req.BuildSpecVersion = c.spec;
        Result r = w.build(req);
        EXPECT_EQ(codes(r.Manifest), c.want) << c.name;
        // A refused client stops the build before any tool runs.
        EXPECT_EQ(r.Logs.empty(), !c.want.empty()) << c.name;
        // The status is failed exactly when some diagnostic was expected.
        EXPECT_EQ(r.Manifest.Status, c.want.empty() ? kSucceeded : kFailed) << c.name;
    }
}

// Three Queries and two Apps are generated, then the web ceiling narrows to stock and sales, the
// sales SQL is edited and the admin client is deleted; "returns", whose SQL is untouched, is still
// reported as drifted, while "stock" is not.
TEST(GeneratedClient, EveryClientIsCheckedAndScopedDriftIsReported) {
    Workspace w;
    // The web client is generated for every Query; then its ceiling narrows
    // to stock and sales, and the sales SQL is edited in the client.
    w.contract(2)
        .query("sales", "select region, sum(amount) from sales group by region\n")
        .query("stock", "select item, count(*) from stock group by item\n")
        .query("returns", "select id from returns\n")
        .app("web", kAppA)
        .app("admin", kAppB)
        .generate();
    // Rewriting the manifest after generation leaves the committed client holding all three
    // Queries.
    w.file("apps/web/vexamoor.toml", "[app]\nid = \"" + std::string(kAppA) +
                                         "\"\ntitle = \"web\"\n\n[capabilities]\nqueries = [\"stock\", \"sales\"]\n");
    std::string client = tu::read_file(w.root() + "/" + kWebClient);
    // The Model is resolved only to compute the exact marker text the client holds for "sales".
    auto model = wm::Resolve(ctx::Context::background(), w.ports().model, w.root());
    ASSERT_TRUE(model.ok());
    for (const auto& q : model->queries) {
        if (q.slug != "sales") continue;
        auto marker = wm::GeneratedQuerySQLMarker(q, wm::kRevisionV7QueryMetadata);
        ASSERT_TRUE(marker.ok());
        // Only the first occurrence of the marker is replaced; ASSERT_NE makes the test stop if
        // the client does not contain it.
        const size_t at = client.find(*marker);
        ASSERT_NE(at, std::string::npos);
        client.replace(at, marker->size(), "select 'edited'");
    }
    w.file(kWebClient, client);
    // Deleting admin's generated directory yields the "missing" diagnostic, which is listed before
    // web's diagnostics.
    tu::remove_tree(w.root() + "/apps/admin/src/generated");

    Result r = w.build();
    EXPECT_EQ(codes(r.Manifest),
              (Lines{"build_generated_client_missing [apps/admin/src/generated/vexamoor.ts] the committed generated "
                     "Workspace client is missing; run `vexamoor generate`",
                     kStale, drifted("sales"), drifted("returns")}));
    EXPECT_TRUE(r.Logs.empty());
    EXPECT_EQ(r.Manifest.Status, kFailed);
}

TEST(GeneratedClient, ARefusingGeneratorIsTheOnlyDiagnostic) {
    Workspace w;
    // Query slug starting with a digit: the generator refuses it.
    w.contract(2).app("web", kAppA).query("1sales");  // no TypeScript name can begin with a digit
    Result r = w.build();
    ASSERT_EQ(r.Manifest.Diagnostics.size(), 1u) << ::testing::PrintToString(codes(r.Manifest));
    EXPECT_EQ(r.Manifest.Diagnostics[0].code.value, "build_generated_client_error");
    // The refusal is tied to no file, so its path is empty.
    EXPECT_EQ(r.Manifest.Diagnostics[0].path, "");
    EXPECT_TRUE(r.Manifest.Diagnostics[0].message.starts_with("the generator refused this revision: query \"1sales\""))
        << r.Manifest.Diagnostics[0].message;
    EXPECT_TRUE(r.Logs.empty());
}

// generatedClientMatches compares a committed client with freshly generated text under a contract:
// contract 1 tolerates an older model_version in the first header line only.
TEST(GeneratedClient, ContractOneAcceptsTheHeadersOfOlderModelVersions) {
    const std::string generated = "// workspace-model model_version 5, client generator v7\n// model_version 5,\n";
    // Copies the header and swaps the character at index 33; the assertion below confirms that
    // index holds the first line's model_version digit '5'.
    auto with = [&](char v) {
        std::string s = generated;
        s[33] = v;
        return s;
    };
    ASSERT_EQ(with('5'), generated);
    struct Case {
        int64_t contract;
        std::string committed;
        bool want;
    };
    const std::vector<Case> cases = {
        {2, generated, true},
        {1, with('4'), true},
        {1, with('3'), true},
        {2, with('3'), false},
        {1, with('6'), false},
        {1, "// workspace-model model_version 5, client generator v7\n// model_version 3,\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generatedClientMatches(c.contract, c.committed, generated), c.want) << c.contract << " " << c.committed;
    }
    // The revisions spec 3 accepts, in the returned order; v7 is not among them.
    EXPECT_EQ(acceptedGeneratorRevisions(3),
              (std::vector<wm::ClientGeneratorRevision>{wm::kRevisionV6SevenLakehouses, wm::kRevisionV5EightLakehouses,
                                                        wm::kRevisionV5SevenLakehouses}));
}

}  // namespace
}  // namespace vexamoor::workspacebuild
