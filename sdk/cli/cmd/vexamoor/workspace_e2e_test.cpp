// End-to-end runs of the workspace commands: the built executable against
// the standalone fake platform, which serves the Workspace repositories with
// a real git's http-backend to Git sessions it minted. With an environment
// token: every lifecycle leaf in table, JSON and YAML, creation and deletion
// accepted with each form of Retry-After, status outside a checkout, whoami
// and the credential helper's byte-exact answers. With a profile whose
// credential sits in a real secret service: clone, then git fetch and git push
// through our helper, link, status and doctor of the checkout.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/e2e/e2e_expect.h"
#include "testsupport/e2e/e2e_profile.h"
#include "testsupport/e2e/e2e_support.h"

namespace vexamoor::e2e {
namespace {

// Both tokens are listed in the seed, so the fake platform accepts either one.
constexpr const char* kTenant = kFakeTenant;
constexpr const char* kUser = kFakeUser;
constexpr const char* kToken = "vxe2e-workspace-token";
constexpr const char* kProfileToken = "vxe2e-workspace-profile-token";

// Fixed ids of the three seeded Workspaces, in the order the seed lists them and in which list
// returns them.
constexpr const char* kFinance = "f1a2b3c4-0000-4000-8000-000000000001";
constexpr const char* kSales = "f1a2b3c4-0000-4000-8000-000000000002";
constexpr const char* kScratch = "f1a2b3c4-0000-4000-8000-000000000003";

// The environment every child of a case shares: our executable first on the
// search path (git runs our helper by name), and git's global configuration
// in the case's own directory.
// (with_home false: the private keyring's environment names HOME itself.)
std::vector<std::string> git_environment(const std::string& home, bool with_home = true) {
    // With PATH unset, /usr/bin:/bin is used behind our binary directory. GIT_CONFIG_NOSYSTEM
    // keeps the machine's system configuration out, and GIT_TERMINAL_PROMPT=0 makes git fail
    // rather than ask for a password.
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {"PATH=" + binary_dir() + "/bin:" + (path ? path : "/usr/bin:/bin"),
                                    "GIT_CONFIG_GLOBAL=" + home + "/gitconfig", "GIT_CONFIG_NOSYSTEM=1",
                                    "GIT_TERMINAL_PROMPT=0"};
    if (with_home) env.push_back("HOME=" + home);
    return env;
}

// Runs a shell script; a failure fails the test.
std::string sh(const std::string& script, const std::vector<std::string>& env, const std::string& cwd) {
    // set -e makes the first failing command end the script with a non-zero status. Standard
    // output is returned even then, after the expectation has recorded the failure.
    const Outcome r = run("/bin/sh", {"-c", "set -e\n" + script}, {env, "", cwd});
    EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
    return r.out;
}

// Bare repositories below root as the fake serves them: finance with one
// commit on main; sales, which tracks its own .vexamoor/link.json.
void make_repositories(const std::string& root) {
    // The committer identity is given on each commit's command line, so the commits do not depend
    // on any configured identity.
    const std::string c = "git -c user.name=Test -c user.email=test@example.com";
    // sales commits .vexamoor/link.json, so that file is tracked there; the clone test relies on
    // this to preserve the checkout and refuse to link it.
    sh("mkdir -p acme work\n"
       "git init -q --bare -b main acme/finance.git\n"
       "git init -q --bare -b main acme/sales.git\n"
       "cd work && git init -q -b main finance && cd finance\n"
       "echo hello > README.md && git add README.md && " + c + " commit -qm init\n"
       "git push -q ../../acme/finance.git main\n"
       "cd .. && git init -q -b main sales && cd sales\n"
       "mkdir .vexamoor && echo '{}' > .vexamoor/link.json && git add .vexamoor && " + c + " commit -qm tracked\n"
       "git push -q ../../acme/sales.git main\n",
       scrubbed_environment(git_environment(root)), root);
}

// Builds the fake platform's JSON seed: both accepted tokens, three Workspaces, the root of the
// served repositories and the Retry-After value sent with lifecycle responses.
std::string seed(const std::string& git_root, const std::string& retry_after = "1") {
    std::string s = R"({"tokens":[")" + std::string(kToken) + R"(",")" + kProfileToken + R"("],"workspaces":[)";
    s += R"({"id":")" + std::string(kFinance) + R"(","name":"finance","display_name":"Finance"},)";
    s += R"({"id":")" + std::string(kSales) + R"(","name":"sales","display_name":"Sales"},)";
    s += R"({"id":")" + std::string(kScratch) + R"(","name":"scratch","display_name":"Scratch"}],)";
    s += R"("git_root":")" + git_root + R"(","lifecycle_retry_after":")" + retry_after + R"("})";
    return s;
}

// Cells padded to their column's width plus two, the last one bare.
std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width;
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) {
            if (width.size() <= i) width.push_back(0);
            width[i] = std::max(width[i], r[i].size());
        }
    }
    std::string out;
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) {
            out += r[i];
            if (i + 1 < r.size()) out += std::string(width[i] - r[i].size() + 2, ' ');
        }
        out += "\n";
    }
    return out;
}

// Drops trailing newlines and spaces, such as the newline of git rev-parse output.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A failure of the credential helper on standard error: its route keeps
// git's stream clean and announces no deprecation.
std::string helper_failure(const std::string& message) { return message + "\n"; }

