// The Connection service over recording fakes of its ports: matching,
// listing and changes, setup and the OAuth wait, provider suggestions, the
// setup contract's wire form, proxied calls against a loopback egress server
// through the real HTTP client, and probe classification.
#include "domains/connection/connection.h"

#include <gtest/gtest.h>

#include "adapters/httpclient/client.h"
#include "clierr/clierr.h"
#include "domains/connection/connection_testing.h"
#include "ports/failure.h"
#include "testsupport/http_server.h"

namespace vexamoor::connection {
namespace {

using namespace testing;
using testsupport::Exchange;
using testsupport::HttpServer;

// One background context is shared by the tests; the OAuth wait test derives and cancels its own.
const ctx::Context bg = ctx::Context::background();

// ---- matching ----

TEST(Matching, IdsAndSlugsWithCaseNamesWithout) {
    // The fields overlap across Connections. The slug "sales" of id-1 equals id-2's name under
    // case folding, and "books" is both id-3's slug and, folded, id-1's display name. id-4 holds
    // non-ASCII text.
    const std::vector<ports::Connection> list = {
        conn("id-1", "sales", "Ledger", "Books"),
        conn("id-2", "crm", "Sales", "Customers"),
        conn("id-3", "books", "Other", "Books"),
        conn("id-4", "ΣIGMA", "Straße", "Équipe"),
    };
    // code 0 expects a match whose ID is want. Otherwise want is the whole error text and code is
    // its exit code.
    struct Case {
        std::string ref;
        int code;  // 0: matched
        std::string want;  // the id, or the message
    } cases[] = {
        {"id-1", 0, "id-1"},
        {"crm", 0, "id-2"},
        {"CRM", 4, R"(no connection matches "CRM")"},  // slugs compare with case
        {"SALES", 0, "id-2"},                           // the name, not the slug "sales"
        {"sales", 2, R"(connection reference "sales" is ambiguous; use an id or ref (crm, sales))"},
        {"books", 2, R"(connection reference "books" is ambiguous; use an id or ref (books, sales))"},
        {"σigma", 4, R"(no connection matches "σigma")"},
        {"STRASSE", 4, R"(no connection matches "STRASSE")"},
        {"éQUIPE", 0, "id-4"},  // full Unicode lower-casing
        {"missing\n", 4, R"(no connection matches "missing\n")"},
    };
    // STRASSE finds nothing because lower-casing gives strasse, not straße. σigma finds nothing
    // because ΣIGMA is a slug and is compared without folding. éQUIPE matches because É folds to
    // é. The newline in "missing\n" appears escaped in the quoted reference.
    for (const auto& c : cases) {
        // Each reference is matched against the whole list on its own, so the order of the cases
        // does not matter.
        auto got = MatchConnection(list, c.ref);
        if (c.code == 0) {
            ASSERT_TRUE(got.ok()) << c.ref << ": " << errs::text(got.error());
            EXPECT_EQ(got->ID, c.want) << c.ref;
            continue;
        }
        ASSERT_FALSE(got.ok()) << c.ref;
        EXPECT_EQ(clierr::ExitCode(got.error()), c.code) << c.ref;
        EXPECT_EQ(errs::text(got.error()), c.want) << c.ref;
        // No matching error may carry a safe message, so none of them can be shown as public text.
        EXPECT_EQ(errs::find_safe_message(got.error()).value_or(""), "") << c.ref;  // not public
    }
    // The same Connection listed twice matches once.
    auto twice = MatchConnection({list[1], list[1]}, "Sales");
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice->ID, "id-2");
}

// ---- listing and changes ----

TEST(Changes, ListShowDeleteMoveReachThePlatformInOrder) {
    {
        Platform p;
        // With no Workspace reference, List records a "(or none)" selection and the all-Workspaces
        // listing. With finance, the fake selects kWs and lists only it.
        auto all = p.service.List(bg, "prof", "");
        ASSERT_TRUE(all.ok());
        EXPECT_TRUE(all->AllWorkspaces);
        auto one = p.service.List(bg, "prof", "finance");
        ASSERT_TRUE(one.ok());
        EXPECT_FALSE(one->AllWorkspaces);  // even when empty
        // The four recorded calls show that each List makes exactly one selection and one listing.
        EXPECT_EQ(p.calls, (std::vector<std::string>{"select  (or none)", "list all", "select finance (or none)",
                                                     "list " + kWs}));
    }
    {
        // Show without a Workspace reads the Connection and its contract from its own Workspace.
        Platform p;
        // This is a custom Connection (no provider) that lives in kOtherWs. Show lists everything,
        // reads c1 from kOtherWs, then asks for the custom_connection contract with an empty
        // provider id.
        auto custom = conn("c1", "api", "API", "API");
        custom.WorkspaceID = kOtherWs;
        p.api.connections = {custom};
        auto d = p.service.Show(bg, "prof", "", "api");
        ASSERT_TRUE(d.ok()) << errs::text(d.error());
        EXPECT_EQ(d->Contract.Target.value, "custom_connection");
        EXPECT_EQ(p.calls, (std::vector<std::string>{"select  (or none)", "list all", "get c1 in " + kOtherWs,
                                                     "contract custom_connection "}));
    }
    {
        Platform p;
        p.api.connections = {conn("c1", "gh", "GitHub", "GitHub", "github")};
        // Delete makes no second read: it selects, lists and deletes, and returns the slug as
        // listed.
        auto d = p.service.Delete(bg, "prof", "finance", "gh");
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d->Slug, "gh");
        EXPECT_EQ(p.calls, (std::vector<std::string>{"select finance", "list " + kWs, "delete c1 in " + kWs}));
    }
    {
        // Moving to the Workspace the Connection is in: refused after both selections.
        Platform p;
        p.api.connections = {conn("c1", "gh", "GitHub", "GitHub", "github")};
        // finance resolves to kWs in the fake, which is the Connection's own Workspace. The move
        // is therefore refused with exit code 2 after the destination selection and before any
        // move call.
        auto same = p.service.Move(bg, "prof", kWs, "finance", "gh");
        ASSERT_FALSE(same.ok());
        EXPECT_EQ(clierr::ExitCode(same.error()), 2);
        EXPECT_EQ(errs::find_safe_message(same.error()), "source and destination Workspace must be different");
        EXPECT_EQ(p.calls, (std::vector<std::string>{"select " + kWs, "list " + kWs, "select finance"}));
        p.calls.clear();
        // From finance (kWs) to marketing, the fake selects kOtherWs, and the last recorded call
        // is the move itself.
        auto moved = p.service.Move(bg, "prof", "finance", "marketing", "gh");
        ASSERT_TRUE(moved.ok());
        EXPECT_EQ(p.calls.back(), "move c1 from " + kWs + " to " + kOtherWs);
    }
    {
        Platform p;
        // A resolver bound to kWs makes the all-Workspaces listing fail with exit code 5 and a
        // public message.
        p.resolver.bound = kWs;
        auto bound = p.service.ListAllWorkspaces(bg, "prof");
        ASSERT_FALSE(bound.ok());
        EXPECT_EQ(clierr::ExitCode(bound.error()), 5);
        EXPECT_EQ(errs::find_safe_message(bound.error()), "bound credentials cannot select --all-workspaces");
    }
}

