// End-to-end runs of the administration commands (Workspace members and
// their retired spellings, roles, users, billing and problem reports): the
// built executable against the standalone fake platform with an environment
// token, every leaf in table, JSON and YAML. The invite password is typed,
// piped and entered on a pseudo-terminal, and never shows in any output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {
namespace {

// Tenant the suite runs under; it reaches the fixture only through AdminSeed::kTenant.
constexpr const char* kAdminTenant = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6";
// The same value is written into admin_seed's "tokens" list, which is what makes the fake platform
// accept it. Changing one without the other breaks every authenticated run.
constexpr const char* kAdminToken = "vxe2e-admin-token";

// Two seeded workspaces. The member tests reach finance both by its name and by this id, and reach
// marketing by name.
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kMarketing = "f1a2b3c4-0000-4000-8000-000000000002";

// The fake's seeded owner and its fixed roles.
constexpr const char* kOwner = "0f1e2d3c-4b5a-4968-8776-655443322110";
// Id of the fixed "admin" role. RolesInEveryFormat shows it on the admin row, and
// RolesAreAssignedAndRevoked assigns by it so the id form is tested as well as names.
constexpr const char* kAdmin = "7a000000-0000-4000-8000-000000000001";

// Builds the seed JSON by plain concatenation: a one-element "tokens" array and two workspace
// objects with id, name and display_name. The constants are spliced in unescaped, so they must
// hold no quote or backslash or the document stops being valid JSON.
std::string admin_seed() {
    return R"({"tokens":[")" + std::string(kAdminToken) + R"("],"workspaces":[{"id":")" + kFinance +
           R"(","name":"finance","display_name":"Finance"},{"id":")" + kMarketing +
           R"(","name":"marketing","display_name":"Marketing"}]})";
}

// Static members that PlatformSuite<AdminSeed> is instantiated with: the token, the tenant and the
// seed document, all taken from the constants above.
struct AdminSeed {
    static constexpr const char* kToken = kAdminToken;
    static constexpr const char* kTenant = kAdminTenant;
    static std::string seed() { return admin_seed(); }
};

// Fixture shared by every test below. It adds only the invite helper, because several tests need a
// fresh user id before they can run.
class AdministrationE2E : public PlatformSuite<AdminSeed> {
protected:
    // Invites a user with a typed password; returns its id.
    std::string invite(const std::string& email, const std::string& first = "", const std::string& last = "") const {
        // The password is passed on the command line so no prompt appears. Empty first or last
        // names are still sent as empty flag values. JSON output is asked for so the id can be
        // located by its key.
        const Outcome o = vx({"user", "invite", email, "--password", "Pa55-word!", "--first-name", first,
                              "--last-name", last, "-o", "json"});
        // Finds the first `"id":"`. The +6 skips exactly those six characters, and 36 is the
        // length of a hyphenated UUID. A missing key yields an empty string, which the callers'
        // size-36 assertions turn into a failure.
        const size_t at = o.out.find(R"("id":")");
        // EXPECT rather than ASSERT, because an ASSERT cannot return a value from this function.
        // The failure is recorded with stderr, and the caller's size check stops the test.
        EXPECT_EQ(o.status, 0) << o.err;
        return at == std::string::npos ? std::string() : o.out.substr(at + 6, 36);
    }
};

// ---- Workspace members ----

TEST_F(AdministrationE2E, MembersInEveryFormat) {
    // Each add() returns a reference to an outcome that run() fills in. Those references must only
    // be read after b.run().
    Batch b = batch();
    auto& table = b.add({"workspace", "member", "list", "--workspace", "finance"});
    // Global flags placed before the command, and the workspace given by id instead of name. Both
    // must print the same single member as the named form.
    auto& json = b.add({"--workspace", kFinance, "-o", "json", "workspace", "member", "list"});
    auto& yaml = b.add({"workspace", "member", "list", "--workspace", "finance", "-o", "yaml"});
    // The retired spelling takes the workspace positionally. It prints the same table, and only
    // stderr gains the deprecation notice.
    auto& retired = b.add({"member", "list", "finance"});
    // With no workspace at all the command is a usage error with exit status 2 and prints nothing
    // on stdout.
    auto& none = b.add({"workspace", "member", "list"});
    b.run();
    // The id column is the 36-character id plus a two-space gap, and the header is padded to the
    // same width. The other columns are sized to their single value.
    const std::string owner_table =
        "user_id                               email              name         role\n" + std::string(kOwner) +
        "  owner@example.com  Olive Owner  owner\n";
    EXPECT_OUTCOME(table, 0, owner_table, "");
    // JSON keys come out alphabetically (email, name, role, user_id), not in table column order.
    // The YAML below uses the same key order.
    EXPECT_OUTCOME(json, 0,
                   R"([{"email":"owner@example.com","name":"Olive Owner","role":"owner","user_id":")" +
                       std::string(kOwner) + R"("}])" "\n",
                   "");
    // YAML sequence items begin with "-   ", and their following keys are indented four spaces to
    // line up with the first key.
    EXPECT_OUTCOME(yaml, 0,
                   "-   email: owner@example.com\n    name: Olive Owner\n    role: owner\n    user_id: " +
                       std::string(kOwner) + "\n",
                   "");
    EXPECT_OUTCOME(retired, 0, owner_table, deprecated_spelling("member list", "workspace member list --workspace WORKSPACE"));
    // Exit status 2 marks local usage errors throughout this file, 4 marks a lookup that found
    // nothing, and 1 marks a declined confirmation.
    EXPECT_OUTCOME(none, 2, "", legacy_failure("workspace member list: --workspace is required"));
}

