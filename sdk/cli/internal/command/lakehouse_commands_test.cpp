// The lakehouse group in two tables: command lines decoded into leaf records,
// and records run against the real Lakehouse service over a recording fake of
// its platform API and Workspace selector.
#include "command/lakehouse_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "domains/docs/docs.h"
#include "domains/lakehouse/lakehouse.h"
#include "domains/workspace/workspace.h"
#include "ports/failure.h"

namespace vexamoor::command {
namespace {
namespace lakehouse_commands {

using testing::describe;
using testing::LeafRun;
using testing::parse_line;

// ---- argv -> record ----

TEST(LakehouseCommands, CommandLinesDecodeIntoRecords) {
    // L and C select the grammar a case is parsed under; the same line can decode in one and fail
    // in the other, as "lakehouse schema show" does.
    constexpr auto L = Grammar::kLegacy;
    constexpr auto C = Grammar::kCanonical;
    // Each describe renders a decoded record as field=value pairs, the strings the cases compare
    // against; "error" marks a line the parser must refuse.
    const auto list = &describe<kLakehouseListFields>;
    const auto create = &describe<kLakehouseCreateFields>;
    const auto show = &describe<kLakehouseShowFields>;
    const auto del = &describe<kLakehouseDeleteFields>;
    const auto schema = &describe<kLakehouseSchemaFields>;
    const auto explain = &describe<kLakehouseExplainFields>;
    const testing::DecodeCase cases[] = {
        {{"lakehouse", "list"}, list, "all=false page=1 size=50", L},
        {{"lakehouse", "list", "--all"}, list, "all=true page=1 size=50", L},
        {{"lakehouse", "list", "--page", "3", "--size=7"}, list, "all=false page=3 size=7", L},
        {{"lakehouse", "list", "--all=false", "--page=1"}, list, "all=false page=1 size=50", C},
        {{"lakehouse", "create", "sales"}, create, R"(name="sales" description="")", L},
        {{"lakehouse", "create", "sales", "--description", "Raw feeds"}, create,
         R"(name="sales" description="Raw feeds")", L},
        {{"lakehouse", "show", "sales"}, show, R"(lakehouse="sales")", L},
        {{"lakehouse", "delete", "sales"}, del, R"(lakehouse="sales" yes=false force=false)", L},
        {{"lakehouse", "delete", "sales", "--yes"}, del, R"(lakehouse="sales" yes=true force=false)", L},
        {{"lakehouse", "delete", "--force", "sales"}, del, R"(lakehouse="sales" yes=false force=true)", L},
        {{"lakehouse", "schema", "sales"}, schema, R"(lakehouse="sales")", L},
        {{"lakehouse", "schema", "show", "sales"}, schema, R"(lakehouse="sales")", C},
        {{"lakehouse", "explain", "sales"}, explain, R"(lakehouse="sales")", L},
        // Refused by the parser before any record exists.
        {{"lakehouse", "list", "--page", "two"}, list, "error", L},
        {{"lakehouse", "show"}, show, "error", L},
        {{"lakehouse", "delete", "sales", "--confirm"}, del, "error", L},
        {{"lakehouse", "schema", "show", "sales"}, schema, "error", L},
    };
    // Parses every case under its grammar and compares the description of the decoded record, or
    // expects a parse failure.
    testing::expect_decodes(cases);
}

// Every lakehouse leaf runs through its binding (none answers exit status 9).
TEST(LakehouseCommands, EveryLeafIsBound) {
    // Lists every lakehouse leaf constant, so a leaf defined without a run function fails here.
    for (const Leaf* l : {&kLakehouseList, &kLakehouseCreate, &kLakehouseShow, &kLakehouseDelete,
                          &kLakehouseSchema, &kLakehouseExplain}) {
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

const std::string kWs = "11111111-1111-4111-8111-111111111111";
// Also the ID the create fake returns, so the create case shows it whatever name is given.
const std::string kSalesID = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

// Selects kWs for any reference (none for an empty one) and records it.
class RecordingSelector final : public workspace::Selector {
public:
    // Shared with the API fake, so one vector holds the selector and API calls in the order they
    // happened.
    std::vector<std::string>& calls;
    explicit RecordingSelector(std::vector<std::string>& c) : calls(c) {}

    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string&,
                                              bool) override {
        calls.push_back("select " + ref);
        // Select and SelectOptional record different words, so the expected calls show that create
        // uses Select and the other leaves use SelectOptional.
        return pick(ref);
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context&, const std::string& ref,
                                                      const std::string&) override {
        calls.push_back("select-optional " + ref);
        return pick(ref);
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }

private:
    static errs::Result<workspace::Selection> pick(const std::string& ref) {
        workspace::Selection s;
        s.Session.Host = "https://platform.test";
        s.Session.Token = "tok";
        // Any non-empty reference selects kWs; an empty one gives an empty Workspace ID.
        s.WorkspaceID = ref.empty() ? "" : kWs;
        return s;
    }
};

// The platform as a list of Lakehouses served one per page; every call is
// recorded, and `failure` (when set) answers every call.
class RecordingAPI final : public lakehouse::API {
public:
    std::vector<std::string>& calls;
    // Each entry is one page of the listing, in this order.
    std::vector<ports::Lakehouse> lakehouses;
    std::vector<ports::LakehouseSchema> schemas;
    // When set, every call is still recorded and then answered with this error.
    errs::Error failure;
    explicit RecordingAPI(std::vector<std::string>& c) : calls(c) {}

    errs::Result<ports::Lakehouse> CreateLakehouse(const ctx::Context&, const std::string&, const std::string&,
                                                   const ports::LakehouseCreate& in) override {
        calls.push_back("create " + in.Name + " in " + in.WorkspaceID + " description=" + in.Description);
        if (failure) return failure;
        // Create echoes the name as the slug and always reports 3 schemas in Workspace "finance",
        // which the create case's output shows.
        ports::Lakehouse l{.ID = kSalesID, .Name = in.Name, .Slug = in.Name, .SchemaCount = 3,
                           .WorkspaceID = in.WorkspaceID, .WorkspaceName = "finance", .Description = in.Description};
        return l;
    }
    errs::Status DeleteLakehouse(const ctx::Context&, const std::string&, const std::string&,
                                 const std::string& id) override {
        calls.push_back("delete " + id);
        if (failure) return failure;
        return {};
    }
    errs::Result<ports::Lakehouse> Lakehouse(const ctx::Context&, const std::string&, const std::string&,
                                             const std::string& id) override {
        calls.push_back("get " + id);
        if (failure) return failure;
        for (const auto& l : lakehouses) {
            if (l.ID == id) return l;
        }
        // An unknown ID answers a public failure with code 4.
        return ports::NewPublicFailure(ports::FailureCode(4), "not found");
    }
    errs::Result<std::vector<ports::LakehouseSchema>> LakehouseSchemas(const ctx::Context&, const std::string&,
                                                                       const std::string&, const std::string& id,
                                                                       int64_t size) override {
        // The page size is recorded, so the cases show that the service asks for schemas with size
        // 100.
        calls.push_back("schemas " + id + " size=" + std::to_string(size));
        if (failure) return failure;
        return schemas;
    }
    errs::Result<ports::LakehousePage> ListLakehouses(const ctx::Context&, const std::string&, const std::string&,
                                                      const std::string& ws, int64_t page, int64_t size) override {
        calls.push_back("list ws=" + ws + " page=" + std::to_string(page) + " size=" + std::to_string(size));
        if (failure) return failure;
        ports::LakehousePage p;
        p.Page = page;
        // One lakehouse per page: with sales and ops, page 1 gives sales, page 2 ops, so listing
        // everything takes two calls and stops at page 2.
        p.Pages = static_cast<int64_t>(lakehouses.size());
        // A page outside 1..Pages gives an empty item list rather than an out-of-range index.
        if (page >= 1 && page <= p.Pages) p.Items.push_back(lakehouses[static_cast<std::size_t>(page - 1)]);
        return p;
    }
};

// Empty description, so JSON shows null, and its Workspace name "finance" is what the rows show in
// the workspace column.
ports::Lakehouse sales() {
    return {.ID = kSalesID, .Name = "sales", .Slug = "sales", .SchemaCount = 2, .WorkspaceID = kWs,
            .WorkspaceName = "finance", .Description = ""};
}
// Its slug differs from its name, and its Workspace name is empty, so its rows show the Workspace
// ID instead; the show case finds it by "OPS-LAKE", so the lookup ignores case.
ports::Lakehouse ops() {
    return {.ID = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", .Name = "ops", .Slug = "ops-lake", .SchemaCount = 0,
            .WorkspaceID = kWs, .WorkspaceName = "", .Description = "Operations"};
}

// The Lakehouse service over the recording fakes, and the built-in
// documentation.
struct Platform {
    // Declared first so it is constructed before the fakes that hold a reference to it.
    std::vector<std::string> calls;
    RecordingSelector selector{calls};
    RecordingAPI api{calls};
    // The service gets the addresses of the two fakes, so all of its traffic lands in calls.
    lakehouse::Service service{&selector, &api};
    docs::Service docs;
};

// The expected explain tail is read from the same documentation service, so the case does not
// depend on the document's text; it falls back to the same placeholder the run function prints.
std::string concept_doc() {
    auto doc = docs::Service().Read("querying-data");
    return doc.ok() && *doc ? **doc : std::string("(concept doc unavailable)\n");
}

using Run = std::function<errs::Status(RuntimeContext&, Platform&)>;

// One run of a leaf: its call, the flags and input it runs under, and what must come out.
struct RunCase {
    std::string name;
    Run run;
    std::string output = "table";
    std::string result_schema = "legacy";
    // Fed to standard input: " YES \n" is taken as yes despite the blanks and upper case, and
    // "n\n" declines with exit status 1.
    std::string input{};
    // With no_input and neither --yes nor --force, delete ends with exit status 2 and writes no
    // prompt.
    bool no_input = false;
    bool platform_fails = false;
    int exit = 0;
    std::string out{};
    std::string err{};
    // Empty means the calls are not compared.
    std::vector<std::string> calls{};
};

TEST(LakehouseCommands, RecordsRunAgainstTheService) {
    // Listing everything walks pages of 100 starting at page 1.
    const std::string list_all_calls = "list ws=" + kWs + " page=1 size=100";
    // Each calls list pins the service's traffic: delete and explain fetch the lakehouse twice,
    // show by slug lists every page before fetching by ID, and a declined or refused delete never
    // sends the delete.
    const RunCase cases[] = {
        {.name = "list one page",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Page 2 with size 10 still holds only ops, since the fake serves one lakehouse per
             // page; the table omits description.
             return run_lakehouse_list(rt, p.service, ParseContext{}, {.all = false, .page = 2, .size = 10});
         },
         .exit = 0,
         .out = "id                                    name  slug      schemas  workspace\n"
                "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb  ops   ops-lake  0        " + kWs + "\n",
         .calls = {"select-optional finance", "list ws=" + kWs + " page=2 size=10"}},
        {.name = "list every page as json",
         .run = [](RuntimeContext& rt, Platform& p) {
             // The --all walk stops after page 2 because the fake reports two pages; page and size
             // from the record are not used.
             return run_lakehouse_list(rt, p.service, ParseContext{}, {.all = true, .page = 1, .size = 50});
         },
         .output = "json",
         .exit = 0,
         .out = R"([{"description":null,"id":")" + kSalesID + R"(","name":"sales","schemas":2,"slug":"sales","workspace":"finance"},)"
                R"({"description":"Operations","id":"bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb","name":"ops","schemas":0,"slug":"ops-lake","workspace":")" +
                kWs + R"("}])" "\n",
         .calls = {"select-optional finance", list_all_calls, "list ws=" + kWs + " page=2 size=100"}},
        {.name = "create",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Create selects with Select rather than SelectOptional.
             return run_lakehouse_create(rt, p.service, {.name = "raw", .description = "Raw feeds"});
         },
         .exit = 0,
         .out = "id           " + kSalesID + "\nname         raw\nslug         raw\nschemas      3\n"
                "workspace    finance\ndescription  Raw feeds\n",
         .calls = {"select finance", "create raw in " + kWs + " description=Raw feeds"}},
        {.name = "show by slug",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lakehouse_show(rt, p.service, {.lakehouse = "OPS-LAKE"}); },
         .output = "yaml",
         .exit = 0,
         .out = "description: Operations\nid: bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb\nname: ops\nschemas: 0\n"
                "slug: ops-lake\nworkspace: " + kWs + "\n",
         .calls = {"select-optional finance", "list ws=" + kWs + " page=1 size=100",
                   "list ws=" + kWs + " page=2 size=100", "get bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"}},
        {.name = "delete with --yes",
         .run = [](RuntimeContext& rt, Platform& p) {
             // --yes means no prompt, so nothing reaches standard error.
             return run_lakehouse_delete(rt, p.service, {.lakehouse = kSalesID, .yes = true});
         },
         .exit = 0,
         .out = "Deleted lakehouse sales.\n",
         .calls = {"select-optional finance", "get " + kSalesID, "get " + kSalesID, "delete " + kSalesID}},
        {.name = "delete with --force under v1 json",
         .run = [](RuntimeContext& rt, Platform& p) {
             // --force acts like --yes; the v1 result schema turns the JSON into a versioned
             // action record.
             return run_lakehouse_delete(rt, p.service, {.lakehouse = kSalesID, .force = true});
         },
         .output = "json",
         .result_schema = "v1",
         .exit = 0,
         .out = R"({"schema_version":1,"action":"lakehouse.delete","result":{"id":")" + kSalesID + R"(","name":"sales"}})" "\n",
         .calls = {"select-optional finance", "get " + kSalesID, "get " + kSalesID, "delete " + kSalesID}},
        {.name = "delete confirmed at the prompt",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lakehouse_delete(rt, p.service, {.lakehouse = kSalesID}); },
         .input = " YES \n",
         .exit = 0,
         .out = "Deleted lakehouse sales.\n",
         .err = "Delete lakehouse \"sales\" (" + kSalesID + ")? [y/N] ",
         .calls = {"select-optional finance", "get " + kSalesID, "get " + kSalesID, "delete " + kSalesID}},
        {.name = "delete declined at the prompt",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lakehouse_delete(rt, p.service, {.lakehouse = kSalesID}); },
         .input = "n\n",
         .exit = 1,
         .err = "Delete lakehouse \"sales\" (" + kSalesID + ")? [y/N] ",
         .calls = {"select-optional finance", "get " + kSalesID, "get " + kSalesID}},
        {.name = "delete under --no-input without --yes",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lakehouse_delete(rt, p.service, {.lakehouse = kSalesID}); },
         .no_input = true,
         .exit = 2,
         .calls = {"select-optional finance", "get " + kSalesID, "get " + kSalesID}},
        {.name = "schemas",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lakehouse_schema(rt, p.service, {.lakehouse = kSalesID}); },
         .exit = 0,
         .out = "id  name    slug\ns1  Bronze  bronze\n",
         .calls = {"select-optional finance", "get " + kSalesID, "schemas " + kSalesID + " size=100"}},
        {.name = "explain is text whatever the output format",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Asked for JSON, explain still writes its text lines followed by the concept
             // document.
             return run_lakehouse_explain(rt, p.service, p.docs, {.lakehouse = kSalesID});
         },
         .output = "json",
         .exit = 0,
         .out = "Lakehouse sales (sales)\nSchemas: bronze\n\n" + concept_doc(),
         .calls = {"select-optional finance", "get " + kSalesID, "get " + kSalesID, "schemas " + kSalesID + " size=100"}},
        {.name = "a platform failure ends the command unchanged",
         .run = [](RuntimeContext& rt, Platform& p) { return run_lakehouse_show(rt, p.service, {.lakehouse = kSalesID}); },
         .platform_fails = true,
         .exit = 5,
         .calls = {"select-optional finance", "get " + kSalesID}},
    };
    // A fresh Platform per case, so calls and fake state never carry over.
    for (const auto& c : cases) {
        Platform p;
        p.api.lakehouses = {sales(), ops()};
        // One schema, whose slug "bronze" appears in the schema and explain outputs.
        p.api.schemas = {{.ID = "s1", .Name = "Bronze", .Slug = "bronze", .Description = ""}};
        // A public failure with code 5 comes back as exit status 5 with nothing written.
        if (c.platform_fails) p.api.failure = ports::NewPublicFailure(ports::FailureCode(5), "permission denied");
        LeafRun run;
        // Every case uses the Workspace reference "finance", which is what each selector call
        // records.
        run.flags.workspace_ref = "finance";
        run.flags.output = c.output;
        run.flags.result_schema = c.result_schema;
        run.flags.no_input = c.no_input;
        run.input = c.input;
        // The harness returns the exit status derived from the run function's status.
        EXPECT_EQ(run.run([&](RuntimeContext& rt) { return c.run(rt, p); }), c.exit) << c.name;
        EXPECT_EQ(run.out.str(), c.out) << c.name;
        EXPECT_EQ(run.err.str(), c.err) << c.name;
        // Cases leaving calls empty skip the check.
        if (!c.calls.empty()) {
            EXPECT_EQ(p.calls, c.calls) << c.name;
        }
    }
}