// The static update finds the Connection in the selected Workspace, then
// reads the contract and sends the update for that Connection and Workspace.
TEST(Changes, UpdateMatchesThenAppliesTheStaticUpdate) {
    // This static-update port appends to the Platform's own call list, so its calls interleave
    // with the selector's and the API's in one record.
    class Updates final : public ports::StaticUpdateAPI {
    public:
        std::vector<std::string>& calls;
        explicit Updates(std::vector<std::string>& c) : calls(c) {}
        errs::Result<ports::StaticUpdateResult> ApplyStaticUpdate(const ctx::Context&, const std::string&,
                                                                  const std::string&,
                                                                  const ports::StaticUpdateTarget& t,
                                                                  const ports::StaticUpdateRequest& r) override {
            // Only the first four characters of the revision are recorded, which is enough to tell
            // which revision reached the patch.
            calls.push_back("patch " + t.Resource.value + " " + t.CredentialID + " " + t.WorkspaceID + " " +
                            r.Revision.substr(0, 4));
            return ports::StaticUpdateResult{};
        }
        errs::Result<ports::StaticUpdateContract> GetStaticUpdateContract(
            const ctx::Context&, const std::string&, const std::string&, const ports::StaticUpdateTarget& t) override {
            calls.push_back("contract " + t.Resource.value + " " + t.CredentialID + " " + t.WorkspaceID);
            ports::StaticUpdateContract k;
            // The revision is 64 'f' characters. The request sets none, so "ffff" in the patch
            // line shows that the contract's revision was sent.
            k.Revision = std::string(64, 'f');
            return k;
        }
    };
    Platform p;
    Updates updates(p.calls);
    p.service.staticUpdates = &updates;
    p.api.connections = {conn("c1", "payments", "Payments", "Payments")};
    ports::StaticUpdateRequest req;
    req.Name = "Payments 2";
    // PAYMENTS matches the name Payments under case folding. The empty Workspace reference still
    // selects kWs, because Update needs a Workspace, and the contract read precedes the patch.
    ASSERT_TRUE(p.service.Update(bg, "prof", "", "PAYMENTS", req).ok());
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select ", "list " + kWs, "contract connection c1 " + kWs,
                                                 "patch connection c1 " + kWs + " ffff"}));
    p.calls.clear();
    // An unmatched reference ends with exit code 4 right after the listing, so neither a contract
    // read nor a patch is recorded.
    auto missing = p.service.Update(bg, "prof", "finance", "nothing", req);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(clierr::ExitCode(missing.error()), 4);
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select finance", "list " + kWs}));
}