// The value of "key":"..." in a JSON line.
std::string json_text(const std::string& doc, const std::string& key) {
    // Only the first occurrence is read, with no unescaping. A missing key gives "". A value with
    // no closing quote runs to the end of the document.
    const std::string k = "\"" + key + "\":\"";
    const size_t at = doc.find(k);
    if (at == std::string::npos) return "";
    return doc.substr(at + k.size(), doc.find('"', at + k.size()) - at - k.size());
}

// Supplies the suite's token, Tenant and seed.
struct Seed {
    static constexpr const char* kToken = e2e::kToken;
    static constexpr const char* kTenant = e2e::kTenant;
    static std::string seed() {
        // Function-local static: created once and alive until the program exits, so the served
        // repositories outlive every case.
        static TempDir repos;
        make_repositories(repos.path());
        return e2e::seed(repos.path());
    }
};

// Every case shares one fake platform seeded by Seed and runs the executable with the environment
// token in its own home directory.
class WorkspaceE2E : public PlatformSuite<Seed> {
protected:
    std::string url(const std::string& path = "") const { return platform_->url() + path; }
    std::string clone_url(const std::string& name) const { return url("/git/acme/" + name + ".git"); }
    // The git settings come first and extra variables are appended after them, before the suite's
    // environment is built.
    std::vector<std::string> env(const std::vector<std::string>& more = {}) const {
        auto set = git_environment(home_.path());
        set.insert(set.end(), more.begin(), more.end());
        return environment(set);
    }
    Outcome vx_in(const std::string& cwd, const std::vector<std::string>& args, const std::string& input = "") const {
        return run(vexamoor_path(), args, {env(), input, cwd});
    }
    // Runs from the case's home, outside any checkout.
    Outcome vx(const std::vector<std::string>& args, const std::string& input = "") const {
        return vx_in(home_.path(), args, input);
    }
    // Commands added to the Batch are run through vx.
    Batch batch() const {
        return Batch([this](const std::vector<std::string>& args, const std::string& input) { return vx(args, input); });
    }
    // Keys in sorted order. members is always 1 and description empty, as the seed leaves them.
    std::string json_row(const std::string& id, const std::string& name, const std::string& display,
                         const std::string& clone) const {
        return R"({"clone_url":")" + clone + R"(","description":"","display_name":")" + display + R"(","id":")" + id +
               R"(","members":1,"name":")" + name + "\"}";
    }
};

// Lists and shows Workspaces in table, JSON and YAML, with paging, a refused flag combination and
// an unknown reference.
TEST_F(WorkspaceE2E, ListAndShowInEveryFormat) {
    Batch b = batch();
    auto& list = b.add({"workspace", "list"});
    // Page 2 with a page size of 2 holds only the third Workspace, scratch.
    auto& list_json = b.add({"workspace", "list", "-o", "json", "--size", "2", "--page", "2"});
    // The output flag is also accepted before the subcommand.
    auto& list_yaml = b.add({"-o", "yaml", "workspace", "list", "--all"});
    auto& all_size = b.add({"workspace", "list", "--all", "--size", "5"});
    // References are given as an upper-case name, an id and the display-name spelling.
    auto& show = b.add({"workspace", "show", "FINANCE"});
    auto& show_json = b.add({"workspace", "show", kSales, "-o", "json"});
    auto& show_yaml = b.add({"workspace", "show", "Scratch", "-o", "yaml"});
    auto& unknown = b.add({"workspace", "show", "nope"});
    b.run();

    // Table output has a header row, then the Workspaces in seed order, with clone URLs on the
    // platform's host.
    EXPECT_OUTCOME(list, 0,
                   table({{"id", "name", "display_name", "members", "clone_url"},
                          {kFinance, "finance", "Finance", "1", clone_url("finance")},
                          {kSales, "sales", "Sales", "1", clone_url("sales")},
                          {kScratch, "scratch", "Scratch", "1", clone_url("scratch")}}),
                   "");
    EXPECT_OUTCOME(list_json, 0, "[" + json_row(kScratch, "scratch", "Scratch", clone_url("scratch")) + "]\n", "");
    std::string yaml;
    for (const auto& [id, name, display] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {kFinance, "finance", "Finance"}, {kSales, "sales", "Sales"}, {kScratch, "scratch", "Scratch"}}) {
        yaml += "-   clone_url: " + clone_url(name) + "\n    description: \"\"\n    display_name: " + display +
                "\n    id: " + id + "\n    members: 1\n    name: " + name + "\n";
    }
    EXPECT_OUTCOME(list_yaml, 0, yaml, "");
    // --all with --size is a usage error: status 2, nothing on standard output.
    EXPECT_OUTCOME(all_size, 2, "", legacy_failure("--all cannot be combined with --size"));
    EXPECT_OUTCOME(show, 0,
                   table({{"id", kFinance}, {"name", "finance"}, {"display_name", "Finance"}, {"members", "1"},
                          {"description", "-"}, {"clone_url", clone_url("finance")}}),
                   "");
    EXPECT_OUTCOME(show_json, 0, json_row(kSales, "sales", "Sales", clone_url("sales")) + "\n", "");
    EXPECT_OUTCOME(show_yaml, 0,
                   "clone_url: " + clone_url("scratch") + "\ndescription: \"\"\ndisplay_name: Scratch\nid: " + kScratch +
                       "\nmembers: 1\nname: scratch\n",
                   "");
    // An unmatched reference exits 4.
    EXPECT_OUTCOME(unknown, 4, "", legacy_failure("no Workspace matches \"nope\""));
}

