// The membership, role and user groups in two tables each: command lines
// decoded into leaf records, and records run against the real services over
// recording fakes of their platform APIs (prompts, notices, mutations and
// the calls that reached the platform).
#include "command/member_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/leaf_testing.h"
#include "command/mutation.h"
#include "command/role_commands.h"
#include "command/user_commands.h"
#include "domains/member/member.h"
#include "domains/member/member_testing.h"
#include "domains/role/role.h"
#include "domains/role/role_testing.h"
#include "domains/user/user.h"
#include "domains/user/user_testing.h"
#include "domains/workspace/workspace_testing.h"
#include "redact/redact.h"

namespace vexamoor::command {
namespace {
namespace member_commands {

using testing::describe;
using testing::LeafRun;
using testing::parse_line;
using user::testing::uid;

// The workspace id the recording fakes answer with. The expected calls show that selecting
// "finance" or "marketing" both lead to "members of" this id. The typed name still appears in
// prompts, texts and v1 results.
const std::string kWs = workspace::testing::kWorkspaceID;

// ---- argv -> record ----

TEST(AdministrationCommands, CommandLinesDecodeIntoRecords) {
    // Each pointer renders one leaf's decoded record as text: strings are quoted, booleans and
    // integers are bare, and an unset optional such as role shows as "-". The workspace member
    // list record has no fields, hence its empty expectation.
    const auto ws_list = &describe<kWorkspaceMemberListFields>;
    const auto ws_add = &describe<kWorkspaceMemberAddFields>;
    const auto ws_remove = &describe<kWorkspaceMemberRemoveFields>;
    const auto ws_promote = &describe<kWorkspaceMemberPromoteFields>;
    const auto list = &describe<kMemberListFields>;
    const auto add = &describe<kMemberAddFields>;
    const auto remove = &describe<kMemberRemoveFields>;
    const auto transfer = &describe<kMemberTransferOwnerFields>;
    const auto roles = &describe<kRoleListFields>;
    const auto assign = &describe<kRoleAssignFields>;
    const auto revoke = &describe<kRoleRevokeFields>;
    const auto users = &describe<kUserListFields>;
    const auto invite = &describe<kUserInviteFields>;
    const auto deactivate = &describe<kUserRemoveFields>;
    // Rows expecting "error" must not decode: "admin" is not an allowed --role for workspace
    // member add, "member list" lacks its workspace, and "user deactivate" needs a UUID rather
    // than an e-mail. The rows also pin defaults: access-level "member", role "member" for the
    // retired add, page 1 and size 50 for lists, and empty invite fields.
    const testing::DecodeCase cases[] = {
        {{"workspace", "member", "list"}, ws_list, ""},
        {{"workspace", "member", "add", "ada@example.com"}, ws_add,
         R"(user="ada@example.com" access-level="member" role=-)"},
        {{"workspace", "member", "add", "ada", "--role", "owner", "--access-level=viewer"}, ws_add,
         R"(user="ada" access-level="viewer" role="owner")"},
        {{"workspace", "member", "add", "ada", "--role", "admin"}, ws_add, "error"},
        {{"workspace", "member", "remove", "ada", "--yes"}, ws_remove, R"(user="ada" yes=true)"},
        {{"workspace", "member", "promote", "ada"}, ws_promote, R"(user="ada" yes=false)"},
        {{"member", "list", "finance"}, list, R"(workspace="finance")"},
        {{"member", "list"}, list, "error"},
        {{"member", "add", "finance", "ada"}, add, R"(workspace="finance" user="ada" role="member")"},
        {{"member", "add", "finance", "ada", "--role=viewer"}, add, R"(workspace="finance" user="ada" role="viewer")"},
        {{"member", "remove", "finance", "ada"}, remove, R"(workspace="finance" user="ada" yes=false)"},
        {{"member", "transfer-owner", "finance", "ada", "--yes"}, transfer,
         R"(workspace="finance" user="ada" yes=true)"},
        {{"role", "list"}, roles, "all=false page=1 size=50"},
        {{"role", "list", "--all"}, roles, "all=true page=1 size=50"},
        {{"role", "assign", "admin", "ada"}, assign, R"(role="admin" user="ada")"},
        {{"role", "revoke", "admin", "ada", "--yes"}, revoke, R"(role="admin" user="ada" yes=true)"},
        {{"user", "list", "--search", "ada", "--size", "100"}, users, R"(all=false search="ada" page=1 size=100)"},
        {{"user", "invite", "ada@example.com"}, invite,
         R"(email="ada@example.com" password="" first-name="" last-name="")"},
        {{"user", "invite", "ada@example.com", "--password", "pw", "--first-name", "Ada"}, invite,
         R"(email="ada@example.com" password="pw" first-name="Ada" last-name="")"},
        // The user id is kept in its canonical form, by either spelling.
        {{"user", "deactivate", "{0E000000-0000-4000-8000-000000000001}"}, deactivate,
         R"(user-id="0e000000-0000-4000-8000-000000000001" yes=false)"},
        {{"user", "remove", "0E000000-0000-4000-8000-000000000001", "--yes"}, deactivate,
         R"(user-id="0e000000-0000-4000-8000-000000000001" yes=true)"},
        {{"user", "deactivate", "ada@example.com"}, deactivate, "error"},
    };
    testing::expect_decodes(cases);
}

TEST(AdministrationCommands, EveryLeafIsBound) {
    // The fourteen leaves covered by the decode table; a leaf that is not listed here is not
    // checked.
    for (const Leaf* l : {&kWorkspaceMemberList, &kWorkspaceMemberAdd, &kWorkspaceMemberRemove,
                          &kWorkspaceMemberPromote, &kMemberList, &kMemberAdd, &kMemberRemove, &kMemberTransferOwner,
                          &kRoleList, &kRoleAssign, &kRoleRevoke, &kUserList, &kUserInvite, &kUserRemove}) {
        // The record name streamed on failure tells which leaf has no run function.
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

// ---- record -> run ----

struct Platform {
    // One log shared by every fake. Each fake is built with a reference to it, so the expected
    // calls read as one ordered sequence across the member, role and user APIs. Members initialise
    // in declaration order, so calls comes first, then the fakes, then the services that point at
    // them.
    std::vector<std::string> calls;
    workspace::testing::RecordingSelector selector{calls};
    workspace::testing::RecordingResolver sessions{calls};
    member::testing::RecordingAPI member_api{calls};
    role::testing::RecordingAPI role_api{calls};
    user::testing::RecordingAPI user_api{calls};
    // Handed to user::Service; the redaction test checks that an asked password lands here.
    redact::Registry secrets;
    // The member service goes through the selector, which logs "select <name>". The role and user
    // services go through the session resolver, which logs "resolve prof" before their first API
    // call.
    member::Service members{&selector, &member_api};
    role::Service roles{&sessions, &role_api};
    user::Service users{&sessions, &user_api, &secrets};
};

using RunCase = testing::RunCase<Platform>;

// Runs the cases with fakes seeded by the lambda: one user found by search, a two-member workspace
// and two roles.
void run_cases(std::span<const RunCase> cases) {
    testing::expect_runs<Platform>(cases, [](Platform& p) {
        // The search result for ada, carried as uid(2). Cases that name ada by e-mail expect the
        // search call first and then act on uid(2).
        p.member_api.found = {{uid(2), "ada@example.com", "Ada", "", true, true}};
        // uid(2) has no first or last name, so the table prints "-" and JSON prints null for its
        // name. uid(1) joins its two names into "Olive Owner".
        p.member_api.members = {{uid(1), kWs, "owner@example.com", "Olive", "Owner", "owner"},
                                {uid(2), kWs, "ada@example.com", "", "", "viewer"}};
        // Role names resolve to these ids, without regard to case, as the "ADMIN" assign case
        // shows. "analyst" has an empty description, printed as "-" or null.
        p.role_api.roles = {{"7a000000-0000-4000-8000-000000000001", "admin", "Everything"},
                            {"7a000000-0000-4000-8000-000000000002", "analyst", ""}};
        p.user_api.total = 2;
    });
}

// Runs a leaf's record decoded from a command line, with the parse.
template <const auto& Fields, class Run>
errs::Status parsed(RuntimeContext& rt, std::vector<std::string_view> argv, Run run) {
    // The argv becomes a ParseContext first, so the run can see which flags were typed. A parse
    // failure is returned as it is, without calling run.
    const ParseContext pc = parse_line(std::move(argv));
    if (pc.error) return pc.error;
    // The record is decoded from the same parse, so the record and the context always agree.
    return run(rt, pc, decode<record_of<Fields>>(Fields, pc));
}

// The standard-error text expected whenever --role is typed on workspace member add, whether or
// not it agrees with --access-level.
const std::string kRoleNotice =
    "Deprecated spelling --role; use --access-level. Legacy remains available for two subsequent stable releases "
    "and at least 30 days; removal requires an announced breaking release.\n";
// The notice WriteMutation emits for a machine format under the legacy schema.
const std::string kResultNotice = kLegacyResultNotice;

TEST(AdministrationCommands, MembershipRecordsRunAgainstTheService) {
    // The lookup the member service makes when a user is given by e-mail; cases that pass uid(n)
    // expect no such call.
    const std::string search = "users search=ada@example.com page=1 size=50";
    // Builds a case runner from a command line. argv is captured by value so each case keeps its
    // own words, and decoding goes through parsed so run_workspace_member_add sees where --role
    // and --access-level came from.
    auto ws_add = [](std::vector<std::string_view> argv) {
        return [argv](RuntimeContext& rt, Platform& p) {
            return parsed<kWorkspaceMemberAddFields>(rt, argv, [&](RuntimeContext& r, const ParseContext& pc, auto cmd) {
                return run_workspace_member_add(r, p.members, pc, cmd);
            });
        };
    };
    // Exit 1 marks a declined or unanswered confirmation. Exit 2 marks a usage failure, such as
    // --role disagreeing with --access-level or --no-input without --yes. Failing cases list no
    // calls, so nothing may reach the platform, not even the workspace selection.
    const RunCase cases[] = {
        {.name = "list",
         .run = [](RuntimeContext& rt, Platform& p) { return run_workspace_member_list(rt, p.members, {}); },
         .out = "user_id                               email              name         role\n" + uid(1) +
                "  owner@example.com  Olive Owner  owner\n" + uid(2) + "  ada@example.com    -            viewer\n",
         .calls = {"select finance", "members of " + kWs}},
        {.name = "the retired list names its Workspace",
         .run = [](RuntimeContext& rt, Platform& p) { return run_member_list(rt, p.members, {"marketing"}); },
         .output = "json",
         .out = R"([{"email":"owner@example.com","name":"Olive Owner","role":"owner","user_id":")" + uid(1) +
                R"("},{"email":"ada@example.com","name":null,"role":"viewer","user_id":")" + uid(2) + R"("}])" "\n",
         .calls = {"select marketing", "members of " + kWs}},
        {.name = "--role alone, with its notice",
         .run = ws_add({"workspace", "member", "add", "ada@example.com", "--role", "owner"}),
         .out = "user_id  " + uid(2) + "\nemail    someone@example.com\nname     Ada\nrole     owner\n",
         .err = kRoleNotice,
         .calls = {"select finance", search, "add " + uid(2) + " to " + kWs + " as owner"}},
        {.name = "--role agreeing with a typed --access-level",
         .run = ws_add({"workspace", "member", "add", "ada@example.com", "--access-level", "owner", "--role", "owner"}),
         .output = "yaml",
         .out = "email: someone@example.com\nname: Ada\nrole: owner\nuser_id: " + uid(2) + "\n",
         .err = kRoleNotice,
         .calls = {"select finance", search, "add " + uid(2) + " to " + kWs + " as owner"}},
        {.name = "--role against a typed --access-level",
         .run = ws_add({"workspace", "member", "add", "ada@example.com", "--access-level", "viewer", "--role", "owner"}),
         .exit = 2},
        {.name = "--role against the default",
         .run = ws_add({"workspace", "member", "add", "ada@example.com", "--access-level", "member", "--role", "viewer"}),
         .exit = 2},
        {.name = "the retired add",
         .run = [](RuntimeContext& rt, Platform& p) {
             // The user is already an id, so no search precedes the add.
             return run_member_add(rt, p.members, {"marketing", uid(3), "viewer"});
         },
         .output = "json",
         .out = R"({"email":"someone@example.com","name":"Ada","role":"viewer","user_id":")" + uid(3) + R"("})" "\n",
         .calls = {"select marketing", "add " + uid(3) + " to " + kWs + " as viewer"}},
        {.name = "remove declined with an empty line",
         .run = [](RuntimeContext& rt, Platform& p) {
             // An empty answer counts as no: exit 1 after the prompt, with no call made.
             return run_member_remove(rt, p.members, {"marketing", "ada@example.com", false});
         },
         .input = "\n",
         .exit = 1,
         .err = "Remove ada@example.com from workspace marketing? [y/N] "},
        {.name = "remove under --no-input",
         .run = [](RuntimeContext& rt, Platform& p) {
             // With yes=false under --no-input the command cannot ask, so the remove fails with
             // exit 2 and writes no prompt.
             return run_workspace_member_remove(rt, p.members, {"ada@example.com", false});
         },
         .no_input = true,
         .exit = 2},
        {.name = "remove confirmed",
         .run = [](RuntimeContext& rt, Platform& p) {
             // "yes" confirms. The prompt names the typed workspace, while the calls act on the
             // selected id after the e-mail search resolves ada.
             return run_workspace_member_remove(rt, p.members, {"ada@example.com", false});
         },
         .input = "yes\n",
         .out = "Removed ada@example.com from workspace finance.\n",
         .err = "Remove ada@example.com from workspace finance? [y/N] ",
         .calls = {"select finance", search, "remove " + uid(2) + " from " + kWs}},
        {.name = "remove as json: the notice, then the text",
         .run = [](RuntimeContext& rt, Platform& p) {
             // yes=true skips the prompt. Under JSON without a result schema, the plain text still
             // goes to standard output and the deprecation notice to standard error.
             return run_member_remove(rt, p.members, {"marketing", uid(2), true});
         },
         .output = "json",
         .out = "Removed " + uid(2) + " from workspace marketing.\n",
         .err = kResultNotice,
         .calls = {"select marketing", "remove " + uid(2) + " from " + kWs}},
        {.name = "remove under v1",
         .run = [](RuntimeContext& rt, Platform& p) {
             // The same removal under --result-schema v1 gives a typed document instead of text
             // and no notice; workspace_ref keeps the typed name.
             return run_member_remove(rt, p.members, {"marketing", uid(2), true});
         },
         .output = "json",
         .result_schema = "v1",
         .out = R"({"schema_version":1,"action":"member.remove","result":{"user_ref":")" + uid(2) +
                R"(","workspace_ref":"marketing"}})" "\n",
         .calls = {"select marketing", "remove " + uid(2) + " from " + kWs}},
        {.name = "promote confirmed",
         .run = [](RuntimeContext& rt, Platform& p) {
             // An id needs no search; promotion is an update of the member's role to owner,
             // confirmed by "y".
             return run_workspace_member_promote(rt, p.members, {uid(2), false});
         },
         .input = "y\n",
         .out = "user_id  " + uid(2) + "\nemail    someone@example.com\nname     Ada\nrole     owner\n",
         .err = "Promote " + uid(2) + " to owner of workspace finance? [y/N] ",
         .calls = {"select finance", "update " + uid(2) + " in " + kWs + " to owner"}},
        {.name = "transfer-owner declined",
         .run = [](RuntimeContext& rt, Platform& p) {
             // transfer-owner asks with the promote wording and leaves the user as typed. "nope"
             // declines, giving exit 1 and no calls.
             return run_member_transfer_owner(rt, p.members, {"marketing", "ada", false});
         },
         .input = "nope\n",
         .exit = 1,
         .err = "Promote ada to owner of workspace marketing? [y/N] "},
    };
    run_cases(cases);
}