TEST(Changes, HelpersWithoutTheirPortsFail) {
    // New with a null resolver and platform and no options leaves every port null. Each helper
    // then fails with its own message: exit code 2 for the values reader and 1 for the output
    // writer.
    Service s = New(nullptr, nullptr);
    auto values = s.ReadValuesFile(ctx::Context::background(), "/x", 10);
    EXPECT_EQ(errs::text(values.error()), "values file access is unavailable");
    EXPECT_EQ(clierr::ExitCode(values.error()), 2);
    EXPECT_EQ(errs::text(s.ReadInputFile(ctx::Context::background(), "/x", 10).error()),
              "input file access is unavailable");
    auto out = s.WriteOutputFile("/x", "y");
    // The output check happens before any path handling, so the path "/x" is never used.
    EXPECT_EQ(errs::text(out.error()), "output file access is unavailable");
    EXPECT_EQ(clierr::ExitCode(out.error()), 1);
    EXPECT_EQ(errs::text(s.Prompt(bg, "Token", true).error()), "interactive prompting is unavailable");

    // A failed write names the file and keeps the writer's code.
    struct Refusing final : OutputWriter {
        // The writer checks that the 0600 mode arrives, then fails with a permission error.
        errs::Status WriteAtomic(const std::string&, std::string_view, unsigned mode) override {
            EXPECT_EQ(mode, 0600u);
            return clierr::New(clierr::kPermissionDenied, "permission denied");
        }
    } refusing;
    s.output = &refusing;
    // The wrap prefixes the path, and the permission error's exit code 5 survives it.
    auto denied = s.WriteOutputFile("/etc/out", "y");
    EXPECT_EQ(errs::text(denied.error()), "write provider response file /etc/out: permission denied");
    EXPECT_EQ(clierr::ExitCode(denied.error()), 5);
}

TEST(WireForm, EmptyProviderIsNullAndJSONIsHTMLSafe) {
    // A custom contract with no provider and HTML-special characters in its display name and
    // description.
    auto k = contract("custom_connection", "", "Custom <API> & co");
    k.Description = "a & b";
    const json::Value j = ContractWire(k, json::Keys::Json);
    // The compact JSON keeps provider_id as null, escapes <, > and &, leaves out the empty auth
    // options and actions, and still writes capabilities although both flags are false.
    EXPECT_EQ(json::compact(j),
              R"({"contract_version":1,"target":"custom_connection","provider_id":null,"display_name":"Custom \u003cAPI\u003e \u0026 co","description":"a \u0026 b","capabilities":{"proxyable":false,"revealable":false}})");
    const json::Value y = ContractWire(k, json::Keys::Yaml);
    // The YAML value keeps provider_id as an explicit null and leaves the display name unescaped.
    ASSERT_TRUE(y.find("provider_id"));
    EXPECT_TRUE(y.find("provider_id")->is_null());
    EXPECT_EQ(y.find("display_name")->as_string(), "Custom <API> & co");
    // A catalog contract's provider comes through as a plain string.
    EXPECT_EQ(ContractWire(contract("catalog_connection", "github"), json::Keys::Yaml).find("provider_id")->as_string(),
              "github");
}

// ---- setup, providers and OAuth ----

TEST(Setup, AuthorizeRefusesCustomAndSendsScopesOnlyWhenGiven) {
    Platform p;
    p.api.connections = {conn("c1", "api", "API", "API"), conn("c2", "gh", "GitHub", "GitHub", "github")};
    // The API Connection has no provider, so Authorize refuses it with exit code 2 and a public
    // message before anything is submitted.
    auto custom = p.service.Authorize(bg, "prof", "finance", "api", {"repo"});
    ASSERT_FALSE(custom.ok());
    EXPECT_EQ(clierr::ExitCode(custom.error()), 2);
    EXPECT_EQ(errs::find_safe_message(custom.error()), "Custom Connections do not support OAuth authorization");
    EXPECT_TRUE(p.api.submitted.empty());

    // Two queued answers, one for each Authorize call below.
    p.api.setup_answers = {ports::SetupResponse{}, ports::SetupResponse{}};
    ASSERT_TRUE(p.service.Authorize(bg, "prof", "finance", "gh", {}).ok());
    ASSERT_TRUE(p.service.Authorize(bg, "prof", "finance", "gh", {"repo", "read:org"}).ok());
    ASSERT_EQ(p.api.submitted.size(), 2u);
    // An empty scope list stays empty in the request, and given scopes keep their order. The
    // request names the catalog target, the provider and the Connection id, and sets no name.
    EXPECT_TRUE(p.api.submitted[0].OAuth.Scopes.empty());
    EXPECT_EQ(p.api.submitted[1].OAuth.Scopes, (std::vector<std::string>{"repo", "read:org"}));
    EXPECT_EQ(p.api.submitted[1].ProviderID, "github");
    EXPECT_EQ(p.api.submitted[1].ConnectionID, "c2");
    EXPECT_EQ(p.api.submitted[1].Target.value, "catalog_connection");
    EXPECT_TRUE(p.api.submitted[1].Name.empty());
}

