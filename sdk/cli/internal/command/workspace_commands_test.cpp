// The workspace group in two tables: command lines decoded into leaf records,
// and records run against the real Workspace service over recording fakes of
// its platform, git and session resolver (rows, texts, notices, prompts, exit
// statuses and the calls that reached the fakes, in order).
#include "command/workspace_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "adapters/filesystem/locker.h"
#include "adapters/filesystem/os.h"
#include "command/leaf_testing.h"
#include "command/mutation.h"
#include "domains/workspace/fixture_test.h"

namespace vexamoor::command {
namespace {
namespace workspace_commands {

using testing::describe;
using testing::parse_line;
using namespace workspace::fixture;

// ---- argv -> record ----

TEST(WorkspaceCommands, CommandLinesDecodeIntoRecords) {
    // Each describe instantiation prints a decoded record as name=value pairs in field-table
    // order, using - for an absent optional.
    const auto list = &describe<kWorkspaceListFields>;
    const auto create = &describe<kWorkspaceCreateFields>;
    const auto show = &describe<kWorkspaceShowFields>;
    const auto del = &describe<kWorkspaceDeleteFields>;
    // update and settings share one field table, so both spellings are checked against the same
    // record.
    const auto update = &describe<kWorkspaceSettingsFields>;
    const auto link = &describe<kWorkspaceLinkFields>;
    const auto clone = &describe<kWorkspaceCloneFields>;
    const auto status = &describe<kWorkspaceStatusFields>;
    const auto credential = &describe<kWorkspaceGitCredentialFields>;
    // Each case gives the argv from the root, the describer to print with, and the expected text,
    // or "error" for a failed parse.
    const testing::DecodeCase cases[] = {
        {{"workspace", "list"}, list, "all=false page=1 size=50"},
        {{"workspace", "list", "--all", "--size=10"}, list, "all=true page=1 size=10"},
        {{"workspace", "list", "--page", "x"}, list, "error"},
        {{"workspace", "create", "Sales Ops"}, create, R"(display-name="Sales Ops" description="" idempotency-key=-)"},
        {{"workspace", "create", "S", "--description", "d", "--idempotency-key", ""}, create,
         R"(display-name="S" description="d" idempotency-key="")"},
        {{"workspace", "create"}, create, "error"},
        {{"workspace", "show", "finance"}, show, R"(workspace="finance")"},
        {{"workspace", "delete", "finance", "--yes"}, del, R"(workspace="finance" yes=true)"},
        {{"workspace", "update", "finance", "--description", ""}, update,
         R"(workspace="finance" display-name=- description="" icon=-)"},
        {{"workspace", "settings", "finance", "--icon", "rocket", "--display-name", "F"}, update,
         R"(workspace="finance" display-name="F" description=- icon="rocket")"},
        {{"workspace", "link", "finance"}, link, R"(workspace="finance")"},
        {{"workspace", "clone", "finance"}, clone, R"(workspace="finance" directory="" link=true)"},
        {{"workspace", "clone", "finance", "src/fin", "--no-link"}, clone,
         R"(workspace="finance" directory="src/fin" link=false)"},
        {{"workspace", "status"}, status, ""},
        {{"workspace", "status", "extra"}, status, "error"},
        {{"workspace", "git-credential", "get"}, credential, R"(action="get")"},
        {{"--workspace", "finance", "workspace", "git-credential", "store"}, credential, R"(action="store")"},
        {{"workspace", "git-credential"}, credential, "error"},
    };
    // The store case shows that a root flag such as --workspace may come before the group without
    // entering the record.
    testing::expect_decodes(cases);
}

// Every Leaf must have a run function; a null one would otherwise show up only when its command is
// invoked.
TEST(WorkspaceCommands, EveryLeafIsBound) {
    for (const Leaf* l : {&kWorkspaceList, &kWorkspaceCreate, &kWorkspaceShow, &kWorkspaceDelete, &kWorkspaceSettings,
                          &kWorkspaceLink, &kWorkspaceClone, &kWorkspaceStatus, &kWorkspaceDoctor, &kWorkspaceWhoami,
                          &kWorkspaceGitCredential}) {
        // The record name identifies the unbound leaf in the failure message.
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

// The scratch directory clones and links of this program go to (made once,
// emptied before each case).
const std::string& work() {
    // Made once per process and shared by every case, which is why run_cases empties it before
    // each case instead of making a new one.
    static const std::string dir = [] {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable
        // buffer.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vx-workspace-commands-XXXXXX").string();
        // No case can run without a scratch directory, so the process aborts.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        return tmpl;
    }();
    return dir;
}

// A fixture built for each case. The fakes share one calls log, so each expected calls list
// interleaves session, API and git events in the order they happened.
struct Platform {
    // The shared log; each fake appends a short line such as "resolve prof" or "list 1/50".
    std::vector<std::string> calls;
    RecordingAPI api{calls};
    RecordingGit git{calls};
    FakeResolver sessions{calls};
    // A real OS and file locker back the profile store, which lives under work()/config on disk.
    filesystem::OS os;
    filesystem::Locker locker{std::chrono::milliseconds(10)};
    profile::Store store{work() + "/config", &os, &locker, nullptr};
    // The real Workspace service is wired to the fakes, so its lookups, validation and call order
    // are what the cases check.
    workspace::Service svc{&sessions, &api, &git, &store, &os,
                           {workspace::WithCloneDirectoryResolver([](const std::string& p) -> errs::Result<std::string> {
                               // Keeps clone destinations inside the scratch directory: "." maps
                               // to work(), absolute paths stay as they are, and relative ones are
                               // joined, so "src/fin" becomes work()/src/fin.
                               return p == "." ? work() : p[0] == '/' ? p : work() + "/" + p;
                           })}};
};

using RunCase = testing::RunCase<Platform>;

void run_cases(std::span<const RunCase> cases) {
    // The lambda prepares each case's Platform before its run.
    testing::expect_runs<Platform>(cases, [](Platform& p) {
        // Emptying and re-creating the directory keeps one case's clones and link files out of the
        // next.
        std::filesystem::remove_all(work());
        std::filesystem::create_directories(work());
        // Two Workspaces are seeded, and only finance gets a description and 3 members; that is
        // why sales shows 0 members and an empty description in the list output.
        p.api.workspaces = {ws(kID1, "finance", "Finance"), ws(kID2, "sales", "Sales")};
        p.api.workspaces[0].Description = "Money";
        p.api.workspaces[0].Members = 3;
        // The profile name appears in the fakes' log as "resolve prof".
        p.sessions.session.ProfileName = "prof";
    });
}

// Runs a leaf's record decoded from a command line, with the parse.
template <const auto& Fields, class Run>
errs::Status parsed(RuntimeContext& rt, std::vector<std::string_view> argv, Run run) {
    // parse_line runs the real parser. A parse failure becomes the case's status, so expected exit
    // codes cover parser errors too.
    const ParseContext pc = parse_line(std::move(argv));
    if (pc.error) return pc.error;
    // record_of<Fields> is the record type the table describes. Decoding from the parse lets list
    // see which flags were given explicitly.
    return run(rt, pc, decode<record_of<Fields>>(Fields, pc));
}

const std::string kResultNotice = kLegacyResultNotice;
// The fixture's clone URLs, used inside the expected outputs.
const std::string kFinanceURL = clone_url_of("finance");
const std::string kSalesURL = clone_url_of("sales");
const std::string id1 = kID1, id2 = kID2;

TEST(WorkspaceCommands, LifecycleRecordsRunAgainstTheService) {
    // List cases start from a command line, so the paging flags go through the parser and
    // validate_all_options sees them.
    auto list = [](std::vector<std::string_view> argv) {
        return [argv](RuntimeContext& rt, Platform& p) {
            return parsed<kWorkspaceListFields>(
                rt, argv, [&](RuntimeContext& r, const ParseContext& pc, auto cmd) { return run_workspace_list(r, p.svc, pc, cmd); });
        };
    };
    // Column widths follow the longest value in each column.
    const std::string table = "id                                    name     display_name  members  clone_url\n" +
                              id1 + "  finance  Finance       3        " + kFinanceURL + "\n" + id2 +
                              "  sales    Sales         0        " + kSalesURL + "\n";
    // JSON keys come out sorted and include description, although the table omits it.
    const std::string json_list =
        R"([{"clone_url":")" + kFinanceURL + R"(","description":"Money","display_name":"Finance","id":")" + id1 +
        R"(","members":3,"name":"finance"},{"clone_url":")" + kSalesURL +
        R"(","description":"","display_name":"Sales","id":")" + id2 + R"(","members":0,"name":"sales"}])" "\n";
    // A record renders as aligned key/value lines in kRecordKeys order.
    const std::string finance_record = "id            " + id1 +
                                       "\nname          finance\ndisplay_name  Finance\nmembers       3\n"
                                       "description   Money\nclone_url     " + kFinanceURL + "\n";
    // Each create case queues one mutation that returns sales whatever the request. That is why
    // the output shows an empty description even when "Daily" is sent.
    auto create = [](workspaceCreateCommand cmd) {
        return [cmd](RuntimeContext& rt, Platform& p) {
            ports::WorkspaceLifecycleMutation m;
            m.Workspace = ws(kID2, "sales", "Sales");
            p.api.creates = {m};
            return run_workspace_create(rt, p.svc, cmd);
        };
    };
    // The calls show the service's paging. list uses the requested page and size, while --all,
    // show and update list with size 100. Each Workspace found by list also has its repository
    // fetched.
    const RunCase cases[] = {
        {.name = "list table", .run = list({"workspace", "list"}), .out = table,
         .calls = {"resolve prof", "list 1/50", "repo " + id1, "repo " + id2}},
        {.name = "list json", .run = list({"workspace", "list", "--page", "1", "--size", "2"}), .output = "json",
         .out = json_list, .calls = {"resolve prof", "list 1/2", "repo " + id1, "repo " + id2}},
        {.name = "list all", .run = list({"workspace", "list", "--all"}), .output = "yaml",
         .out = "-   clone_url: " + kFinanceURL + "\n    description: Money\n    display_name: Finance\n    id: " + id1 +
                "\n    members: 3\n    name: finance\n-   clone_url: " + kSalesURL +
                "\n    description: \"\"\n    display_name: Sales\n    id: " + id2 + "\n    members: 0\n    name: sales\n",
         .calls = {"resolve prof", "list 1/100", "repo " + id1, "repo " + id2}},
        {.name = "list all with a size", .run = list({"workspace", "list", "--all", "--size", "5"}), .exit = 2},
        {.name = "list nothing",
         .run = [](RuntimeContext& rt, Platform& p) {
             p.api.workspaces.clear();
             // The {} record uses the header defaults, page 1 and size 50, as the list 1/50 call
             // shows.
             return run_workspace_list(rt, p.svc, parse_line({"workspace", "list"}), {});
         },
         .out = "No Workspaces.\n", .calls = {"resolve prof", "list 1/50"}},
        {.name = "list nothing json",
         .run = [](RuntimeContext& rt, Platform& p) {
             p.api.workspaces.clear();
             // Same empty listing, rendered as JSON.
             return run_workspace_list(rt, p.svc, parse_line({"workspace", "list"}), {});
         },
         .output = "json", .out = "[]\n", .calls = {"resolve prof", "list 1/50"}},
        {.name = "create without description or key", .run = create({"Sales", "", std::nullopt}), .output = "json",
         .out = R"({"clone_url":"","description":"","display_name":"Sales","id":")" + id2 +
                R"(","members":0,"name":"sales"})" "\n",
         .calls = {"resolve prof", "create " + std::string("KEY") + " Sales"}},
        {.name = "create with both", .run = create({"Sales", "Daily", "  mine "}), .output = "json",
         .out = R"({"clone_url":"","description":"","display_name":"Sales","id":")" + id2 +
                R"(","members":0,"name":"sales"})" "\n",
         .calls = {"resolve prof", "create mine Sales [Daily]"}},
        {.name = "create with a blank key", .run = create({"Sales", "", " "}), .exit = 2,
         .calls = {"resolve prof"}},
        {.name = "show", .run = [](RuntimeContext& rt, Platform& p) { return run_workspace_show(rt, p.svc, {"Finance"}); },
         .out = finance_record, .calls = {"resolve prof", "list 1/100", "get " + id1, "repo " + id1}},
        {.name = "update with an empty description",
         .run = [](RuntimeContext& rt, Platform& p) {
             // An empty description counts as given, so the update goes through. The rendered
             // record shows - for the empty description and clone URL.
             return run_workspace_settings(rt, p.svc, {"finance", std::nullopt, "", std::nullopt});
         },
         .out = "id            " + id1 +
                "\nname          finance\ndisplay_name  Finance\nmembers       3\ndescription   -\nclone_url     -\n",
         .calls = {"resolve prof", "list 1/100", "update " + id1}},
        {.name = "update nothing",
         .run = [](RuntimeContext& rt, Platform& p) { return run_workspace_settings(rt, p.svc, {"finance", {}, {}, {}}); },
         .exit = 2},
    };
    // The key a create makes when none is given.
    for (auto c : cases) {
        // Each case runs alone with the idempotency key generator fixed to "KEY", so the create
        // without a key logs a predictable call.
        auto run = c.run;
        c.run = [run](RuntimeContext& rt, Platform& p) {
            p.svc.new_idempotency_key = [] { return std::string("KEY"); };
            return run(rt, p);
        };
        // Passing a one-element span lets run_cases apply its setup to just this case.
        run_cases(std::span<const RunCase>(&c, 1));
    }
}