// Updates that leave the seed's values in place, the retired settings spelling, an update with no
// fields, and whoami in three formats.
TEST_F(WorkspaceE2E, UpdateBothSpellingsAndWhoami) {
    Batch b = batch();
    // The values the seed already holds: other cases list them unchanged.
    auto& update = b.add({"workspace", "update", "scratch", "--description", "", "-o", "json"});
    auto& settings = b.add({"workspace", "settings", "scratch", "--display-name", "Scratch", "-o", "yaml"});
    auto& nothing = b.add({"workspace", "update", "scratch"});
    auto& who = b.add({"workspace", "whoami"});
    auto& who_json = b.add({"workspace", "whoami", "-o", "json"});
    auto& who_yaml = b.add({"workspace", "whoami", "-o", "yaml"});
    b.run();
    // The retired spelling of the context command; it still answers.
    const std::string whoami_notice = deprecated_spelling("workspace whoami", "context");
    // The update response carries an empty clone_url, unlike show.
    EXPECT_OUTCOME(update, 0,
                   R"({"clone_url":"","description":"","display_name":"Scratch","id":")" + std::string(kScratch) +
                       R"(","members":1,"name":"scratch"})" "\n",
                   "");
    // The settings spelling still works, with a deprecation notice on standard error.
    EXPECT_OUTCOME(settings, 0,
                   "clone_url: \"\"\ndescription: \"\"\ndisplay_name: Scratch\nid: " + std::string(kScratch) +
                       "\nmembers: 1\nname: scratch\n",
                   deprecated_spelling("workspace settings", "workspace update"));
    // An update with no field to change is a usage error, status 2.
    EXPECT_OUTCOME(nothing, 2, "", legacy_failure("nothing to update -- pass --display-name, --description, or --icon"));
    // The answer goes to standard output and the deprecation notice to standard error in every
    // format.
    EXPECT_OUTCOME(who, 0,
                   table({{"profile", "default"}, {"user_id", kUser}, {"email", "ada@example.com"},
                          {"name", "Ada Lovelace"}, {"tenant", "Acme Corp"}, {"tenant_id", kTenant},
                          {"roles", "[\"admin\"]"}}),
                   whoami_notice);
    EXPECT_OUTCOME(who_json, 0,
                   R"({"email":"ada@example.com","name":"Ada Lovelace","profile":"default","roles":["admin"],)"
                   R"("tenant":"Acme Corp","tenant_id":")" + std::string(kTenant) + R"(","user_id":")" + kUser + "\"}\n",
                   whoami_notice);
    EXPECT_OUTCOME(who_yaml, 0,
                   "email: ada@example.com\nname: Ada Lovelace\nprofile: default\nroles:\n    - admin\ntenant: Acme Corp\n"
                   "tenant_id: " + std::string(kTenant) + "\nuser_id: " + kUser + "\n",
                   whoami_notice);
}

// Outside a checkout, v1 results report nulls and a recovery hint with status 0, while the other
// forms fail with status 4.
TEST_F(WorkspaceE2E, StatusOutsideACheckout) {
    Batch b = batch();
    auto& v1 = b.add({"workspace", "status", "--result-schema", "v1", "-o", "json"});
    auto& v1_yaml = b.add({"workspace", "status", "--result-schema", "v1", "-o", "yaml"});
    auto& legacy = b.add({"workspace", "status", "-o", "json"});
    auto& plain = b.add({"workspace", "status"});
    auto& doctor = b.add({"workspace", "doctor"});
    auto& link = b.add({"workspace", "link", "finance"});
    b.run();
    const std::string hint = "Change to an existing checkout, or run vexamoor workspace clone <workspace> <directory>.";
    EXPECT_OUTCOME(v1, 0,
                   R"({"schema_version":1,"profile":"default","checkout":null,"workspace":null,"linked":false,)"
                   R"("recovery":")" + hint + R"(","details":null})" "\n",
                   "");
    EXPECT_OUTCOME(v1_yaml, 0,
                   "schema_version: 1\nprofile: default\ncheckout: null\nworkspace: null\nlinked: false\nrecovery: " +
                       hint + "\ndetails: null\n",
                   "");
    // JSON without a result schema adds the legacy result notice before the failure.
    EXPECT_OUTCOME(legacy, 4, "", kLegacyResultNotice + legacy_failure("not inside a Git checkout"));
    EXPECT_OUTCOME(plain, 4, "", legacy_failure("not inside a Git checkout"));
    EXPECT_OUTCOME(doctor, 4, "", legacy_failure("not inside a Git checkout"));
    // link's failure message also says how to obtain a checkout.
    EXPECT_OUTCOME(link, 4, "",
                   legacy_failure("not inside a Git checkout -- run `vexamoor workspace clone <workspace>`, or clone "
                                  "with `git clone`, enter the checkout, and run `vexamoor workspace link <workspace>`"));
}

// Both refusals must leave the Workspace in place.
TEST_F(WorkspaceE2E, DeletionAsksFirst) {
    Batch b = batch();
    auto& declined = b.add({"workspace", "delete", "scratch"}, "n\n");
    auto& no_input = b.add({"workspace", "delete", "scratch", "--no-input"});
    b.run();
    // The prompt is written to standard error; answering "n" ends with status 1.
    EXPECT_OUTCOME(declined, 1, "", "Delete workspace scratch? [y/N] ");
    // Without a terminal, deleting needs --yes; asking for it here is a usage error, status 2.
    EXPECT_OUTCOME(no_input, 2, "", legacy_failure("confirmation required; pass --yes with --no-input"));
    EXPECT_EQ(vx({"workspace", "show", "scratch", "-o", "json"}).status, 0) << "nothing was deleted";
}