TEST(AdministrationCommands, RoleAndUserRecordsRunAgainstTheServices) {
    // Id of the seeded "admin" role. Assign and revoke first resolve the name through a role page
    // of size 100, then act on this id.
    const std::string role_id = "7a000000-0000-4000-8000-000000000001";
    // --all lists from page 1 with size 100, and typing --page or --size beside it is a usage
    // failure. Role and user targets must be UUIDs. Invite needs a password that is either typed
    // or asked twice with matching answers.
    const RunCase cases[] = {
        {.name = "roles",
         .run = [](RuntimeContext& rt, Platform& p) { return run_role_list(rt, p.roles, {}, {false, 1, 50}); },
         .out = "id                                    name     description\n"
                "7a000000-0000-4000-8000-000000000001  admin    Everything\n"
                "7a000000-0000-4000-8000-000000000002  analyst  -\n",
         .calls = {"resolve prof", "roles page=1 size=50"}},
        {.name = "every role page",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Goes through parsed so run_role_list can tell a typed --page from its default.
             return parsed<kRoleListFields>(rt, {"role", "list", "--all"}, [&](RuntimeContext& r, auto& pc, auto cmd) {
                 return run_role_list(r, p.roles, pc, cmd);
             });
         },
         .output = "json",
         .out = R"([{"description":"Everything","id":"7a000000-0000-4000-8000-000000000001","name":"admin"},)"
                R"({"description":null,"id":"7a000000-0000-4000-8000-000000000002","name":"analyst"}])" "\n",
         .calls = {"resolve prof", "roles page=1 size=100"}},
        {.name = "--all with a typed --page",
         .run = [](RuntimeContext& rt, Platform& p) {
             // --page 1 equals the default, yet the exit is 2: the conflict comes from the flag
             // being typed, not from its value.
             return parsed<kRoleListFields>(rt, {"role", "list", "--all", "--page", "1"},
                                            [&](RuntimeContext& r, auto& pc, auto cmd) {
                                                return run_role_list(r, p.roles, pc, cmd);
                                            });
         },
         .exit = 2},
        {.name = "assign",
         .run = [](RuntimeContext& rt, Platform& p) { return run_role_assign(rt, p.roles, {"ADMIN", uid(4)}); },
         .output = "json",
         .out = R"({"email":"ada@example.com","first_name":null,"id":")" + uid(4) +
                R"(","is_active":true,"last_name":"Lovelace"})" "\n",
         .calls = {"resolve prof", "roles page=1 size=100", "assign " + role_id + " to " + uid(4)}},
        {.name = "assign by e-mail",
         .run = [](RuntimeContext& rt, Platform& p) { return run_role_assign(rt, p.roles, {"admin", "ada@x.io"}); },
         .exit = 2},
        {.name = "revoke confirmed, as v1 yaml",
         .run = [](RuntimeContext& rt, Platform& p) { return run_role_revoke(rt, p.roles, {"admin", uid(4), false}); },
         .output = "yaml",
         .result_schema = "v1",
         .input = "y\n",
         .out = "schema_version: 1\naction: role.revoke\nresult:\n    role_ref: admin\n    user_ref: " + uid(4) + "\n",
         .err = "Remove user " + uid(4) + " from role admin? [y/N] ",
         .calls = {"resolve prof", "roles page=1 size=100", "revoke " + role_id + " from " + uid(4)}},
        {.name = "revoke with --yes",
         .run = [](RuntimeContext& rt, Platform& p) { return run_role_revoke(rt, p.roles, {"admin", uid(4), true}); },
         .out = "Removed user " + uid(4) + " from role admin.\n",
         .calls = {"resolve prof", "roles page=1 size=100", "revoke " + role_id + " from " + uid(4)}},
        {.name = "users",
         .run = [](RuntimeContext& rt, Platform& p) { return run_user_list(rt, p.users, {}, {false, "u", 1, 50}); },
         .out = "id                                    email           name  active  verified\n" + uid(1) +
                "  u1@example.com  Odd   yes     no\n" + uid(2) + "  u2@example.com  -     yes     no\n",
         .calls = {"resolve prof", "users search=u page=1 size=50"}},
        {.name = "--all with a typed --size",
         .run = [](RuntimeContext& rt, Platform& p) {
             // The same rule for user list: --size 100 is typed beside --all, so the exit is 2
             // although 100 is the size --all itself uses.
             return parsed<kUserListFields>(rt, {"user", "list", "--all", "--size", "100"},
                                            [&](RuntimeContext& r, auto& pc, auto cmd) {
                                                return run_user_list(r, p.users, pc, cmd);
                                            });
         },
         .exit = 2},
        {.name = "invite with a typed password never prompts",
         .run = [](RuntimeContext& rt, Platform& p) {
             // A typed password goes straight to create, so --no-input does not block it.
             return run_user_invite(rt, p.users, {"ada@example.com", "pw-typed", "Ada", ""});
         },
         .no_input = true,
         .out = "id        " + uid(1) + "\nemail     ada@example.com\nname      Ada\nactive    yes\nverified  no\n",
         .calls = {"resolve prof", "create [ada@example.com][pw-typed][Ada][] as tok"}},
        {.name = "invite asks twice through a pipe",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Both prompts go to standard error with no line break between them; the answers
             // match, so the asked password is sent.
             return run_user_invite(rt, p.users, {"ada@example.com", "", "", ""});
         },
         .output = "json",
         .input = "pw-asked\npw-asked\n",
         .out = R"({"active":true,"email":"ada@example.com","id":")" + uid(1) + R"(","name":null,"verified":false})" "\n",
         .err = "Initial password: Confirm initial password: ",
         .calls = {"resolve prof", "create [ada@example.com][pw-asked][][] as tok"}},
        {.name = "invite with two different answers",
         .run = [](RuntimeContext& rt, Platform& p) {
             // Different answers fail with exit 2 after both prompts and before any platform call,
             // including the session resolve.
             return run_user_invite(rt, p.users, {"ada@example.com", "", "", ""});
         },
         .input = "one\ntwo\n",
         .exit = 2,
         .err = "Initial password: Confirm initial password: "},
        {.name = "invite under --no-input without a password",
         .run = [](RuntimeContext& rt, Platform& p) {
             // With no typed password and --no-input, the password cannot be asked, so the exit is
             // 2.
             return run_user_invite(rt, p.users, {"ada@example.com", "", "", ""});
         },
         .no_input = true,
         .exit = 2},
        {.name = "deactivate asks with the canonical id",
         .run = [](RuntimeContext& rt, Platform& p) { return run_user_remove(rt, p.users, {uid(7), false}); },
         .input = "Y\n",
         .out = "Deactivated user " + uid(7) + ".\n",
         .err = "Deactivate user " + uid(7) + "? [y/N] ",
         .calls = {"resolve prof", "deactivate " + uid(7)}},
        {.name = "deactivate at the end of input",
         .run = [](RuntimeContext& rt, Platform& p) { return run_user_remove(rt, p.users, {uid(7), false}); },
         .exit = 1,
         .err = "Deactivate user " + uid(7) + "? [y/N] "},
    };
    run_cases(cases);
}

// The asked password joins the secrets that failure texts redact.
TEST(AdministrationCommands, AnAskedPasswordIsHeldForRedaction) {
    // A fresh Platform; the piped input answers both password prompts.
    Platform p;
    LeafRun run;
    run.input = "s3cret-asked\ns3cret-asked\n";
    EXPECT_EQ(run.run([&](RuntimeContext& rt) { return run_user_invite(rt, p.users, {"a@example.com", "", "", ""}); }),
              0);
    // Exactly the asked value is registered, once, although it was read twice.
    EXPECT_EQ(p.secrets.Values(), std::vector<std::string>{"s3cret-asked"});
}

}  // namespace member_commands
}  // namespace
}  // namespace vexamoor::command