TEST_F(AdministrationE2E, MembersAreAddedPromotedAndRemoved) {
    // First and last names are given so the record shows a full name. The 36-character check
    // guards every later use of the id.
    const std::string mia = invite("mia@example.com", "Mia", "Member");
    ASSERT_EQ(mia.size(), 36u);
    // A key-value record whose role value is left open, so each expectation appends the role it
    // expects to see.
    const std::string mia_record = "user_id  " + mia + "\nemail    mia@example.com\nname     Mia Member\nrole     ";

    // The deprecated --role, alone and against a typed --access-level.
    Batch refused = batch();
    // --role together with --access-level is refused as a usage error before any user is looked
    // up.
    auto& conflict = refused.add({"workspace", "member", "add", "mia@example.com", "--workspace", "marketing",
                                  "--access-level", "member", "--role", "viewer"});
    // An e-mail that matches no user gives status 4 with the lookup message, not a usage error.
    auto& nobody = refused.add({"workspace", "member", "add", "nobody@example.com", "--workspace", "marketing"});
    // The retired form with --role admin is refused. Only the status is pinned here, not the
    // message.
    auto& bad_level = refused.add({"member", "add", "marketing", "mia@example.com", "--role", "admin"});
    refused.run();
    EXPECT_OUTCOME(conflict, 2, "", legacy_failure("workspace member add: --role conflicts with --access-level"));
    EXPECT_OUTCOME(nobody, 4, "", legacy_failure(R"(no user found matching "nobody@example.com")"));
    EXPECT_EQ(bad_level.status, 2);

    // The e-mail is typed in upper case yet matches the lower-case user. The deprecated --role
    // still works, and the notice names --access-level as its replacement.
    EXPECT_OUTCOME(vx({"workspace", "member", "add", "MIA@example.com", "--workspace", "marketing", "--role", "viewer"}),
                   0, mia_record + "viewer\n", deprecated_spelling("--role", "--access-level"));
    // --yes skips the confirmation, so stderr stays empty. The JSON record shows the member as
    // owner.
    EXPECT_OUTCOME(vx({"--workspace", "marketing", "-o", "json", "workspace", "member", "promote", "mia@example.com",
                       "--yes"}),
                   0,
                   R"({"email":"mia@example.com","name":"Mia Member","role":"owner","user_id":")" + mia + R"("})" "\n",
                   "");

    // A declined or refused confirmation removes nothing.
    Batch asked = batch();
    // An empty answer takes the [y/N] default of no. The result is status 1, nothing on stdout,
    // and the prompt is left on stderr after the notice.
    auto& declined = asked.add({"member", "remove", "marketing", "mia@example.com"}, "\n");
    // --no-input without --yes refuses with status 2 instead of prompting or assuming an answer.
    auto& no_input = asked.add({"--no-input", "workspace", "member", "remove", "mia@example.com", "--workspace",
                                "marketing"});
    // The user is given by id here, and the prompt in the expectation repeats the id. The later
    // run given the e-mail prompts with the e-mail, so the prompt echoes the reference as typed.
    auto& promote_declined = asked.add({"member", "transfer-owner", "marketing", mia}, "no\n");
    asked.run();
    const std::string remove_notice =
        deprecated_spelling("member remove", "workspace member remove USER --workspace WORKSPACE");
    EXPECT_OUTCOME(declined, 1, "", remove_notice + "Remove mia@example.com from workspace marketing? [y/N] ");
    EXPECT_OUTCOME(no_input, 2, "", legacy_failure("confirmation required; pass --yes with --no-input"));
    EXPECT_OUTCOME(promote_declined, 1, "",
                   deprecated_spelling("member transfer-owner", "workspace member promote USER --workspace WORKSPACE") +
                       "Promote " + mia + " to owner of workspace marketing? [y/N] ");

    // "y" confirms. This run succeeds where the "no" above did not, so the declined promotion
    // changed nothing.
    EXPECT_OUTCOME(vx({"member", "transfer-owner", "marketing", "mia@example.com", "-o", "yaml"}, "y\n"), 0,
                   "email: mia@example.com\nname: Mia Member\nrole: owner\nuser_id: " + mia + "\n",
                   deprecated_spelling("member transfer-owner", "workspace member promote USER --workspace WORKSPACE") +
                       "Promote mia@example.com to owner of workspace marketing? [y/N] ");
    // The v1 result schema wraps the outcome in schema_version, action and result. The refs are
    // echoed as given: the user by id, the workspace by name.
    EXPECT_OUTCOME(vx({"--result-schema", "v1", "-o", "yaml", "workspace", "member", "remove", mia, "--workspace",
                       "marketing", "--yes"}),
                   0,
                   "schema_version: 1\naction: member.remove\nresult:\n    user_ref: " + mia +
                       "\n    workspace_ref: marketing\n",
                   "");
    // Re-adding after removal succeeds with the same viewer record. The retired member add names
    // the full replacement grammar in its notice.
    EXPECT_OUTCOME(vx({"member", "add", "marketing", mia, "--role", "viewer"}), 0, mia_record + "viewer\n",
                   deprecated_spelling("member add", "workspace member add USER --workspace WORKSPACE --access-level LEVEL"));
    // "yes" is also accepted. Even with -o json the retired remove prints a plain sentence, and
    // kLegacyResultNotice follows the prompt on stderr.
    EXPECT_OUTCOME(vx({"member", "remove", "marketing", "mia@example.com", "-o", "json"}, "yes\n"), 0,
                   "Removed mia@example.com from workspace marketing.\n",
                   remove_notice + "Remove mia@example.com from workspace marketing? [y/N] " + kLegacyResultNotice);
    // Only the seeded owner is listed, so the last remove left mia out of marketing.
    EXPECT_OUTCOME(vx({"workspace", "member", "list", "--workspace", "marketing", "-o", "json"}), 0,
                   R"([{"email":"owner@example.com","name":"Olive Owner","role":"owner","user_id":")" +
                       std::string(kOwner) + R"("}])" "\n",
                   "");
}

// ---- roles ----