TEST(WorkspaceCommands, DeletionAsksFirst) {
    // Queues the mutation the fake returns on delete. The reference "Finance" is resolved by the
    // service through a listing.
    auto del = [](bool yes) {
        return [yes](RuntimeContext& rt, Platform& p) {
            ports::WorkspaceLifecycleMutation m;
            m.Workspace = ws(kID1, "finance");
            p.api.deletes = {m};
            return run_workspace_delete(rt, p.svc, {"Finance", yes});
        };
    };
    // A delete that goes through makes three calls: resolve, a lookup listing, then the delete by
    // ID.
    const std::vector<std::string> deleted = {"resolve prof", "list 1/100", "delete " + id1};
    // The prompt goes to the error stream. "yes" confirms, "n" ends with exit 1 before the service
    // deletes anything, and no input at all fails with exit 2.
    const RunCase cases[] = {
        {.name = "yes", .run = del(false), .input = "yes\n", .out = "Deleted workspace Finance.\n",
         .err = "Delete workspace Finance? [y/N] ", .calls = deleted},
        {.name = "declined", .run = del(false), .input = "n\n", .exit = 1, .err = "Delete workspace Finance? [y/N] "},
        {.name = "no input", .run = del(false), .no_input = true, .exit = 2},
        {.name = "--yes json legacy", .run = del(true), .output = "json", .out = "Deleted workspace Finance.\n",
         .err = kResultNotice, .calls = deleted},
        {.name = "--yes json v1", .run = del(true), .output = "json", .result_schema = "v1",
         .out = R"({"schema_version":1,"action":"workspace.delete","result":{"workspace_ref":"Finance"}})" "\n",
         .calls = deleted},
    };
    run_cases(cases);
}

