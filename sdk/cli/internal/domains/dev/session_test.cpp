// The loop's session and runtime credential over the real credential owner
// and file adapter: degraded mode, one credential for every resolution, the
// children's environment, and closing.
#include "domains/dev/session.h"

#include <gtest/gtest.h>

#include <atomic>

#include "adapters/filesystem/os.h"
#include "domains/dev/reconcile.h"
#include "domains/dev/service.h"

namespace vexamoor::dev {
namespace {
namespace session {

class Resolver final : public SessionResolver {
public:
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        ++calls;
        EXPECT_EQ(profile, "work");
        if (!answer) return errs::make("not logged in");
        return *answer;
    }
    std::optional<auth::Session> answer;
    std::atomic<int> calls{0};
};

struct Rig {
    Rig() {
        l.output = std::make_unique<lineOutput>(&out);
        l.credentialFailures = std::make_unique<errorQueue>(1);
        l.files = &files;
        l.resolver = &resolver;
        l.options.Profile = "work";
        l.environment = {"PATH=/bin", "VEXAMOOR_TOKEN=parent-secret", "VEXAMOOR_TENANT_SLUG=parent"};
        l.resolveSession = [this](const ctx::Context& c) { return resolveSession(c, l); };
        l.session = [this] { return runtimeCredentialSnapshot(l); };
    }
    ~Rig() { EXPECT_TRUE(closeCredential(l).ok()); }
    filesystem::OS files;
    Resolver resolver;
    iox::StringWriter out;
    loop l;
    ctx::Context bg = ctx::Context::background();
};

auth::Session pat() {
    auth::Session s;
    s.Host = "https://platform.test/";
    s.TenantID = "T";
    s.TenantSlug = "";
    s.Token = "tok-1";
    s.BoundWorkspaceID = "ws-9";
    s.CredentialKind = profile::CredentialKind("pat");
    return s;
}

TEST(LoopSession, WithoutASessionTheLoopIsDegraded) {
    Rig r;
    EXPECT_TRUE(resolveSession(r.bg, r.l).ok());
    EXPECT_FALSE(runtimeCredentialSnapshot(r.l).haveSession);
    // Every child environment tries again; without a session it is the
    // service's, scrubbed of token variables.
    EXPECT_EQ(runtimeEnvironment(r.l), (std::vector<std::string>{"PATH=/bin", "VEXAMOOR_TENANT_SLUG=parent"}));
    EXPECT_EQ(r.resolver.calls, 2);
}

TEST(LoopSession, OneCredentialServesEveryChild) {
    Rig r;
    r.resolver.answer = pat();
    ASSERT_TRUE(resolveSession(r.bg, r.l).ok());
    const sessionSnapshot s = runtimeCredentialSnapshot(r.l);
    ASSERT_TRUE(s.haveSession && s.haveCredential);
    EXPECT_EQ(s.workspaceID, "ws-9");
    auto token = r.files.ReadFile(s.tokenFile);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(*token, "tok-1");

    // A login made while the loop runs is not needed again: the credential stays.
    const auto env = runtimeEnvironment(r.l);
    EXPECT_EQ(r.resolver.calls, 1);
    EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "VEXAMOOR_TOKEN_FILE=" + s.tokenFile,
                                             "VEXAMOOR_DISCOVERY_URL=https://platform.test/.well-known/vexamoor",
                                             "VEXAMOOR_CLIENT_ENVIRONMENT=local", "VEXAMOOR_WORKSPACE_ID=ws-9"}));

    ASSERT_TRUE(closeCredential(r.l).ok());
    EXPECT_FALSE(r.files.Lstat(s.tokenFile).ok());  // the private token directory is gone
    EXPECT_FALSE(runtimeCredentialSnapshot(r.l).haveCredential);
}

TEST(LoopSession, ACredentialThatCannotStartIsTheErrorAndNoSessionIsKept) {
    Rig r;
    auth::Session empty = pat();
    empty.Token = " ";
    r.resolver.answer = empty;
    auto st = resolveSession(r.bg, r.l);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(errs::text(st.error()), "the local runtime credential is empty");
    EXPECT_FALSE(runtimeCredentialSnapshot(r.l).haveSession);
    // Building a child environment offers the same failure to the loop.
    (void)runtimeEnvironment(r.l);
    EXPECT_EQ(errs::text(r.l.credentialFailures->pop()), "the local runtime credential is empty");
}

}  // namespace session
}  // namespace
}  // namespace vexamoor::dev