TEST_F(AdministrationE2E, RolesInEveryFormat) {
    Batch b = batch();
    auto& table = b.add({"role", "list"});
    // --all returns every role in one array, so all three appear despite the default paging.
    auto& json = b.add({"role", "list", "--all", "-o", "json"});
    // Page 2 of size 2 covers positions 3 and 4. Only three roles exist, so the page holds just
    // analyst.
    auto& yaml = b.add({"role", "list", "--page", "2", "--size", "2", "-o", "yaml"});
    // Page 3 would start at position 5, past the end. That is an empty result with status 0 and
    // the "No results." line, not an error.
    auto& empty = b.add({"role", "list", "--page", "3", "--size", "2"});
    // --all and --page are mutually exclusive and refused before any request.
    auto& all_page = b.add({"role", "list", "--all", "--page", "1"});
    // Role assignment takes the user only as a UUID. An e-mail is refused locally with status 2
    // instead of being looked up.
    auto& by_email = b.add({"role", "assign", "admin", "owner@example.com"});
    // An unknown role name is a not-found, status 4.
    auto& unknown = b.add({"role", "assign", "auditors", kOwner});
    b.run();
    // A missing description is shown as "-" in the table and as null in JSON and YAML.
    EXPECT_OUTCOME(table, 0,
                   "id                                    name       description\n"
                   "7a000000-0000-4000-8000-000000000001  admin      The admin role\n"
                   "7a000000-0000-4000-8000-000000000002  developer  The developer role\n"
                   "7a000000-0000-4000-8000-000000000003  analyst    -\n",
                   "");
    EXPECT_OUTCOME(json, 0,
                   R"([{"description":"The admin role","id":"7a000000-0000-4000-8000-000000000001","name":"admin"},)"
                   R"({"description":"The developer role","id":"7a000000-0000-4000-8000-000000000002","name":"developer"},)"
                   R"({"description":null,"id":"7a000000-0000-4000-8000-000000000003","name":"analyst"}])" "\n",
                   "");
    EXPECT_OUTCOME(yaml, 0, "-   description: null\n    id: 7a000000-0000-4000-8000-000000000003\n    name: analyst\n",
                   "");
    EXPECT_OUTCOME(empty, 0, "No results.\n", "");
    EXPECT_OUTCOME(all_page, 2, "", legacy_failure("--all cannot be combined with --page"));
    EXPECT_OUTCOME(by_email, 2, "", legacy_failure(R"(user must be a UUID, got "owner@example.com")"));
    EXPECT_OUTCOME(unknown, 4, "", legacy_failure(R"(no role matches "auditors")"));
}

TEST_F(AdministrationE2E, RolesAreAssignedAndRevoked) {
    // An empty first name shows as "-" in the table and as null in JSON and YAML below.
    const std::string rio = invite("rio@example.com", "", "Revoked");
    ASSERT_EQ(rio.size(), 36u);
    // The role name matches regardless of case ("Developer"). The command prints the user's
    // record, not the role.
    EXPECT_OUTCOME(vx({"role", "assign", "Developer", rio}), 0,
                   "id          " + rio + "\nemail       rio@example.com\nfirst_name  -\nlast_name   Revoked\n"
                   "is_active   yes\n",
                   "");
    // The same assignment accepts the role's id in place of its name.
    EXPECT_OUTCOME(vx({"role", "assign", kAdmin, rio, "-o", "json"}), 0,
                   R"({"email":"rio@example.com","first_name":null,"id":")" + rio +
                       R"(","is_active":true,"last_name":"Revoked"})" "\n",
                   "");
    EXPECT_OUTCOME(vx({"role", "assign", "analyst", rio, "-o", "yaml"}), 0,
                   "email: rio@example.com\nfirst_name: null\nid: " + rio + "\nis_active: true\nlast_name: Revoked\n",
                   "");
    Batch b = batch();
    // "n" declines, so the admin role stays assigned.
    auto& declined = b.add({"role", "revoke", "admin", rio}, "n\n");
    auto& v1 = b.add({"--result-schema", "v1", "-o", "json", "role", "revoke", "developer", rio, "--yes"});
    // Upper-case "ANALYST" is accepted, and both prompt and result echo it exactly as typed.
    auto& text = b.add({"role", "revoke", "ANALYST", rio}, "y\n");
    b.run();
    EXPECT_OUTCOME(declined, 1, "", "Remove user " + rio + " from role admin? [y/N] ");
    EXPECT_OUTCOME(v1, 0,
                   R"({"schema_version":1,"action":"role.revoke","result":{"role_ref":"developer","user_ref":")" + rio +
                       R"("}})" "\n",
                   "");
    EXPECT_OUTCOME(text, 0, "Removed user " + rio + " from role ANALYST.\n",
                   "Remove user " + rio + " from role ANALYST? [y/N] ");
    // Analyst was already revoked above, so a second revoke reaches the platform and fails as not
    // found with status 4. --yes means no prompt precedes the error.
    EXPECT_OUTCOME(vx({"role", "revoke", "analyst", rio, "--yes"}), 4, "",
                   legacy_failure("resource not found: Not Found"));
}

// ---- users ----