// Creation and deletion answered 202, polled until done, with each form of
// the platform's hint: whole seconds, none, zero, an HTTP date and a fraction
// (the last two are no usable hint: the wait is the default 2 seconds).
TEST_F(WorkspaceE2E, LifecycleWithEachRetryAfterForm) {
    // One fake platform per form, run in parallel, so the waits overlap rather than add up.
    const std::vector<std::string> forms = {"1", "", "0", "Wed, 21 Oct 2015 07:28:00 GMT", "0.5"};
    struct Result {
        Outcome create, create_again, show, del, gone;
        std::chrono::steady_clock::duration took{};
        std::string url;
    };
    std::vector<Result> results(forms.size());
    std::vector<std::unique_ptr<FakePlatformProcess>> platforms;
    // The seeds have no git root; create's answer below carries an empty clone_url while show
    // builds one from the platform's URL.
    for (const auto& form : forms) platforms.push_back(std::make_unique<FakePlatformProcess>(e2e::seed("", form)));
    std::vector<std::function<void()>> jobs;
    for (size_t i = 0; i < forms.size(); ++i) {
        // Jobs capture by reference, and each writes only its own results[i]. An ASSERT failing
        // inside the lambda returns from that job only.
        jobs.push_back([&, i] {
            ASSERT_TRUE(platforms[i]->ok());
            auto at = [&](const std::vector<std::string>& args, const std::string& input = "") {
                // The token, host and Tenant come from the environment; every job uses the same
                // config path under home_.
                auto e = scrubbed_environment({"VEXAMOOR_TOKEN=" + std::string(kToken),
                                               "VEXAMOOR_HOST=" + platforms[i]->url(),
                                               "VEXAMOOR_TENANT_ID=" + std::string(kTenant),
                                               "VEXAMOOR_CONFIG_HOME=" + home_.file("config")});
                return run(vexamoor_path(), args, {e, input, home_.path()});
            };
            Result& r = results[i];
            r.url = platforms[i]->url();
            const auto start = std::chrono::steady_clock::now();
            // The key is passed padded with spaces. The later plain "k1" with other content is
            // refused as reused, which shows the padding was trimmed.
            r.create = at({"workspace", "create", "Sales Ops", "--description", "Ops", "--idempotency-key", " k1 ",
                           "-o", "json"});
            // took covers only the create, including its polling for the accepted request.
            r.took = std::chrono::steady_clock::now() - start;
            // The same key with other content is the platform's refusal.
            r.create_again = at({"workspace", "create", "Other", "--idempotency-key", "k1"});
            r.show = at({"workspace", "show", "sales-ops", "-o", "yaml"});
            // Deleting prompts on standard error; "yes\n" on standard input accepts.
            r.del = at({"workspace", "delete", "Sales Ops", "--result-schema", "v1", "-o", "json"}, "yes\n");
            r.gone = at({"workspace", "show", "sales-ops"});
        });
    }
    run_parallel(jobs);
    for (size_t i = 0; i < forms.size(); ++i) {
        const Result& r = results[i];
        const std::string id = json_text(r.create.out, "id");
        // 36 characters is the textual UUID form; anything else means the create failed, and the
        // remaining checks would be meaningless.
        ASSERT_EQ(id.size(), 36u) << forms[i] << ": " << r.create.out << r.create.err;
        // show's clone URL is built from this platform's address.
        const std::string clone = r.url + "/git/acme/sales-ops.git";
        EXPECT_OUTCOME(r.create, 0,
                       R"({"clone_url":"","description":"Ops","display_name":"Sales Ops","id":")" + id +
                           R"(","members":1,"name":"sales-ops"})" "\n",
                       "")
            << forms[i];
        EXPECT_OUTCOME(r.create_again, 1, "",
                       legacy_failure("idempotency key conflict: this key was already used for a different request; "
                                      "retry the original request unchanged, or use a new --idempotency-key for the "
                                      "new request [code=IDEMPOTENCY_KEY_REUSED]"))
            << forms[i];
        EXPECT_OUTCOME(r.show, 0,
                       "clone_url: " + clone + "\ndescription: Ops\ndisplay_name: Sales Ops\nid: " + id +
                           "\nmembers: 1\nname: sales-ops\n",
                       "")
            << forms[i];
        EXPECT_OUTCOME(r.del, 0,
                       R"({"schema_version":1,"action":"workspace.delete","result":{"workspace_ref":"Sales Ops"}})" "\n",
                       "Delete workspace Sales Ops? [y/N] ")
            << forms[i];
        EXPECT_OUTCOME(r.gone, 4, "", legacy_failure("no Workspace matches \"sales-ops\"")) << forms[i];
        // The first wait follows the hint: 1 s; 2 s without a usable one.
        const auto first_wait = forms[i] == "1" || forms[i] == "0.5" ? std::chrono::milliseconds(950)
                                : forms[i] == "0" || forms[i].empty() || forms[i][0] == 'W'
                                    ? std::chrono::milliseconds(1950)
                                    : std::chrono::milliseconds(0);
        EXPECT_GE(r.took, first_wait) << forms[i];
    }
}