TEST(Setup, PrepareOAuthKeepsTheURLUnlessABrowserTookIt) {
    // Counts Open calls; starts decides whether the browser reports success.
    struct FakeBrowser final : Browser {
        bool starts = true;
        int opened = 0;
        bool Open(const ctx::Context&, const std::string&) override {
            ++opened;
            return starts;
        }
    };
    const std::string setup = "33333333-3333-4333-8333-333333333333";
    ports::SetupResponse r;
    r.RedirectURL = "https://idp.test/authorize";
    // A setup id that PrepareOAuth rejects. The cases below use setup, which it accepts.
    r.SetupID = "not-a-uuid";
    {
        Platform p;
        FakeBrowser b;
        p.service.browser = &b;
        auto bad = p.service.PrepareOAuth(bg, "prof", "finance", r, false);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(errs::text(bad.error()), "the server did not return a stable OAuth setup id");
        EXPECT_EQ(clierr::ExitCode(bad.error()), 1);
        // The rejected id fails with exit code 1 before any recorded selection and without opening
        // the browser.
        EXPECT_TRUE(p.calls.empty());  // before any selection or browser start
        EXPECT_EQ(b.opened, 0);
    }
    r.SetupID = setup;
    struct Case {
        bool no_browser, starts, want_url;
        int opened;
    } cases[] = {{false, true, false, 1}, {false, false, true, 1}, {true, true, true, 0}};
    for (const auto& c : cases) {
        Platform p;
        FakeBrowser b;
        b.starts = c.starts;
        p.service.browser = &b;
        // Every case passes the same response, so only the browser flags differ.
        auto f = p.service.PrepareOAuth(bg, "prof", "finance", r, c.no_browser);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(f->RedirectURL.empty(), !c.want_url);
        EXPECT_EQ(b.opened, c.opened);
    }
}

TEST(Setup, WaitOAuthReadsOneSecondApartAndOnceAtTheDeadline) {
    const std::string setup = "33333333-3333-4333-8333-333333333333";
    OAuthFlow flow;
    flow.setup_id = setup;
    // The flow waits for the Connection whose id equals the setup id in kWs.
    flow.selection.WorkspaceID = kWs;
    {
        // Connected but not yet "active": the wait goes on; 2.5 s reads at 0, 1, 2 and 2.5.
        Platform p;
        auto c = conn(setup, "gh", "GitHub", "GitHub", "github");
        c.Status = "authorizing";
        p.api.connections = {c};
        // With 2.5 s, the recorded waits are 1000, 1000 and the remaining 500 ms. The last read
        // falls at the deadline, and then the timeout error is returned.
        auto got = p.service.WaitOAuth(bg, flow, std::chrono::milliseconds(2500));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(errs::text(got.error()),
                  "authorization did not complete before the timeout; run connection authorize to retry");
        EXPECT_EQ(p.calls, (std::vector<std::string>{"list " + kWs, "sleep 1000ms", "list " + kWs, "sleep 1000ms",
                                                     "list " + kWs, "sleep 500ms", "list " + kWs}));
    }
    {
        Platform p;
        auto c = conn(setup, "gh", "GitHub", "GitHub", "github");
        c.Connected = false;
        p.api.connections = {c};
        int reads = 0;
        // Each listing bumps reads. The third listing flips the Connection to connected and
        // active, and the wait returns on that read, so exactly three listings happen.
        p.api.on_list = [&] {
            if (++reads == 3) {
                p.api.connections[0].Connected = true;
                p.api.connections[0].Status = "active";
            }
        };
        // A five-minute timeout is never reached, because the third read succeeds.
        auto got = p.service.WaitOAuth(bg, flow, std::chrono::minutes(5));
        ASSERT_TRUE(got.ok());
        EXPECT_EQ(got->ID, setup);
        EXPECT_EQ(reads, 3);
    }
    {
        // A cancelled context ends the wait with its own error.
        Platform p;
        p.api.connections = {};
        auto cancelled = bg.with_cancel();
        // The context is cancelled before the wait starts. The result is ctx::Canceled, matched
        // with errs::is.
        cancelled.cancel();
        auto got = p.service.WaitOAuth(cancelled, flow, std::chrono::minutes(5));
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(errs::is(got.error(), ctx::Canceled()));
    }
}

TEST(Providers, CatalogueOnlyInPlatformOrder) {
    Platform p;
    auto gh = contract("catalog_connection", "github", "GitHub");
    gh.AuthOptions = {ports::SetupAuthOption{.AuthMethod = "oauth2", .Label = "", .Fields = {}, .AuthorizationKind = ""},
                      ports::SetupAuthOption{.AuthMethod = "pat", .Label = "", .Fields = {}, .AuthorizationKind = ""}};
    gh.Capabilities.Proxyable = true;
    // Five contracts: a secret, the github catalog entry, a custom one, a catalog one with no
    // provider, and aws-s3.
    p.api.contracts = {contract("secret", ""), gh, contract("custom_connection", ""), contract("catalog_connection", ""),
                       contract("catalog_connection", "aws-s3")};
    // Only the two catalog contracts with a provider id survive, in platform order. Auth methods
    // come from the auth options in order, and proxyable comes from the capabilities.
    auto got = p.service.Providers(bg, "prof");
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].ID, "github");
    EXPECT_EQ((*got)[0].AuthMethods, (std::vector<std::string>{"oauth2", "pat"}));
    EXPECT_TRUE((*got)[0].Proxyable);
    EXPECT_EQ((*got)[1].ID, "aws-s3");
}