TEST_F(AdministrationE2E, UsersInEveryFormat) {
    // The invite gives only a first name, so the user's name renders as "Una" alone.
    const std::string una = invite("una@example.com", "Una", "");
    ASSERT_EQ(una.size(), 36u);
    Batch b = batch();
    auto& table = b.add({"user", "list", "--search", "una@"});
    // Search ignores case: the upper-case e-mail still finds the same user.
    auto& json = b.add({"user", "list", "--search", "UNA@EXAMPLE.COM", "-o", "json"});
    // "olive" occurs only in the owner's name, not in any e-mail, so the search also covers names.
    // --all with --search is allowed.
    auto& yaml = b.add({"user", "list", "--all", "--search", "olive", "-o", "yaml"});
    // A search that matches nothing gives "No results." with status 0.
    auto& empty = b.add({"user", "list", "--search", "nobody-at-all"});
    // --all and --size are mutually exclusive.
    auto& all_size = b.add({"user", "list", "--all", "--size", "100"});
    b.run();
    // A freshly invited user is active but not verified.
    EXPECT_OUTCOME(table, 0, "id                                    email            name  active  verified\n" + una +
                                 "  una@example.com  Una   yes     no\n",
                   "");
    EXPECT_OUTCOME(json, 0,
                   R"([{"active":true,"email":"una@example.com","id":")" + una +
                       R"(","name":"Una","verified":false}])" "\n",
                   "");
    // The seeded owner, unlike invited users, is verified.
    EXPECT_OUTCOME(yaml, 0,
                   "-   active: true\n    email: owner@example.com\n    id: " + std::string(kOwner) +
                       "\n    name: Olive Owner\n    verified: true\n",
                   "");
    EXPECT_OUTCOME(empty, 0, "No results.\n", "");
    EXPECT_OUTCOME(all_size, 2, "", legacy_failure("--all cannot be combined with --size"));
}

TEST_F(AdministrationE2E, InviteTypedPipedAndOnATerminal) {
    Batch b = batch();
    // With --password given, no prompt is written and stderr stays empty.
    auto& typed = b.add({"user", "invite", "tia@example.com", "--password", "Typed-pw-1", "--first-name", "Tia"});
    // With no --password, the password and its confirmation are read as two lines of stdin. Both
    // prompts go to stderr with no newline after them.
    auto& piped = b.add({"user", "invite", "pia@example.com", "-o", "yaml"}, "Piped-pw-1\nPiped-pw-1\n");
    auto& mismatch = b.add({"user", "invite", "mo@example.com"}, "Piped-pw-1\nPiped-pw-2\n");
    // Two empty answers are reported with the same message as a mismatch.
    auto& empty = b.add({"user", "invite", "em@example.com"}, "\n\n");
    // --no-input refuses before reading stdin, even though stdin holds two matching lines.
    auto& no_input = b.add({"--no-input", "user", "invite", "ni@example.com"}, "Piped-pw-1\nPiped-pw-1\n");
    b.run();
    // Takes the 36 characters after a format-specific lead. When the lead is absent the id is
    // empty and the following expectation fails with the full output.
    auto id_of = [](const std::string& out, const std::string& lead) {
        const size_t at = out.find(lead);
        return at == std::string::npos ? std::string() : out.substr(at + lead.size(), 36);
    };
    // In the table the key column is padded to ten characters, so "id" is followed by eight
    // spaces.
    const std::string tia = id_of(typed.out, "id        ");
    EXPECT_OUTCOME(typed, 0,
                   "id        " + tia + "\nemail     tia@example.com\nname      Tia\nactive    yes\nverified  no\n", "");
    const std::string pia = id_of(piped.out, "id: ");
    // No names were given, so name is null.
    EXPECT_OUTCOME(piped, 0, "active: true\nemail: pia@example.com\nid: " + pia + "\nname: null\nverified: false\n",
                   "Initial password: Confirm initial password: ");
    EXPECT_OUTCOME(mismatch, 2, "",
                   "Initial password: Confirm initial password: " + legacy_failure("password confirmation did not match"));
    EXPECT_OUTCOME(empty, 2, "",
                   "Initial password: Confirm initial password: " + legacy_failure("password confirmation did not match"));
    EXPECT_OUTCOME(no_input, 2, "",
                   legacy_failure("required input is missing; prompting is disabled by --no-input"));

    // On a terminal both answers are read without echo.
    const TerminalRun term = run_on_terminal(
        {"user", "invite", "terry@example.com", "-o", "json"}, environment(), home_.path(),
        {{"Initial password: ", "Hidden-pw-7"}, {"Confirm initial password: ", "Hidden-pw-7"}});
    // On a terminal each prompt on stderr is followed by a newline, unlike the piped runs above.
    const std::string terry = id_of(term.outcome.out, R"("id":")");
    EXPECT_OUTCOME(term.outcome, 0,
                   R"({"active":true,"email":"terry@example.com","id":")" + terry +
                       R"(","name":null,"verified":false})" "\n",
                   "Initial password: \nConfirm initial password: \n");
    // display holds what the terminal showed. The typed password must not be in it.
    EXPECT_EQ(term.display.find("Hidden-pw-7"), std::string::npos) << term.display;
    // Listing the user afterwards shows the terminal invite really created the account.
    EXPECT_OUTCOME(vx({"user", "list", "--search", "terry", "-o", "json"}), 0,
                   R"([{"active":true,"email":"terry@example.com","id":")" + terry +
                       R"(","name":null,"verified":false}])" "\n",
                   "");
}