// The helper answers only get, store, erase and capability requests for this profile's host and
// Tenant, keeps errors off standard output, and bounds its input.
TEST_F(WorkspaceE2E, TheCredentialHelperAnswersGitAndNothingElse) {
    const std::string host = url().substr(std::string("http://").size());
    // Git's credential protocol: key=value lines ending in a blank line, here announcing the
    // authtype capability.
    auto request = [&](const std::string& path, const std::string& h = "") {
        return "protocol=http\nhost=" + (h.empty() ? host : h) + "\npath=" + path + "\ncapability[]=authtype\n\n";
    };
    Batch b = batch();
    // capability answers the same whatever it reads.
    auto& capability = b.add({"workspace", "git-credential", "capability"}, "anything\n");
    auto& store = b.add({"workspace", "git-credential", "store"}, request("git/acme/finance.git"));
    auto& erase = b.add({"workspace", "git-credential", "erase"}, request("git/acme/finance.git"));
    auto& get = b.add({"workspace", "git-credential", "get"}, request("git/acme/finance.git"));
    // --workspace names the very Workspace that the path points at, so this request is granted
    // like the plain get.
    auto& named = b.add({"--workspace", "finance", "workspace", "git-credential", "get"}, request("git/acme/finance.git"));
    auto& tenant = b.add({"workspace", "git-credential", "get"}, request("git/globex/finance.git"));
    auto& other_host = b.add({"workspace", "git-credential", "get"}, request("git/acme/finance.git", "127.0.0.2:1"));
    auto& prefix = b.add({"workspace", "git-credential", "get"}, request("vcs/acme/finance.git"));
    auto& mismatch = b.add({"--workspace", "sales", "workspace", "git-credential", "get"}, request("git/acme/finance.git"));
    auto& json_errors = b.add({"--error-format", "json", "-o", "json", "workspace", "git-credential", "get"},
                              request("git/globex/finance.git"));
    auto& no_authtype = b.add({"workspace", "git-credential", "get"},
                              "protocol=http\nhost=" + host + "\npath=git/acme/finance.git\n");
    // White space after the host is kept, and the host is then none of this
    // profile's: no credential is minted.
    std::vector<const Outcome*> spaced;
    for (const char* tail : {"\r", "\t", " "}) {
        spaced.push_back(&b.add({"workspace", "git-credential", "get"}, request("git/acme/finance.git", host + tail)));
    }
    // A request far past the bound still answers git.
    auto& oversized = b.add({"workspace", "git-credential", "get"}, std::string(2000000, '\0'));
    b.run();

    EXPECT_OUTCOME(capability, 0, "version 0\ncapability authtype\n", "");
    EXPECT_OUTCOME(store, 0, "", "");
    EXPECT_OUTCOME(erase, 0, "", "");
    // Each success is a Basic credential line between the capability and ephemeral lines, with
    // nothing on standard error.
    for (const Outcome* ok : {&get, &named}) {
        ASSERT_EQ(ok->status, 0) << ok->err;
        const std::string head = "capability[]=authtype\nauthtype=Basic\ncredential=";
        ASSERT_EQ(ok->out.rfind(head, 0), 0u) << ok->out;
        const std::string rest = ok->out.substr(head.size());
        const size_t nl = rest.find('\n');
        EXPECT_EQ(rest.substr(nl), "\nephemeral=1\n");
        EXPECT_GT(nl, 40u);  // base64 of x-access-token: and a minted token
        EXPECT_EQ(ok->err, "");
    }
    // Exit codes: 3 for a mismatched Tenant, host, Workspace or missing capability; 4 for a path
    // that is not a Workspace repository; 2 for an unusable host; 1 for oversized input. Each one
    // also writes quit=1 to stop git.
    EXPECT_OUTCOME(tenant, 3, "quit=1\n",
                   helper_failure("Git repository Tenant \"globex\" does not match the selected profile Tenant \"acme\""));
    EXPECT_OUTCOME(other_host, 3, "quit=1\n",
                   helper_failure("Git requested credentials for http://127.0.0.2:1, not this profile's VexaMoor host " +
                                  url()));
    EXPECT_OUTCOME(prefix, 4, "quit=1\n", helper_failure("Git credential path is not a VexaMoor Workspace repository"));
    EXPECT_OUTCOME(mismatch, 3, "quit=1\n", helper_failure("Git credential request does not match the selected Workspace"));
    EXPECT_EQ(json_errors.status, 3);
    EXPECT_EQ(json_errors.out, "quit=1\n") << "the error document stays off git's stream";
    EXPECT_EQ(json_errors.err.rfind(R"({"code":"CLI_AUTH_REQUIRED",)", 0), 0u) << json_errors.err;
    EXPECT_OUTCOME(no_authtype, 3, "quit=1\n",
                   helper_failure("ordinary Git authentication requires Git 2.49+ authtype capability"));
    // How each tail appears in the message: \r and \t are escaped, the space is kept as is.
    const char* const shown[] = {"\\r", "\\t", " "};
    for (size_t i = 0; i < spaced.size(); ++i) {
        EXPECT_OUTCOME(*spaced[i], 2, "quit=1\n",
                       helper_failure("Git host \"http://" + host + shown[i] + "\" is not a usable HTTP URL"));
    }
    EXPECT_OUTCOME(oversized, 1, "quit=1\n",
                   helper_failure("read Git credential request: input exceeds 1048576 bytes"));
}