TEST(Providers, NotFoundGainsASuggestionOrTheListSentence) {
    // The custom entry google-drivf sits one edit away from google-drive.
    const std::vector<ports::SetupContract> catalogue = {
        contract("catalog_connection", "google-drive"), contract("catalog_connection", "github"),
        contract("catalog_connection", "gitlab"), contract("custom_connection", "google-drivf")};
    struct Case {
        std::string provider;
        std::string suggestion;
    } cases[] = {
        {"Google_Drve", "google-drive"},
        {"google-drive", ""},  // itself in the catalogue
        {"gitxab", ""},        // github and gitlab both at distance 1... gitlab at 1, github at 2
        {"githib", "github"},
        {"gitlub", ""},        // gitlab 1, github 1: a tie
        {"google.drive", ""},  // not the provider id form
        {"dropbox", ""},       // nothing within 2
        {std::string(129, 'a'), ""},
    };
    // gitxab is checked apart from its table entry: gitlab is one substitution away and github
    // two, so the answer is gitlab.
    for (const auto& c : cases) {
        if (c.provider == "gitxab") {
            EXPECT_EQ(ProviderSuggestion(c.provider, catalogue), "gitlab");
            continue;
        }
        // githib is one edit from github and two from gitlab, so github wins. gitlub is one edit
        // from both, and that tie yields nothing. Google_Drve, despite its case and underscore,
        // yields google-drive. An id of 129 bytes yields nothing.
        EXPECT_EQ(ProviderSuggestion(c.provider, catalogue), c.suggestion) << c.provider;
    }
    // kitten to sitting takes two substitutions and one insertion; the empty string needs three
    // insertions to become abc.
    EXPECT_EQ(ProviderDistance("kitten", "sitting"), 3);
    EXPECT_EQ(ProviderDistance("", "abc"), 3);

    Platform p;
    p.api.contracts = catalogue;
    // Every contract lookup now fails with a public not-found while the catalogue listing still
    // works. ProviderContract therefore adds the closest id to the message and a matching hint,
    // keeping exit code 4.
    p.api.contract_failure = clierr::NewPublic(clierr::kNotFound, "resource not found");
    auto near = p.service.ProviderContract(bg, "Google_Drve", "prof");
    ASSERT_FALSE(near.ok());
    EXPECT_EQ(errs::text(near.error()),
              "resource not found; did you mean \"google-drive\"? Inspect it with `vexamoor connection provider show "
              "google-drive`");
    EXPECT_EQ(errs::find_safe_hint(near.error()),
              "Inspect the suggested provider with vexamoor connection provider show google-drive.");
    EXPECT_EQ(clierr::ExitCode(near.error()), 4);
    // dropbox has no catalogue id within two edits, so the message points to the provider list
    // instead.
    auto far = p.service.ProviderContract(bg, "dropbox", "prof");
    EXPECT_EQ(errs::text(far.error()),
              "resource not found; list valid provider IDs with `vexamoor connection provider list`");
    EXPECT_EQ(errs::find_safe_hint(far.error()), "List valid provider IDs with vexamoor connection provider list.");

    // Other targets, other codes and a failed catalogue leave the error unchanged.
    auto custom = p.service.Contract(bg, ports::SetupTarget("custom_connection"), "", "prof");
    EXPECT_EQ(errs::text(custom.error()), "resource not found");
    p.api.contract_failure = clierr::NewPublic(clierr::kPermissionDenied, "forbidden");
    EXPECT_EQ(errs::text(p.service.ProviderContract(bg, "githib", "prof").error()), "forbidden");
    p.api.contract_failure = clierr::NewPublic(clierr::kNotFound, "resource not found");
    // failure makes the fake's listing fail with a network error, so no suggestion can be
    // computed, and the lookup's own not-found comes back without a hint.
    p.api.failure = clierr::NewPublic(clierr::kNetwork, "down");
    auto unlisted = p.service.ProviderContract(bg, "githib", "prof");
    EXPECT_EQ(errs::text(unlisted.error()), "resource not found");
    EXPECT_FALSE(errs::find_safe_hint(unlisted.error()).has_value());
}

// ---- proxied calls ----

// An egress gateway on loopback that records what reached it.
struct Egress {
    HttpServer server;
    Egress() {
        // Routes by substrings of the target: /slow waits 1.5 s before answering, /redirect
        // answers 302, /gzip sends a gzip body, /eleven sends 11 bytes, and anything else sends
        // 10.
        server.fallback([](Exchange& ex) {
            const auto& t = ex.request().target;
            if (t.find("/slow") != std::string::npos) {
                // 1500 ms exceeds the 700 ms timeout that the failure cases set, which produces
                // the time-out case.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
            if (t.find("/redirect") != std::string::npos) return ex.respond(302, {{"Location", "/elsewhere"}}, "");
            if (t.find("/gzip") != std::string::npos) {
                return ex.respond(200, {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}},
                                  testsupport::gzip("decoded"));
            }
            if (t.find("/eleven") != std::string::npos) return ex.respond(200, {}, "01234567890");
            ex.respond(200, {{"Content-Type", "text/plain"}}, "0123456789");
        });
    }
};

ports::ConnectionCallRequest call_request(std::string path) {
    ports::ConnectionCallRequest r;
    r.Reference = "my api";
    r.Method = "POST";
    r.Path = std::move(path);
    r.Timeout = std::chrono::seconds(5);
    // MaxBytes 10 equals the default answer's length, so the plain path sits exactly at the limit.
    r.MaxBytes = 10;
    r.Profile = "prof";
    r.Workspace = "finance";
    return r;
}