// Clones and links operate on real directories in the scratch area, with git faked.
TEST(WorkspaceCommands, CheckoutRecordsRunAgainstTheService) {
    const std::string dest = work() + "/finance";
    // With reused set, a matching link is written into the destination first and the fake's
    // clone_runs is turned off.
    auto clone = [](workspaceCloneCommand cmd, bool reused = false) {
        return [=](RuntimeContext& rt, Platform& p) {
            p.git.clone_runs = !reused;
            // A checkout that already carries the expected link.
            if (reused) (void)p.store.WriteLink(rt.context, work() + "/finance", {kID1, "acme", "T1", "prof", kHost, 2});
            // The session tenant matches the tenant in the written link.
            p.sessions.session.TenantID = "T1";
            return run_workspace_clone(rt, p.svc, cmd);
        };
    };
    // A clone that does not link, or that reuses an existing linked checkout, stops after the
    // clone call.
    const std::vector<std::string> cloned = {"resolve prof", "list 1/100", "repo " + id1, "destination " + dest,
                                             "clone " + kFinanceURL + " " + dest + " " + id1 + " prof"};
    // Linking adds a repository lookup, a remote check of the checkout, the link metadata file and
    // a git exclude entry for the metadata directory.
    std::vector<std::string> cloned_linked = cloned;
    for (const std::string& l : {"repo " + id1, "verify " + dest + " " + kFinanceURL,
                                 "metadata " + dest + " .vexamoor/link.json", "exclude " + dest + " .vexamoor/"}) {
        cloned_linked.push_back(l);
    }
    // link acts on the session's workspace root, here work()/src.
    auto link = [](RuntimeContext& rt, Platform& p) {
        p.sessions.session.WorkspaceRoot = work() + "/src";
        return run_workspace_link(rt, p.svc, {"Finance"});
    };
    const std::vector<std::string> linked = {"resolve prof", "list 1/100", "repo " + id1,
                                             "verify " + work() + "/src " + kFinanceURL,
                                             "metadata " + work() + "/src .vexamoor/link.json",
                                             "exclude " + work() + "/src .vexamoor/"};
    // For clone, v1 and legacy machine output are the same value with no notice; link writes the
    // legacy notice unless v1 is asked for. Outside a checkout, link exits 4 after resolving the
    // session.
    const RunCase cases[] = {
        {.name = "clone and link", .run = clone({"finance", "", true}),
         .out = "Cloned " + kFinanceURL + " into " + dest + " and linked it to Workspace " + id1 + ".\n",
         .calls = cloned_linked},
        {.name = "reuse a linked checkout", .run = clone({"finance", "", true}, true),
         .out = "Existing checkout " + dest + " is linked to Workspace " + id1 + ".\n", .calls = cloned},
        {.name = "clone without link", .run = clone({"finance", "", false}),
         .out = "Checkout " + dest + " is ready for Workspace " + id1 + "; it is not linked.\n", .calls = cloned},
        {.name = "clone json", .run = clone({"finance", "", false}), .output = "json",
         .out = R"({"workspace_id":")" + id1 + R"(","root":")" + dest + R"(","remote_url":")" + kFinanceURL + "\"}\n",
         .calls = cloned},
        {.name = "clone yaml v1, linked and reused", .run = clone({"finance", dest, true}, true), .output = "yaml",
         .result_schema = "v1", .out = "workspace_id: " + id1 + "\nroot: " + dest + "\nremote_url: " + kFinanceURL + "\n",
         .calls = cloned},
        {.name = "link", .run = link, .out = "Linked " + work() + "/src to Workspace Finance.\n", .calls = linked},
        {.name = "link yaml legacy", .run = link, .output = "yaml",
         .out = "Linked " + work() + "/src to Workspace Finance.\n", .err = kResultNotice, .calls = linked},
        {.name = "link json v1", .run = link, .output = "json", .result_schema = "v1",
         .out = R"({"schema_version":1,"action":"workspace.link","result":{"checkout":")" + work() +
                R"(/src","linked":true,"workspace_id":")" + id1 + "\"}}\n",
         .calls = linked},
        {.name = "link outside a checkout",
         .run = [](RuntimeContext& rt, Platform& p) { return run_workspace_link(rt, p.svc, {"finance"}); }, .exit = 4,
         .calls = {"resolve prof"}},
    };
    run_cases(cases);
}