// The platform refuses a password that holds the e-mail name and echoes it
// in its detail: whether typed, piped or entered on a terminal, the password
// never reaches an output or an error.
TEST_F(AdministrationE2E, NoOutputOrErrorHoldsTheInvitePassword) {
    // Expected detail from the platform, with the password already replaced by "[redacted]". All
    // three entry paths must end in this same message.
    const std::string refusal = "the server rejected the request: the password [redacted] must not contain the e-mail name";
    Batch b = batch();
    // The local part of the e-mail is "echo", and every password here contains it, so the platform
    // refuses each one.
    auto& typed = b.add({"user", "invite", "echo@example.com", "--password", "echo-typed-1"});
    auto& piped = b.add({"user", "invite", "echo@example.com"}, "echo-piped-1\necho-piped-1\n");
    // With --error-format json the error is a generic document rather than the platform detail. It
    // appears on stdout and again on stderr after the prompts.
    auto& piped_json = b.add({"--error-format", "json", "-o", "json", "user", "invite", "echo@example.com"},
                             "echo-piped-2\necho-piped-2\n");
    b.run();
    EXPECT_OUTCOME(typed, 2, "", legacy_failure(refusal));
    EXPECT_OUTCOME(piped, 2, "", "Initial password: Confirm initial password: " + legacy_failure(refusal));
    const std::string doc =
        R"({"code":"CLI_INVALID_ARGUMENT","message":"invalid argument or required input for vexamoor user invite",)"
        R"("hint":"Run vexamoor user invite --help for valid verbs, flags, and examples.","docs_url":null})" "\n";
    EXPECT_OUTCOME(piped_json, 2, doc, "Initial password: Confirm initial password: " + doc);

    const TerminalRun term =
        run_on_terminal({"user", "invite", "echo@example.com"}, environment(), home_.path(),
                        {{"Initial password: ", "echo-terminal-1"}, {"Confirm initial password: ", "echo-terminal-1"}});
    // The terminal run fails the same way, after its two newline-terminated prompts.
    EXPECT_OUTCOME(term.outcome, 2, "", "Initial password: \nConfirm initial password: \n" + legacy_failure(refusal));
    // Every password is checked against every run's stdout and stderr, not only its own run's, and
    // against what the terminal displayed.
    for (const char* secret : {"echo-typed-1", "echo-piped-1", "echo-piped-2", "echo-terminal-1"}) {
        for (const Outcome* o : {&typed, &piped, &piped_json, &term.outcome}) {
            EXPECT_EQ(o->out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(o->err.find(secret), std::string::npos) << secret;
        }
        EXPECT_EQ(term.display.find(secret), std::string::npos) << secret;
    }
}

TEST_F(AdministrationE2E, UsersAreDeactivated) {
    // No names are given, so dee's listed name below is null.
    const std::string dee = invite("dee@example.com");
    const std::string ray = invite("ray@example.com");
    ASSERT_EQ(dee.size(), 36u);
    ASSERT_EQ(ray.size(), 36u);
    // An upper-case copy of the id, to show deactivate accepts it. Prompt and result still show
    // the lower-case id.
    std::string upper = dee;
    // The cast to unsigned char is needed because std::toupper's behaviour is undefined for
    // negative char values.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    Batch b = batch();
    // An empty answer declines, so dee stays active until the confirmed run below.
    auto& declined = b.add({"user", "deactivate", upper}, "\n");
    // An e-mail is not accepted where a user id is expected. Only the status and the empty stdout
    // are pinned.
    auto& malformed = b.add({"user", "deactivate", "dee@example.com", "--yes"});
    // The retired "user remove" still deactivates. With -o json it prints a plain sentence
    // followed by the legacy result notice.
    auto& retired = b.add({"user", "remove", ray, "--yes", "-o", "json"});
    b.run();
    EXPECT_OUTCOME(declined, 1, "", "Deactivate user " + dee + "? [y/N] ");
    EXPECT_EQ(malformed.status, 2);
    EXPECT_EQ(malformed.out, "");
    EXPECT_OUTCOME(retired, 0, "Deactivated user " + ray + ".\n",
                   deprecated_spelling("user remove", "user deactivate") + kLegacyResultNotice);
    EXPECT_OUTCOME(vx({"user", "deactivate", upper}, "yes\n"), 0, "Deactivated user " + dee + ".\n",
                   "Deactivate user " + dee + "? [y/N] ");
    // dee was already deactivated just above. Repeating it with --yes still succeeds and returns
    // the v1 envelope.
    EXPECT_OUTCOME(vx({"--result-schema", "v1", "-o", "yaml", "user", "deactivate", dee, "--yes"}), 0,
                   "schema_version: 1\naction: user.deactivate\nresult:\n    user_id: " + dee + "\n", "");
    // The list confirms the user is now inactive.
    EXPECT_OUTCOME(vx({"user", "list", "--search", "dee@", "-o", "json"}), 0,
                   R"([{"active":false,"email":"dee@example.com","id":")" + dee +
                       R"(","name":null,"verified":false}])" "\n",
                   "");
}

// ---- billing ----

const std::string kPlanSummary =
    "tenant        acme\nplan_id       pro\nplan_name     Pro\nstatus        active\nblocked       no\n"
    "period_start  2024-01-01T00:00:00+00:00\nperiod_end    2024-02-01T00:00:00+00:00\nblock_reason  -\n";
// The rows are consistent: 3600 - 1200 = 2400 remaining with no overage, and 4000 used against
// 3600 gives 0 remaining and 400 overage.
const std::string kPlanResources =
    "resource       meter          unit    period  used  limit  remaining  overage\n"
    "llm:chat-fast  input_tokens   tokens  month   1200  3600   2400       0\n"
    "llm:chat-fast  output_tokens  tokens  month   4000  3600   0          400\n";