TEST(Call, WireFormOfTheProxiedRequest) {
    Egress egress;
    // This client does not follow redirects, so a 302 reaches the caller as an answer.
    auto client = httpclient::NewNoRedirect(std::chrono::seconds(600));
    Platform p;
    p.service.http = client.get();
    // The slug contains a space and a slash. The reference "my api" matches the name My API under
    // case folding.
    p.api.connections = {conn("c1", "a b/c", "My API", "My API")};
    p.api.egress = egress.server.url("/base/");

    auto r = call_request("/items/a b");
    // Query pairs reach the gateway sorted by key, with repeated keys in the given order: b=1,
    // a=2, a=1 x becomes a=2&a=1+x&b=1.
    r.Query = {{"b", "1"}, {"a", "2"}, {"a", "1 x"}};
    r.Headers.set("Authorization", "Bearer mine");
    r.Headers.set("X-Trace", "t");
    r.Body = R"({"x":1})";
    auto got = p.service.Call(bg, r);
    ASSERT_TRUE(got.ok()) << errs::text(got.error());
    auto seen = egress.server.requests().back();
    // The base path /base/ is followed by v1/egress, then the slug escaped as one segment
    // (a%20b%2Fc), then the call path with its space as %20.
    EXPECT_EQ(seen.target, "/base/v1/egress/a%20b%2Fc/items/a%20b?a=2&a=1+x&b=1");
    // The caller's Authorization header is replaced by the call-session token. Other headers pass
    // through, a body without a type gets application/json, and no User-Agent is added.
    EXPECT_EQ(seen.header("Authorization"), "Bearer session-token");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("X-Trace"), "t");
    EXPECT_FALSE(seen.has_header("User-Agent"));
    // The call session is requested for kWs after the listing.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select finance", "list " + kWs, "call-session " + kWs}));

    // A body with its own type keeps it; no body, no type.
    r.Headers.set("Content-Type", "text/csv");
    ASSERT_TRUE(p.service.Call(bg, r).ok());
    EXPECT_EQ(egress.server.requests().back().header("Content-Type"), "text/csv");
    auto bare = call_request("/");
    ASSERT_TRUE(p.service.Call(bg, bare).ok());
    EXPECT_FALSE(egress.server.requests().back().has_header("Content-Type"));
}

TEST(Call, AnswersLimitsAndFailures) {
    Egress egress;
    auto client = httpclient::NewNoRedirect(std::chrono::seconds(600));
    struct Case {
        std::string name, path, endpoint;
        bool proxyable = true;
        int code = 0;  // 0: an answer
        std::string message{};
        int status = 200;
        std::string body{};
    };
    const std::string url = egress.server.url("");
    // Eleven bytes against the 10-byte limit fail with exit code 1. A time-out and a closed port
    // fail with 6, and a non-proxyable Connection fails with 2. An endpoint with a query, user
    // info or a non-http scheme is rejected with 1.
    const Case cases[] = {
        {"exactly the limit", "/ten", url, true, 0, "", 200, "0123456789"},
        {"one byte over", "/eleven", url, true, 1,
         "provider response exceeds the 10-byte limit; raise --max-bytes deliberately if needed"},
        {"redirect returned", "/redirect", url, true, 0, "", 302, ""},
        {"gzip decoded", "/gzip", url, true, 0, "", 200, "decoded"},
        {"time-out", "/slow", url, true, 6, "could not reach the Connection egress gateway"},
        {"not proxyable", "/ten", url, false, 2, R"(connection "a b/c" is not proxyable)"},
        {"endpoint with a query", "/ten", url + "/?x=1", true, 1, "the server returned an invalid egress endpoint"},
        {"endpoint with a user", "/ten", "http://u@127.0.0.1:1", true, 1,
         "the server returned an invalid egress endpoint"},
        {"endpoint not http", "/ten", "ftp://127.0.0.1", true, 1, "the server returned an invalid egress endpoint"},
        {"nobody listening", "/ten", "http://127.0.0.1:1", true, 6, "could not reach the Connection egress gateway"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh Platform, so its calls and endpoint do not leak into the next
        // case.
        Platform p;
        p.service.http = client.get();
        p.api.connections = {conn("c1", "a b/c", "My API", "My API", "", c.proxyable)};
        p.api.egress = c.endpoint;
        auto r = call_request(c.path);
        r.Method = "GET";
        // 700 ms is below /slow's 1.5 s delay but long enough for the other routes.
        r.Timeout = std::chrono::milliseconds(700);
        auto got = p.service.Call(bg, r);
        if (c.code == 0) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << errs::text(got.error());
            EXPECT_EQ(got->StatusCode, c.status) << c.name;
            EXPECT_EQ(got->Body, c.body) << c.name;
            // Content-Encoding and Content-Length are absent from every answer, including the
            // decoded gzip one.
            EXPECT_FALSE(got->Headers.has("Content-Encoding")) << c.name;
            EXPECT_FALSE(got->Headers.has("Content-Length")) << c.name;
            if (c.status == 302) {
                EXPECT_EQ(got->Headers.get("Location"), "/elsewhere");
            }
            continue;
        }
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(clierr::ExitCode(got.error()), c.code) << c.name;
        EXPECT_EQ(errs::text(got.error()), c.message) << c.name;
        if (!c.proxyable) {
            // A non-proxyable Connection stops after the listing, before any call session is
            // requested.
            EXPECT_EQ(p.calls.back(), "list " + kWs) << "no call session for " << c.name;
        }
    }
    // The limit error is recognisable through wrapping.
    const errs::Error over = std::make_shared<ResponseLimitExceeded>(7);
    // ResponseLimitExceeded with limit 7, wrapped once, still matches ports::ErrResponseTooLarge.
    EXPECT_TRUE(errs::is(errs::wrap("x", over), ports::ErrResponseTooLarge()));
}