// A linked checkout with an environment token: link an existing checkout,
// then its status and doctor in every format.
TEST_F(WorkspaceE2E, LinkAndInspectACheckout) {
    // A relative directory resolves against the case's home. --no-link leaves the checkout without
    // .vexamoor.
    const std::string dir = home_.file("fin");
    const Outcome cloned = vx({"workspace", "clone", "finance", "fin", "--no-link"});
    EXPECT_OUTCOME(cloned, 0, "Checkout " + dir + " is ready for Workspace " + kFinance + "; it is not linked.\n", "");
    ASSERT_TRUE(std::filesystem::exists(dir + "/README.md"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/.vexamoor"));
    // In an unlinked checkout, status names the checkout but no Workspace, and its hint is to
    // link.
    EXPECT_OUTCOME(vx_in(dir, {"workspace", "status", "--result-schema", "v1", "-o", "json"}), 0,
                   R"({"schema_version":1,"profile":"default","checkout":")" + dir +
                       R"(","workspace":null,"linked":false,"recovery":"Run vexamoor workspace link <workspace> to bind this checkout.","details":null})"
                       "\n",
                   "");
    // Linking by display name writes the link file and excludes .vexamoor/ in .git/info/exclude,
    // so the file never shows as untracked.
    EXPECT_OUTCOME(vx_in(dir, {"workspace", "link", "Finance"}), 0, "Linked " + dir + " to Workspace Finance.\n", "");
    EXPECT_EQ(read_file(dir + "/.vexamoor/link.json").find(kFinance) != std::string::npos, true);
    EXPECT_NE(read_file(dir + "/.git/info/exclude").find("\n.vexamoor/\n"), std::string::npos);

    // The local head; details expect the same commit for the local, remote and platform heads.
    const std::string head = trimmed(sh("git rev-parse HEAD", env(), dir));
    // This Batch runs every command inside the checkout.
    Batch b([&](const std::vector<std::string>& args, const std::string& input) { return vx_in(dir, args, input); });
    auto& status = b.add({"workspace", "status", "-o", "json", "--result-schema", "v1"});
    auto& status_yaml = b.add({"workspace", "status", "-o", "yaml"});
    auto& doctor = b.add({"workspace", "doctor", "-o", "json"});
    auto& link_v1 = b.add({"workspace", "link", kFinance, "-o", "yaml", "--result-schema", "v1"});
    b.run();
    const std::string details =
        R"({"profile":"default","tenant":"acme","tenant_id":")" + std::string(kTenant) + R"(","workspace_id":")" +
        kFinance + R"(","checkout":")" + dir + R"(","linked":true,"remote":"origin","remote_url":")" +
        clone_url("finance") + R"(","remote_reachable":true,"remote_error":null,"credential_helper":true,)"
        R"("credential_use_http_path":true,"branch":"main","upstream":"origin/main","local_head":")" + head +
        R"(","remote_head":")" + head + R"(","platform_head":")" + head + R"(","clean":true})";
    EXPECT_OUTCOME(status, 0,
                   R"({"schema_version":1,"profile":"default","checkout":")" + dir + R"(","workspace":{"id":")" +
                       kFinance + R"("},"linked":true,"recovery":null,"details":)" + details + "}\n",
                   "");
    EXPECT_EQ(status_yaml.status, 0) << status_yaml.err;
    // YAML without a result schema gets the legacy result notice on standard error.
    EXPECT_EQ(status_yaml.err, kLegacyResultNotice);
    EXPECT_NE(status_yaml.out.find("remote_error: null\n"), std::string::npos) << status_yaml.out;
    EXPECT_NE(status_yaml.out.find("clean: true\n"), std::string::npos) << status_yaml.out;
    EXPECT_EQ(doctor.status, 0) << doctor.err;
    EXPECT_NE(doctor.out.find(R"({"check":"checkout","detail":"working tree is clean","status":"ok"}])"),
              std::string::npos)
        << doctor.out;
    // A v1 link of an already-linked checkout reports the same binding again.
    EXPECT_OUTCOME(link_v1, 0,
                   "schema_version: 1\naction: workspace.link\nresult:\n    checkout: " + dir +
                       "\n    linked: true\n    workspace_id: " + kFinance + "\n",
                   "");
}

// ---- a profile whose credential sits in a real secret service ----