TEST_F(AdministrationE2E, PlanInEveryFormatAndBothGrammars) {
    Batch b = batch();
    // The legacy grammar's "billing plan" works but points to the canonical spelling on stderr.
    auto& table = b.add({"billing", "plan"});
    // JSON output is two lines: the summary object, then the resources array. block_reason, which
    // the table shows as "-", is left out of the JSON.
    auto& json = b.add({"billing", "plan", "-o", "json"});
    auto& yaml = b.add({"--grammar", "canonical", "billing", "plan", "show", "-o", "yaml"});
    auto& canonical = b.add({"--grammar", "canonical", "billing", "plan", "show"});
    // The legacy grammar does not know the canonical "show" verb and refuses it with status 2.
    auto& legacy_verb = b.add({"billing", "plan", "show"});
    b.run();
    const std::string plan_notice = deprecated_spelling("billing plan", "--grammar canonical billing plan show");
    EXPECT_OUTCOME(table, 0, kPlanSummary + kPlanResources, plan_notice);
    EXPECT_OUTCOME(json, 0,
                   R"({"blocked":false,"period_end":"2024-02-01T00:00:00+00:00",)"
                   R"("period_start":"2024-01-01T00:00:00+00:00","plan_id":"pro","plan_name":"Pro","status":"active",)"
                   R"("tenant":"acme"})" "\n"
                   R"([{"limit":3600,"meter":"input_tokens","overage":0,"period":"month","remaining":2400,)"
                   R"("resource":"llm:chat-fast","unit":"tokens","used":1200},)"
                   R"({"limit":3600,"meter":"output_tokens","overage":400,"period":"month","remaining":0,)"
                   R"("resource":"llm:chat-fast","unit":"tokens","used":4000}])" "\n",
                   plan_notice);
    EXPECT_OUTCOME(canonical, 0, kPlanSummary + kPlanResources, "");
    EXPECT_EQ(legacy_verb.status, 2) << legacy_verb.err;

    // A stream of two YAML documents: the summary, then the resources.
    ASSERT_EQ(yaml.status, 0) << yaml.err;
    EXPECT_EQ(yaml.err, "");
    std::vector<YAML::Node> docs;
    // Parsed with LoadAll rather than compared as text, because the output is a stream of two YAML
    // documents.
    ASSERT_NO_THROW(docs = YAML::LoadAll(yaml.out)) << yaml.out;
    ASSERT_EQ(docs.size(), 2u) << yaml.out;
    ASSERT_TRUE(docs[0].IsMap());
    EXPECT_EQ(docs[0]["tenant"].as<std::string>(), "acme");
    EXPECT_EQ(docs[0]["period_start"].as<std::string>(), "2024-01-01T00:00:00+00:00");
    EXPECT_FALSE(docs[0]["blocked"].as<bool>());
    // A key missing from the map yields a node that tests false, so this checks that block_reason
    // is omitted rather than null.
    EXPECT_FALSE(docs[0]["block_reason"]);
    ASSERT_TRUE(docs[1].IsSequence());
    ASSERT_EQ(docs[1].size(), 2u);
    EXPECT_EQ(docs[1][1]["resource"].as<std::string>(), "llm:chat-fast");
    EXPECT_EQ(docs[1][1]["meter"].as<std::string>(), "output_tokens");
    EXPECT_EQ(docs[1][1]["overage"].as<int64_t>(), 400);
}

// Column widths fit the widest value among the rows printed. With all three entries,
// document:parse sets the resource column.
const std::string kLedgerHeader = "observed_at                resource        meter          unit    quantity  source\n";
const std::string kLedger1 = "2024-01-03T10:00:00+00:00  llm:chat-fast   input_tokens   tokens  30        agent\n";
const std::string kLedger2 = "2024-01-04T11:00:00+00:00  llm:chat-fast   output_tokens  tokens  600       ask\n";
const std::string kLedger3 = "2024-01-05T12:00:00+00:00  document:parse  pages          pages   12        function\n";

TEST_F(AdministrationE2E, UsageInEveryFormatAndBothGrammars) {
    Batch b = batch();
    auto& table = b.add({"billing", "usage"});
    // The canonical grammar's meter filter keeps only the single output_tokens entry.
    auto& json = b.add({"--grammar", "canonical", "billing", "usage", "list", "--meter", "output_tokens", "-o", "json"});
    // Legacy "billing usage" accepts the same filters and adds its deprecation notice on stderr.
    auto& yaml = b.add({"billing", "usage", "--resource", "document:parse", "-o", "yaml"});
    // A date-only --since and a zone-less --until are accepted. Only the 01-04 entry falls between
    // them: 01-03 is before the start and 01-05T12:00 is after the end.
    auto& window = b.add({"--grammar", "canonical", "billing", "usage", "list", "--since", "2024-01-04",
                          "--until", "2024-01-05T00:00:00"});
    // With --all, --limit only sizes each fetch, so all three entries still arrive.
    auto& all = b.add({"billing", "usage", "--all", "--limit", "1"});
    // Offset 2 skips the first two entries, and limit 1 keeps just the third.
    auto& page = b.add({"billing", "usage", "--limit", "1", "--offset", "2"});
    // A window with no entries prints the message with status 0.
    auto& none = b.add({"billing", "usage", "--since", "2030-01-01T00:00:00Z"});
    b.run();
    const std::string usage_notice = deprecated_spelling("billing usage", "--grammar canonical billing usage list");
    EXPECT_OUTCOME(table, 0, kLedgerHeader + kLedger1 + kLedger2 + kLedger3, usage_notice);
    EXPECT_OUTCOME(json, 0,
                   R"([{"meter":"output_tokens","observed_at":"2024-01-04T11:00:00+00:00","quantity":600,)"
                   R"("resource":"llm:chat-fast","source":"ask","unit":"tokens"}])" "\n",
                   "");
    EXPECT_OUTCOME(yaml, 0,
                   "-   meter: pages\n    observed_at: \"2024-01-05T12:00:00+00:00\"\n    quantity: 12\n"
                   "    resource: document:parse\n    source: function\n    unit: pages\n",
                   usage_notice);
    // Without the document:parse row the resource column is one character narrower than in
    // kLedgerHeader.
    EXPECT_OUTCOME(window, 0,
                   "observed_at                resource       meter          unit    quantity  source\n"
                   "2024-01-04T11:00:00+00:00  llm:chat-fast  output_tokens  tokens  600       ask\n",
                   "");
    EXPECT_OUTCOME(all, 0, kLedgerHeader + kLedger1 + kLedger2 + kLedger3, usage_notice);
    // With only the pages row, the meter and unit columns shrink to "pages".
    EXPECT_OUTCOME(page, 0,
                   "observed_at                resource        meter  unit   quantity  source\n"
                   "2024-01-05T12:00:00+00:00  document:parse  pages  pages  12        function\n",
                   usage_notice);
    EXPECT_OUTCOME(none, 0, "No usage recorded for this filter.\n", usage_notice);
}