// The --all rule reads which flags were typed, so it runs on a parse.
TEST(LakehouseCommands, AllRefusesTypedPaging) {
    // With both paging flags typed the failure names --page, so --page is checked before --size.
    const struct {
        std::vector<std::string_view> argv;
        std::string failure;  // empty: runs
    } cases[] = {
        {{"lakehouse", "list", "--all", "--page", "1"}, "--all cannot be combined with --page"},
        {{"lakehouse", "list", "--all", "--size=5", "--page=2"}, "--all cannot be combined with --page"},
        {{"lakehouse", "list", "--all", "--size=5"}, "--all cannot be combined with --size"},
        {{"lakehouse", "list", "--all"}, ""},
    };
    for (const auto& c : cases) {
        Platform p;
        // A real parse, because the rule needs to know which flags were typed; the empty
        // ParseContext in the run cases has none.
        const ParseContext pc = parse_line(c.argv);
        ASSERT_FALSE(pc.error);
        LeafRun run;
        errs::Status st;
        run.run([&](RuntimeContext& rt) {
            // The record is decoded from the same parse, so --all and the typed values agree with
            // pc.
            st = run_lakehouse_list(rt, p.service, pc, decode<lakehouseListCommand>(kLakehouseListFields, pc));
            return st;
        });
        if (c.failure.empty()) {
            EXPECT_TRUE(st.ok()) << c.argv.back();
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(errs::text(st.error()), c.failure);
        // The refusal carries exit status 2.
        EXPECT_EQ(testing::exit_status(st), 2);
        // The check runs before the service is asked for anything, so not even the Workspace
        // selector is called.
        EXPECT_TRUE(p.calls.empty()) << "no service call before the local checks";
    }
}

}  // namespace lakehouse_commands
}  // namespace
}  // namespace vexamoor::command