TEST(WorkspaceCommands, StatusAndDoctor) {
    // Puts the session inside a checkout at /src/fin and makes the fake git report a reachable
    // remote, configured helper, main branch and clean tree. linked also adds a link whose tenant
    // matches the session.
    auto inside = [](Platform& p, bool linked) {
        p.sessions.session.WorkspaceRoot = "/src/fin";
        if (linked) p.sessions.session.Link = profile::Link{kID1, "acme", "T1", "prof", kHost, 2};
        p.sessions.session.TenantID = "T1";
        p.git.diagnostics.Remote = "origin";
        p.git.diagnostics.RemoteURL = clone_url_of("finance");
        p.git.diagnostics.RemoteReachable = true;
        p.git.diagnostics.CredentialHelper = p.git.diagnostics.CredentialUseHTTPPath = true;
        p.git.diagnostics.Branch = "main";
        p.git.diagnostics.Clean = true;
    };
    auto status = [&](int where) {  // 0 outside, 1 unlinked, 2 linked
        return [=](RuntimeContext& rt, Platform& p) {
            // Cases outside a checkout leave the session untouched.
            if (where > 0) inside(p, where == 2);
            return run_workspace_status(rt, p.svc, {});
        };
    };
    auto doctor = [&](bool dirty) {
        return [=](RuntimeContext& rt, Platform& p) {
            inside(p, true);
            // Only the tree's cleanliness varies between the doctor cases.
            p.git.diagnostics.Clean = !dirty;
            return run_workspace_doctor(rt, p.svc, {});
        };
    };
    // A linked status and a doctor run make the same three calls.
    const std::vector<std::string> linked_calls = {"resolve prof", "repo " + id1,
                                                   "inspect /src/fin " + kFinanceURL + " main"};
    // v1 JSON outside a checkout is a full answer with null fields and a recovery hint, not an
    // error.
    const std::string outside_v1 =
        R"({"schema_version":1,"profile":"prof","checkout":null,"workspace":null,"linked":false,"recovery":"Change to an existing checkout, or run vexamoor workspace clone <workspace> <directory>.","details":null})"
        "\n";
    // Empty optional fields render as - in the table.
    const std::string status_table =
        "profile                   prof\ntenant                    acme\ntenant_id                 T1\n"
        "workspace_id              " + id1 + "\ncheckout                  /src/fin\nlinked                    yes\n"
        "remote                    origin\nremote_url                " + kFinanceURL +
        "\nremote_reachable          yes\nremote_error              -\ncredential_helper         yes\n"
        "credential_use_http_path  yes\nbranch                    main\nupstream                  -\n"
        "local_head                -\nremote_head               -\nplatform_head             -\nclean                     yes\n";
    // The shared checks in report order. The final checkout row is added per case, since only it
    // changes with a dirty tree.
    const std::string checks =
        "check              status  detail\n"
        "profile            ok      using profile prof\n"
        "tenant             ok      Tenant T1\n"
        "binding            ok      linked to Workspace " + id1 + "\n"
        "remote             ok      origin -> " + kFinanceURL + "\n"
        "credential_helper  ok      host-scoped VexaMoor helper and HTTP path matching are configured\n"
        "reachability       ok      remote default branch is empty\n"
        "revision           ok      Git remote and platform report the same default-branch revision\n";
    // Outside a checkout, only v1 machine output succeeds. Legacy JSON prints the notice and then
    // exits 4, and a v1 table for an unlinked checkout also exits 4.
    const RunCase cases[] = {
        {.name = "v1 json outside", .run = status(0), .output = "json", .result_schema = "v1", .out = outside_v1,
         .calls = {"resolve prof"}},
        {.name = "legacy json outside", .run = status(0), .output = "json", .exit = 4, .err = kResultNotice,
         .calls = {"resolve prof"}},
        {.name = "v1 table unlinked", .run = status(1), .result_schema = "v1", .exit = 4, .calls = {"resolve prof"}},
        {.name = "table linked", .run = status(2), .out = status_table, .calls = linked_calls},
        {.name = "doctor healthy", .run = doctor(false),
         .out = checks + "checkout           ok      working tree is clean\n", .calls = linked_calls},
        {.name = "doctor dirty", .run = doctor(true), .exit = 1,
         .out = checks + "checkout           error   working tree has changes\n", .calls = linked_calls},
        {.name = "doctor outside", .run = [](RuntimeContext& rt, Platform& p) { return run_workspace_doctor(rt, p.svc, {}); },
         .exit = 4, .calls = {"resolve prof"}},
    };
    // A dirty tree still prints every row and only turns the exit status to 1.
    run_cases(cases);
}