TEST_F(AdministrationE2E, UsageFiltersAreCheckedLocally) {
    Batch b = batch();
    // Meter codes are matched exactly: "Runs" is refused although "runs" is in the list.
    auto& meter = b.add({"billing", "usage", "--meter", "Runs"});
    // The list of known resources is only partly pinned, so the check below matches just its
    // opening.
    auto& resource = b.add({"--grammar", "canonical", "billing", "usage", "list", "--resource", "llm:unknown"});
    // A space between date and time is refused. A date alone or an ISO-8601 timestamp is required.
    auto& since = b.add({"--grammar", "canonical", "billing", "usage", "list", "--since", "2024-05-01 12:00:00"});
    auto& offset = b.add({"--grammar", "canonical", "billing", "usage", "list", "--all", "--offset", "10"});
    // A zero limit is refused when combined with --all.
    auto& limit = b.add({"--grammar", "canonical", "billing", "usage", "list", "--all", "--limit", "0"});
    // A bad filter needs no credential: nothing is resolved or sent.
    auto& unauthenticated = b.add({"--grammar", "canonical", "billing", "usage", "list", "--meter", "x"});
    b.run();
    // The exact alphabetical list of meter codes the error message must name.
    const std::string meters =
        "bytes, cache_hits, decisions, diarization_seconds, documents, input_tokens, output_tokens, pages, questions, "
        "requests, runs, runtime_seconds, total_tokens, transcription_seconds";
    const std::string usage_notice = deprecated_spelling("billing usage", "--grammar canonical billing usage list");
    // In the legacy grammar the deprecation notice comes before the failure on stderr.
    EXPECT_OUTCOME(meter, 2, "", usage_notice + legacy_failure(R"(unknown meter code "Runs"; expected one of: )" + meters));
    EXPECT_EQ(resource.status, 2);
    EXPECT_NE(resource.err.find(R"(unknown resource id "llm:unknown"; expected one of: llm:chat-fast, )"),
              std::string::npos)
        << resource.err;
    EXPECT_OUTCOME(since, 2, "",
                   legacy_failure(R"(invalid timestamp "2024-05-01 12:00:00"; expected YYYY-MM-DD or ISO-8601)"));
    EXPECT_OUTCOME(offset, 2, "", legacy_failure("--all cannot be combined with --offset"));
    EXPECT_OUTCOME(limit, 2, "", legacy_failure("--limit must be positive with --all"));
    // Same refusal as the legacy meter case, without the notice, because the canonical grammar is
    // used.
    EXPECT_OUTCOME(unauthenticated, 2, "",
                   legacy_failure(R"(unknown meter code "x"; expected one of: )" + meters));
}

TEST_F(AdministrationE2E, GrantsInEveryFormat) {
    Batch b = batch();
    auto& table = b.add({"billing", "grant", "list"});
    // --all with --limit 1 still returns both grants.
    auto& json = b.add({"billing", "grant", "list", "--all", "--limit", "1", "-o", "json"});
    // Offset 1 skips the first grant. "billing grants" is the retired spelling and carries a
    // notice.
    auto& yaml = b.add({"billing", "grants", "--offset", "1", "-o", "yaml"});
    // An offset past the end gives the no-grants message with status 0.
    auto& none = b.add({"billing", "grant", "list", "--offset", "5"});
    // --all and --offset are refused together even when the offset is 0, so the flag being present
    // is enough.
    auto& offset = b.add({"billing", "grants", "--all", "--offset", "0"});
    b.run();
    EXPECT_OUTCOME(table, 0,
                   "created_at                 resource        meter         unit    quantity  reason\n"
                   "2024-01-02T00:00:00+00:00  llm:chat-fast   input_tokens  tokens  600       launch credit\n"
                   "2024-01-09T00:00:00+00:00  document:parse  pages         pages   1024      support goodwill\n",
                   "");
    EXPECT_OUTCOME(json, 0,
                   R"([{"created_at":"2024-01-02T00:00:00+00:00","meter":"input_tokens","quantity":600,)"
                   R"("reason":"launch credit","resource":"llm:chat-fast","unit":"tokens"},)"
                   R"({"created_at":"2024-01-09T00:00:00+00:00","meter":"pages","quantity":1024,)"
                   R"("reason":"support goodwill","resource":"document:parse","unit":"pages"}])" "\n",
                   "");
    const std::string grants_notice = deprecated_spelling("billing grants", "billing grant list");
    EXPECT_OUTCOME(yaml, 0,
                   "-   created_at: \"2024-01-09T00:00:00+00:00\"\n    meter: pages\n    quantity: 1024\n"
                   "    reason: support goodwill\n    resource: document:parse\n    unit: pages\n",
                   grants_notice);
    EXPECT_OUTCOME(none, 0, "No usage grants for this tenant.\n", "");
    EXPECT_OUTCOME(offset, 2, "", grants_notice + legacy_failure("--all cannot be combined with --offset"));
}

// ---- problem reports ----