// ---- probes ----

ports::ConnectionProbe probe(std::string id, std::string purpose, std::string path) {
    // A GET probe with no query and a 65536-byte limit.
    return ports::ConnectionProbe{std::move(id), std::move(purpose), "GET", std::move(path), {}, 65536};
}

ports::ConnectionProbeContract probe_contract(std::vector<ports::ConnectionProbe> probes, bool refresh = false) {
    // Schema 1 with the ids the report fixtures expect (c1, kWs, github), marked configured.
    // refresh asks for a second contract after connectivity.
    ports::ConnectionProbeContract k;
    k.SchemaVersion = 1;
    k.ConnectionID = "c1";
    k.WorkspaceID = kWs;
    k.ProviderID = "github";
    k.Configured = true;
    k.RefreshAfterConnectivity = refresh;
    k.Probes = std::move(probes);
    return k;
}

TEST(Probe, VerdictsFromTheProbesAnswers) {
    HttpServer egress;
    egress.fallback([](Exchange& ex) {
        const std::string& t = ex.request().target;
        const size_t at = t.find("/status/");
        if (t.find("/big") != std::string::npos) return ex.respond(200, {}, std::string(100, 'x'));
        // Other targets get 200 with {}. /status/NNN answers with the three digits after the
        // 8-character "/status/" as its code.
        ex.respond(at == std::string::npos ? 200 : std::stoi(t.substr(at + 8, 3)), {}, "{}");
    });
    auto client = httpclient::NewNoRedirect(std::chrono::seconds(600));
    // Not configured, with a reason and a hint and no probes.
    auto not_configured = probe_contract({});
    not_configured.Configured = false;
    not_configured.Reason = "not_connected";
    not_configured.Hint = "reconnect";
    // A 10-byte limit against /big's 100-byte answer.
    auto big = probe("big", "connectivity", "/big");
    big.MaxBytes = 10;
    auto queried = probe("q", "authentication", "/user");
    queried.Query = {{"b", "2"}, {"a", "1"}};
    // contracts are served one per contract read. healthy and auth use the tri helper's strings,
    // and observations counts the recorded probes.
    struct Case {
        std::string name;
        std::vector<ports::ConnectionProbeContract> contracts;
        std::string healthy, auth, reason;  // "null", "true" or "false"; reason "" for null
        size_t observations;
    } cases[] = {
        {"not configured", {not_configured}, "false", "null", "not_connected", 0},
        {"connectivity only", {probe_contract({probe("c", "connectivity", "/")})}, "null", "null", "", 1},
        {"both pass",
         {probe_contract({probe("c", "connectivity", "/")}, true),
          probe_contract({probe("c", "connectivity", "/"), probe("a", "authentication", "/status/204")})},
         "true", "true", "", 3},
        {"auth 401", {probe_contract({probe("a", "authentication", "/status/401")})}, "false", "false",
         "probe_http_failure", 1},
        {"auth 500", {probe_contract({probe("a", "authentication", "/status/500")})}, "false", "null",
         "probe_http_failure", 1},
        {"over its limit", {probe_contract({big})}, "null", "null", "probe_response_too_large", 1},
        {"query in key order", {probe_contract({queried})}, "true", "true", "", 1},
    };
    auto tri = [](const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "null"; };
    // The refresh flag in the first contract makes Probe read a second contract, giving 1 + 2
    // observations. A 401 on authentication marks auth false. A 500 leaves auth unknown yet health
    // false. An over-limit answer leaves both unknown with probe_response_too_large.
    for (const auto& c : cases) {
        Platform p;
        p.service.http = client.get();
        p.api.egress = egress.url("");
        p.api.connections = {conn("c1", "gh", "GitHub", "GitHub", "github")};
        // The queue is consumed in order, so the first contract read gets the first entry.
        p.api.probe_contracts = {c.contracts.begin(), c.contracts.end()};
        auto got = p.service.Probe(bg, ProbeRequest{"gh", "prof", "finance", "", std::chrono::seconds(5)});
        ASSERT_TRUE(got.ok()) << c.name << ": " << errs::text(got.error());
        EXPECT_EQ(tri(got->Healthy), c.healthy) << c.name;
        EXPECT_EQ(tri(got->AuthVerified), c.auth) << c.name;
        EXPECT_EQ(got->Reason.value_or(""), c.reason) << c.name;
        EXPECT_EQ(got->Probes.size(), c.observations) << c.name;
        // Connected follows healthy: it is true only when the verdict is true.
        EXPECT_EQ(got->Connected, c.healthy == "true") << c.name;
        if (c.name == "over its limit") {
            EXPECT_EQ(got->Probes[0].Error, "provider response exceeded the probe byte limit; health is unknown");
            EXPECT_EQ(got->Hint, "Inspect the provider with connection call --max-bytes using a deliberate limit, "
                                 "then update the server's probe definition.");
        }
        if (c.name == "query in key order") {
            // The probe query reaches the gateway in key order, a=1 before b=2, after the slug gh
            // and the probe path.
            EXPECT_EQ(egress.requests().back().target, "/v1/egress/gh/user?a=1&b=2");
        }
        if (c.name == "both pass") {
            // The second contract read, tagged "after", happens exactly once.
            EXPECT_EQ(std::count(p.calls.begin(), p.calls.end(), "probe-contract c1 in " + kWs + " after"), 1);
        }
    }
    // A zero timeout fails before any platform call.
    Platform p;
    // A zero timeout fails with exit code 2 before any platform call is recorded.
    auto zero = p.service.Probe(bg, ProbeRequest{"gh", "prof", "finance", "", ports::Duration::zero()});
    EXPECT_EQ(clierr::ExitCode(zero.error()), 2);
    EXPECT_EQ(errs::text(zero.error()), "probe timeout must be positive");
    EXPECT_TRUE(p.calls.empty());
}