class WorkspaceProfileE2E : public ::testing::Test {
protected:
    // The keyring, repositories and platform are shared by all cases. If no secret service can be
    // run, the pointers stay null and SetUp skips every case.
    static void SetUpTestSuite() {
        if (!PrivateKeyring::available()) return;
        keyring_ = new PrivateKeyring();
        repos_ = new TempDir();
        make_repositories(repos_->path());
        platform_ = new FakePlatformProcess(seed(repos_->path()));
    }
    // The platform, which serves repos_, is stopped before the keyring goes and repos_ is removed.
    // Deleting a null pointer does nothing, so a skipped suite tears down cleanly.
    static void TearDownTestSuite() {
        delete platform_;
        delete keyring_;
        delete repos_;
        platform_ = nullptr;
        keyring_ = nullptr;
        repos_ = nullptr;
    }
    void SetUp() override {
        // A skip only where the tools are missing; a started service that fails is an error.
        if (!PrivateKeyring::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
        ASSERT_TRUE(keyring_->ok()) << "the private secret service did not start";
        ASSERT_TRUE(platform_->ok()) << "the fake platform did not start";
    }

    std::string config() const { return home_.file("config"); }
    std::string clone_url(const std::string& name) const { return platform_->url() + "/git/acme/" + name + ".git"; }

    // Stores profile `name` (a personal access token for the fake's Tenant)
    // and makes it the active profile.
    void login(const std::string& name) {
        // Each login stores the personal access token in the private secret service under
        // config().
        store_keyring_profile(config(), platform_->url(), name, "pat", kProfileToken);
    }

    std::vector<std::string> env() const {
        // The keyring's child environment comes first. The config home and the git settings
        // follow, all scrubbed.
        std::vector<std::string> set = keyring_->child_environment();
        set.push_back("VEXAMOOR_CONFIG_HOME=" + config());
        for (auto& e : git_environment(home_.path(), false)) set.push_back(e);
        return scrubbed_environment(set);
    }
    Outcome vx(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& input = "") const {
        return run(vexamoor_path(), args, {env(), input, cwd.empty() ? home_.path() : cwd});
    }
    // Runs git through sh with each argument in single quotes, so the arguments must contain no
    // single quote, which holds for the calls below.
    Outcome git(const std::string& cwd, const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"git"};
        all.insert(all.end(), args.begin(), args.end());
        std::string script = "exec";
        for (const auto& a : all) script += " '" + a + "'";
        return run("/bin/sh", {"-c", script}, {env(), "", cwd});
    }

    // Shared across cases; each case still gets a fresh home_ and so its own configuration and
    // checkouts.
    static inline PrivateKeyring* keyring_ = nullptr;
    static inline FakePlatformProcess* platform_ = nullptr;
    static inline TempDir* repos_ = nullptr;
    TempDir home_;
};

// A profile login, a clone into the Workspace's name, and then plain git fetch, commit and push
// authenticated by our helper, with doctor checked before and after the tree is dirtied.
TEST_F(WorkspaceProfileE2E, CloneFetchAndPushThroughOurHelper) {
    login("work");
    const std::string dir = home_.file("finance");
    // With no directory given, the clone goes to the Workspace name under the working directory.
    EXPECT_OUTCOME(vx({"workspace", "clone", "finance"}), 0,
                   "Cloned " + clone_url("finance") + " into " + dir + " and linked it to Workspace " + kFinance + ".\n",
                   "");
    EXPECT_EQ(read_file(dir + "/README.md"), "hello\n");
    // The link file records the Workspace, Tenant, profile, host and version 2, with no trailing
    // newline.
    EXPECT_EQ(read_file(dir + "/.vexamoor/link.json"),
              "{\n  \"workspace\": \"" + std::string(kFinance) + "\",\n  \"tenant\": \"acme\",\n  \"tenant_id\": \"" +
                  kTenant + "\",\n  \"profile\": \"work\",\n  \"host\": \"" + platform_->url() +
                  "\",\n  \"version\": 2\n}");
    // No credential was written anywhere git keeps them.
    const std::string config_text = read_file(dir + "/.git/config");
    // The first "git-" in the clone's configuration must be the start of "git-credential". If
    // neither occurs, both finds return npos and still agree.
    EXPECT_EQ(config_text.find("git-"), config_text.find("git-credential"));
    EXPECT_EQ(read_file(home_.file("gitconfig")), "") << "nor in git's global configuration";

    // git itself, through the per-clone helper.
    const Outcome fetch = git(dir, {"fetch", "origin"});
    EXPECT_EQ(fetch.status, 0) << fetch.err;
    std::filesystem::create_directories(dir + "/src");
    write_file(dir + "/src/a.txt", "pushed\n");
    // commit -a stages only tracked files, so a lone new file leaves nothing to commit and the
    // commit must fail.
    const Outcome commit = git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-qam", "x"});
    EXPECT_NE(commit.status, 0) << "nothing staged yet";
    EXPECT_EQ(git(dir, {"add", "src/a.txt"}).status, 0);
    EXPECT_EQ(git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-qm", "add a"}).status, 0);
    const Outcome push = git(dir, {"push", "origin", "HEAD:main"});
    ASSERT_EQ(push.status, 0) << push.err;
    const std::string local = git(dir, {"rev-parse", "HEAD"}).out;
    // Both outputs end in a newline; equality shows the push reached the bare repository's main.
    EXPECT_EQ(git(repos_->path(), {"--git-dir=acme/finance.git", "rev-parse", "main"}).out, local);

    // The doctor: eight rows, all ok once the platform sees the pushed head.
    const Outcome healthy = vx({"workspace", "doctor"}, dir);
    EXPECT_EQ(healthy.status, 0) << healthy.out << healthy.err;
    // Nine lines: the header and eight checks.
    EXPECT_EQ(std::count(healthy.out.begin(), healthy.out.end(), '\n'), 9) << healthy.out;
    EXPECT_EQ(healthy.out.find("error"), std::string::npos) << healthy.out;

    // A dirty working tree: the same eight rows, the last an error, exit 1.
    write_file(dir + "/dirty.txt", "x");
    // Run from the src subdirectory, doctor must still find the checkout root.
    const Outcome dirty = vx({"workspace", "doctor"}, dir + "/src");
    EXPECT_EQ(dirty.status, 1);
    EXPECT_EQ(dirty.err, "");
    EXPECT_EQ(std::count(dirty.out.begin(), dirty.out.end(), '\n'), 9) << dirty.out;
    // The last row begins at the final "checkout "; its columns are padded as in the table.
    const std::string last = dirty.out.substr(dirty.out.rfind("checkout "));
    EXPECT_EQ(last, "checkout           error   working tree has changes\n");
    const Outcome dirty_yaml = vx({"workspace", "doctor", "-o", "yaml"}, dir);
    EXPECT_EQ(dirty_yaml.status, 1);
    EXPECT_NE(dirty_yaml.out.find("-   check: checkout\n    detail: working tree has changes\n    status: error\n"),
              std::string::npos)
        << dirty_yaml.out;
}

// Logging in as work, other, then work again stores both profiles and leaves work active.
TEST_F(WorkspaceProfileE2E, ReuseRefuseAndPreserve) {
    login("work");
    login("other");
    login("work");
    const std::string dir = home_.file("fin");
    EXPECT_OUTCOME(vx({"workspace", "clone", "finance", "fin"}), 0,
                   "Cloned " + clone_url("finance") + " into " + dir + " and linked it to Workspace " + kFinance + ".\n",
                   "");
    // The same Workspace and profile again: the checkout is confirmed, not cloned.
    EXPECT_OUTCOME(vx({"workspace", "clone", kFinance, dir, "-o", "json"}), 0,
                   R"({"workspace_id":")" + std::string(kFinance) + R"(","root":")" + dir + R"(","remote_url":")" +
                       clone_url("finance") + "\"}\n",
                   "");
    EXPECT_OUTCOME(vx({"workspace", "clone", "finance", "fin"}), 0,
                   "Existing checkout " + dir + " is linked to Workspace " + kFinance + ".\n", "");
    // Another profile is refused before git runs.
    EXPECT_OUTCOME(vx({"--profile", "other", "workspace", "clone", "finance", "fin"}), 3, "",
                   legacy_failure("workspace clone: destination is bound to Workspace \"" + std::string(kFinance) +
                                  "\" with a different profile; choose another directory"));

    // sales tracks its own link file: the clone stays, and says how to finish.
    const std::string sales = home_.file("it's sales");
    const Outcome preserved = vx({"workspace", "clone", "sales", "it's sales"});
    // The directory is shell-quoted: the apostrophe is written as '"'"' so the printed command can
    // be pasted as is.
    const std::string finish = "cd '" + home_.path() + "/it'\"'\"'s sales' && vexamoor workspace link '" + kSales +
                               "' --profile 'work'";
    EXPECT_OUTCOME(preserved, 3, "",
                   legacy_failure("refusing to overwrite tracked machine-local metadata .vexamoor/link.json; remove "
                                  "it from Git before linking; checkout preserved at " + sales +
                                  "; finish linking with: " + finish));
    EXPECT_TRUE(std::filesystem::exists(sales + "/.git"));
    // The tracked link file keeps its committed content.
    EXPECT_EQ(read_file(sales + "/.vexamoor/link.json"), "{}\n");
    // In JSON error format, the same way to finish linking appears in the hint field.
    const Outcome doc = vx({"--error-format", "json", "workspace", "clone", "sales", home_.file("again")});
    EXPECT_EQ(doc.status, 3);
    const std::string again = "cd '" + home_.path() + "/again' && vexamoor workspace link '" + kSales + "' --profile 'work'";
    EXPECT_NE(doc.err.find("\"hint\":\"Checkout preserved. Finish linking with: " + again + "\""), std::string::npos)
        << doc.err;
}