TEST(WorkspaceCommands, GitCredentialWritesOnlyGitsAnswer) {
    auto credential = [](std::string action) {
        return [action](RuntimeContext& rt, Platform& p) {
            // Every case runs with the same session git origin under the fixture host.
            p.sessions.session.GitOrigin = std::string(kHost) + "/git/";
            return run_workspace_git_credential(rt, &p.svc, {action});
        };
    };
    // The request names the sales repository, which the root Workspace finance does not match.
    const std::string req = "protocol=https\nhost=h.example\npath=git/acme/sales.git\ncapability[]=authtype\n\n";
    // capability and store answer with no service call, and capability ignores its input. A
    // refused or empty get writes quit=1 and exits 3; the empty case stops after resolving the
    // session.
    const RunCase cases[] = {
        {.name = "capability", .run = credential("capability"), .input = "ignored", .out = "version 0\ncapability authtype\n"},
        {.name = "store", .run = credential("store"), .input = req},
        // The root --workspace ("finance") must name the repository's Workspace.
        {.name = "get another Workspace", .run = credential("get"), .input = req, .exit = 3, .out = "quit=1\n",
         .calls = {"resolve prof", "list 1/100", "list 1/100"}},
        {.name = "get", .run = credential("get"), .input = "protocol=https\nhost=h.example\npath=git/acme/finance.git\ncapability[]=authtype\n",
         .out = "capability[]=authtype\nauthtype=Basic\ncredential=eC7qF8Egx8KqoO9cHK85Q7h7XN8tlsQcTZ72g8relk==\nephemeral=1\n",
         .calls = {"resolve prof", "list 1/100", "list 1/100", "mint " + id1}},
        {.name = "empty", .run = credential("get"), .exit = 3, .out = "quit=1\n", .calls = {"resolve prof"}},
    };
    run_cases(cases);
}

}  // namespace workspace_commands
}  // namespace
}  // namespace vexamoor::command