TEST(Probe, StrictContractValidation) {
    // A report whose ids match probe_contract's, so only the edited field decides each case.
    ProbeReport report;
    report.ConnectionID = "c1";
    report.WorkspaceID = kWs;
    report.ProviderID = "github";
    // Starts from a valid contract with one connectivity probe and applies one edit.
    auto with = [](std::function<void(ports::ConnectionProbeContract&)> edit) {
        auto k = probe_contract({probe("c", "connectivity", "/")});
        edit(k);
        return k;
    };
    // stage defaults to 0 and valid to false, so a case that lists neither expects rejection in
    // stage 0.
    struct Case {
        std::string name;
        ports::ConnectionProbeContract k;
        int stage = 0;
        bool valid = false;
    } cases[] = {
        {"plain", with([](auto&) {}), 0, true},
        {"refresh in stage 0", with([](auto& k) { k.RefreshAfterConnectivity = true; }), 0, true},
        {"refresh again in stage 1", with([](auto& k) { k.RefreshAfterConnectivity = true; }), 1},
        {"refresh with two probes", with([](auto& k) {
             k.RefreshAfterConnectivity = true;
             k.Probes.push_back(probe("a", "authentication", "/u"));
         })},
        {"schema 2", with([](auto& k) { k.SchemaVersion = 2; })},
        {"other connection", with([](auto& k) { k.ConnectionID = "c2"; })},
        {"other workspace", with([](auto& k) { k.WorkspaceID = kOtherWs; })},
        {"three probes", with([](auto& k) {
             k.Probes.push_back(probe("a", "authentication", "/u"));
             k.Probes.push_back(probe("b", "authentication", "/v"));
         })},
        {"POST", with([](auto& k) { k.Probes[0].Method = "POST"; })},
        {"two slashes", with([](auto& k) { k.Probes[0].Path = "//evil.test/x"; })},
        {"query in path", with([](auto& k) { k.Probes[0].Path = "/x?y=1"; })},
        {"relative path", with([](auto& k) { k.Probes[0].Path = "x"; })},
        {"repeated id", with([](auto& k) { k.Probes.push_back(probe("c", "authentication", "/u")); })},
        {"escape in id", with([](auto& k) { k.Probes[0].ID = "c\x1b[31m"; })},
        {"unknown purpose", with([](auto& k) { k.Probes[0].Purpose = "liveness"; })},
        {"zero limit", with([](auto& k) { k.Probes[0].MaxBytes = 0; })},
        {"limit 32 MiB", with([](auto& k) { k.Probes[0].MaxBytes = 32 << 20; }), 0, true},
        {"limit over 32 MiB", with([](auto& k) { k.Probes[0].MaxBytes = (32 << 20) + 1; })},
        {"line feed in query", with([](auto& k) { k.Probes[0].Query = {{"a", "b\nc"}}; })},
        {"not configured with probes", with([](auto& k) { k.Configured = false; })},
    };
    // RefreshAfterConnectivity is accepted only in stage 0 and only with one probe. 32 << 20 is
    // 33554432 bytes, the largest accepted limit. Also rejected: one byte more, zero, POST, a path
    // with two leading slashes, a query in the path, a relative path, a repeated id, a control
    // character in an id, an unknown purpose, a line feed in a query value, and probes on an
    // unconfigured contract.
    for (const auto& c : cases) {
        auto st = ValidateProbeContract(c.stage, c.k, report);
        EXPECT_EQ(st.ok(), c.valid) << c.name;
        if (!st.ok()) {
            // Every rejection carries the same public message and exit code 1.
            EXPECT_EQ(errs::find_safe_message(st.error()), "the server returned an invalid Connection probe contract");
            EXPECT_EQ(clierr::ExitCode(st.error()), 1);
        }
    }
}

}  // namespace
}  // namespace vexamoor::connection