// With a keyring profile, the helper grants this host's acme repositories and refuses other
// Tenants, other host names and other path prefixes; git gets no password either.
TEST_F(WorkspaceProfileE2E, TheHelperRefusesOtherTenantsHostsAndPrefixes) {
    login("work");
    const std::string host = platform_->url().substr(std::string("http://").size());
    auto get = [&](const std::string& h, const std::string& path) {
        return vx({"workspace", "git-credential", "get"}, "",
                  "protocol=http\nhost=" + h + "\npath=" + path + "\ncapability[]=authtype\n\n");
    };
    const Outcome ok = get(host, "git/acme/finance.git");
    EXPECT_EQ(ok.status, 0) << ok.err;
    // Four lines: capability, authtype, credential and ephemeral.
    EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 4) << ok.out;
    EXPECT_OUTCOME(get(host, "git/globex/finance.git"), 3, "quit=1\n",
                   helper_failure("Git repository Tenant \"globex\" does not match the selected profile Tenant \"acme\""));
    // localhost on the same port is still another host to the profile.
    EXPECT_OUTCOME(get("localhost:" + host.substr(host.find(':') + 1), "git/acme/finance.git"), 3, "quit=1\n",
                   helper_failure("Git requested credentials for http://localhost:" + host.substr(host.find(':') + 1) +
                                  ", not this profile's VexaMoor host " + platform_->url()));
    EXPECT_OUTCOME(get(host, "api/acme/finance.git"), 4, "quit=1\n",
                   helper_failure("Git credential path is not a VexaMoor Workspace repository"));
    // git itself gets nothing for another host's repository path.
    const Outcome fill = run("/bin/sh",
                             {"-c", "printf 'protocol=http\\nhost=" + host +
                                        "\\npath=git/globex/finance.git\\n\\n' | git -c credential.helper= -c "
                                        "'credential.helper=!vexamoor workspace git-credential' -c "
                                        "credential.useHttpPath=true credential fill"},
                             {env(), "", home_.path()});
    EXPECT_NE(fill.status, 0);
    EXPECT_EQ(fill.out.find("password"), std::string::npos) << fill.out;
}

}  // namespace
}  // namespace vexamoor::e2e