std::string repeat(const std::string& s, int n) {
    // Returns s repeated n times. n of zero or less gives an empty string.
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A receipt in the given format, whatever its sequence number (RPT-nnnn).
::testing::AssertionResult Receipt(const Outcome& o, const std::string& format, const std::string& origin) {
    // The lead depends on the format. Any format other than json or yaml uses the table lead, but
    // then want stays empty and the comparison fails.
    const std::string lead = format == "json" ? R"({"identifier":")" : format == "yaml" ? "identifier: " : "identifier  ";
    // The 8 characters after the lead should be "RPT-" and four digits. If the lead does not start
    // the output, the id is empty.
    const std::string id = o.out.substr(0, lead.size()) == lead ? o.out.substr(lead.size(), 8) : std::string();
    // The number is not fixed, so it is validated by shape: exact length 8, the prefix, and only
    // digits from index 4.
    const bool numbered = id.size() == 8 && id.compare(0, 4, "RPT-") == 0 &&
                          id.find_first_not_of("0123456789", 4) == std::string::npos;
    // The receipt URL is built from the fake platform's own origin plus the report id.
    const std::string url = origin + "/support/reports/" + id;
    std::string want;
    if (format == "table") want = "identifier  " + id + "\nurl         " + url + "\n";
    if (format == "json") want = R"({"identifier":")" + id + R"(","url":")" + url + "\"}\n";
    if (format == "yaml") want = "identifier: " + id + "\nurl: " + url + "\n";
    // A malformed id fails with both streams shown. Otherwise Ended checks the whole outcome:
    // status 0, the exact text and an empty stderr.
    if (!numbered) return ::testing::AssertionFailure() << "no receipt in:\n" << o.out << "\nstderr:\n" << o.err;
    return Ended(o, 0, want, "");
}

TEST_F(AdministrationE2E, ReportsAreCheckedAndSent) {
    TempDir files;
    // Exactly 20000 bytes is accepted, and the 20001-byte file below is refused.
    write_file(files.file("full.md"), repeat("z", 20000));
    write_file(files.file("over.md"), repeat("z", 20001));
    // The length constructor is required, because building from a C string would stop at the
    // embedded NUL.
    write_file(files.file("nul.md"), std::string("a\0b", 3));
    const std::string origin = platform_->url();
    Batch b = batch();
    // 200 copies of a two-byte sequence, 400 bytes in all, are accepted, while 201 copies are
    // refused. So the 200 limit counts characters, not bytes.
    auto& table = b.add({"report", repeat("\xc3\xa9", 200)});
    // Leading spaces and a trailing newline do not trigger the control-character refusal that the
    // tab below gets.
    auto& json = b.add({"report", "  CLI crashes \n", "--body", "@" + files.file("full.md"), "-o", "json"});
    // "-" reads the body from stdin. 20000 bytes there is also within the limit.
    auto& yaml = b.add({"report", "CLI crashes", "--body", "-", "-o", "yaml"}, repeat("y", 20000));
    // A body that is neither "-" nor starts with "@" is sent as literal text, leading spaces
    // included.
    auto& literal = b.add({"report", "CLI crashes", "--body", "  ## Steps\n"});
    auto& long_subject = b.add({"report", repeat("\xc3\xa9", 201)});
    auto& tab = b.add({"report", "CLI\tcrashes"});
    // A subject of only spaces counts as empty.
    auto& blank = b.add({"report", "   "});
    auto& over_file = b.add({"report", "CLI crashes", "--body", "@" + files.file("over.md")});
    // Oversized stdin gets the same limit message, prefixed with where the body was being read
    // from.
    auto& over_input = b.add({"report", "CLI crashes", "--body", "-"}, repeat("y", 20001));
    auto& nul = b.add({"report", "CLI crashes", "--body", "@" + files.file("nul.md")});
    // Only the message prefix is pinned, because the reason after it comes from the system.
    auto& missing = b.add({"report", "CLI crashes", "--body", "@" + files.file("missing.md")});
    // "@" with no path is refused before any read.
    auto& at_only = b.add({"report", "CLI crashes", "--body", "@"});
    // An empty literal body is refused like an empty subject.
    auto& empty_body = b.add({"report", "CLI crashes", "--body", ""});
    b.run();

    EXPECT_TRUE(Receipt(table, "table", origin));
    EXPECT_TRUE(Receipt(json, "json", origin));
    EXPECT_TRUE(Receipt(yaml, "yaml", origin));
    EXPECT_TRUE(Receipt(literal, "table", origin));
    EXPECT_OUTCOME(long_subject, 2, "", legacy_failure("the report subject exceeds the 200-character limit"));
    EXPECT_OUTCOME(tab, 2, "", legacy_failure("the report subject must not contain control characters"));
    EXPECT_OUTCOME(blank, 2, "", legacy_failure("the report subject must not be empty"));
    EXPECT_OUTCOME(over_file, 2, "", legacy_failure("the report body exceeds the 20000-byte limit"));
    EXPECT_OUTCOME(over_input, 2, "",
                   legacy_failure("could not read the report body from standard input: the report body exceeds the "
                                  "20000-byte limit"));
    EXPECT_OUTCOME(nul, 2, "", legacy_failure("the report body must not contain NUL characters"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("could not read report body file " + files.file("missing.md") + ": "),
              std::string::npos)
        << missing.err;
    EXPECT_OUTCOME(at_only, 2, "", legacy_failure("--body @file requires a file path"));
    EXPECT_OUTCOME(empty_body, 2, "", legacy_failure("the report body must not be empty"));
}

TEST_F(AdministrationE2E, ReportsNameOnlyAProfileTypedOnTheCommandLine) {
    // A profile from the environment is not passed on: the environment token
    // serves. A typed profile wins over the token, and this one does not exist.
    const Outcome from_env = run(vexamoor_path(), {"report", "CLI crashes"},
                                 {environment({"VEXAMOOR_PROFILE=ghost"}), "", home_.path()});
    // VEXAMOOR_PROFILE names a profile that does not exist, yet the report succeeds, so a profile
    // from the environment is not applied.
    EXPECT_TRUE(Receipt(from_env, "table", platform_->url()));
    // The same profile typed with --profile is applied and fails. Nothing reaches stdout, and the
    // error names the profile.
    const Outcome typed = vx({"--profile", "ghost", "report", "CLI crashes"});
    EXPECT_NE(typed.status, 0);
    EXPECT_EQ(typed.out, "");
    EXPECT_NE(typed.err.find("ghost"), std::string::npos) << typed.err;
}

}  // namespace
}  // namespace vexamoor::e2e
