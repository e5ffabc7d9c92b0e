// The ask service over a recording resolver and platform: the order of its
// checks, the feature gate, the endpoint, one fresh key per call and the
// answer kinds it accepts.
#include "domains/ask/ask.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "domains/auth/auth.h"
#include "domains/workspace/api.h"
#include "ports/failure.h"

namespace vexamoor::ask {
namespace {

using Log = std::vector<std::string>;

// Appends "resolve <profile>" to the shared log and returns whatever session the test has set.
class FakeResolver final : public workspace::Resolver {
public:
    explicit FakeResolver(Log& log) : log_(log) {}
    auth::Session session;
    errs::Result<auth::Session> Resolve(const ctx::Context&, const std::string& profile) override {
        log_.push_back("resolve " + profile);
        return session;
    }

private:
    Log& log_;
};

ports::AskAnswer answer_of(const std::string& kind, const std::string& text = "") {
    ports::AskAnswer a;
    a.Kind = kind;
    a.Text = text;
    return a;
}

// Appends "ask <url> <token>" to the same log, keeps each request sent, notes whether the call's
// context had a deadline, and returns the canned answer, which defaults to the "answer" kind.
class FakeAPI final : public API {
public:
    explicit FakeAPI(Log& log) : log_(log) {}
    errs::Result<ports::AskAnswer> answer = answer_of("answer", "42");
    std::vector<ports::AskRequest> sent;
    bool had_deadline = false;
    errs::Result<ports::AskAnswer> Ask(const ctx::Context& c, const std::string& url, const std::string& token,
                                       const ports::AskRequest& in) override {
        log_.push_back("ask " + url + " " + token);
        sent.push_back(in);
        had_deadline = c.deadline().has_value();
        return answer;
    }

private:
    Log& log_;
};

struct Fixture {
    Log log;
    FakeResolver resolver{log};
    FakeAPI api{log};
    std::string url;
    Duration timeout = std::chrono::seconds(30);
    errs::Error init;
    Fixture() {
        resolver.session.Host = "https://platform.test/base/";
        resolver.session.Token = "tok";
        resolver.session.TenantSlug = "acme";
        resolver.session.TenantName = "Acme Corp";
        resolver.session.TenantID = "7d9f";
    }
    errs::Result<ports::AskAnswer> ask(const std::string& question, int64_t steps = 6) {
        // A new service per question, so each call goes through New and its defaults; the
        // Workspace " finance " is padded to show that it passes untrimmed.
        Service svc = New(&resolver, &api, url, timeout, init);
        return svc.Ask(ctx::Context::background(),
                       Request{.Question = question, .Workspace = " finance ", .MaxSteps = steps, .Profile = "work"});
    }
};

std::string message(const errs::Error& e) { return e ? e->message() : "<none>"; }

// Each case checks the exit code, the message and the log of calls; an empty log shows that the
// failure came before the resolver was asked, and a log with only "resolve work" shows that the
// feature gate refused before sending.
TEST(Ask, ChecksInOrderBeforeAnyCall) {
    struct Case {
        std::string name;
        std::function<void(Fixture&)> setup;
        std::string question;
        int64_t steps;
        int code;
        std::string message;
        Log calls;
    };
    const std::vector<Case> cases = {
        {"invalid timeout comes first, even for an empty question",
         [](Fixture& f) {
             // Code 2 with a blank question and zero steps: the initialization error must still be
             // the one reported.
             f.init = clierr::NewPublic(2, "VEXAMOOR_ASK_TIMEOUT must be a positive duration");
         },
         "  ", 0, 2, "VEXAMOOR_ASK_TIMEOUT must be a positive duration", {}},
        {"blank question", nullptr, " \t\n", 6, 2, "the question must not be empty", {}},
        {"no steps", nullptr, "why?", 0, 2, "--max-steps must be a positive number of steps", {}},
        {"negative steps", nullptr, "why?", -3, 2, "--max-steps must be a positive number of steps", {}},
        {"feature off: named by slug",
         [](Fixture& f) { f.resolver.session.Features = ports::TenantFeatures{.AskVexaMoor = false}; }, "why?", 6, 7,
         "Ask VexaMoor is not enabled for tenant acme. A tenant administrator can turn it on.", {"resolve work"}},
        {"feature off: named by name without a slug",
         [](Fixture& f) {
             f.resolver.session.Features = ports::TenantFeatures{.AskVexaMoor = false};
             // A blank slug is skipped, so the name labels the Tenant.
             f.resolver.session.TenantSlug = "  ";
         },
         "why?", 6, 7, "Ask VexaMoor is not enabled for tenant Acme Corp. A tenant administrator can turn it on.",
         {"resolve work"}},
        {"feature off: nothing to name it by",
         [](Fixture& f) {
             f.resolver.session.Features = ports::TenantFeatures{.AskVexaMoor = false};
             // With all three empty the label becomes "this tenant", which gives the doubled
             // wording in the expected message.
             f.resolver.session.TenantSlug = f.resolver.session.TenantName = f.resolver.session.TenantID = "";
         },
         "why?", 6, 7, "Ask VexaMoor is not enabled for tenant this tenant. A tenant administrator can turn it on.",
         {"resolve work"}},
        {"platform says the feature is off",
         [](Fixture& f) { f.api.answer = ports::NewPublicFailure(7, "Ask VexaMoor is not enabled for this tenant"); },
         "why?", 6, 7, "Ask VexaMoor is not enabled for tenant acme. A tenant administrator can turn it on.",
         {"resolve work", "ask https://platform.test/base/api/ask tok"}},
        {"other platform failures pass", [](Fixture& f) { f.api.answer = ports::NewPublicFailure(8, "used up"); },
         "why?", 6, 8, "used up", {"resolve work", "ask https://platform.test/base/api/ask tok"}},
        {"unknown kind", [](Fixture& f) { f.api.answer = answer_of("chart"); }, "why?", 6, 1,
         "the Ask service answered with the unrecognized kind \"chart\"; update the CLI with `vexamoor update`",
         {"resolve work", "ask https://platform.test/base/api/ask tok"}},
        {"unsupported is an answer here", [](Fixture& f) { f.api.answer = answer_of("unsupported"); },
         "why?", 6, 0, "<none>", {"resolve work", "ask https://platform.test/base/api/ask tok"}},
        {"features absent: the question is sent", nullptr, "why?", 6, 0, "<none>",
         {"resolve work", "ask https://platform.test/base/api/ask tok"}},
        {"feature on", [](Fixture& f) { f.resolver.session.Features = ports::TenantFeatures{.AskVexaMoor = true}; },
         "why?", 6, 0, "<none>", {"resolve work", "ask https://platform.test/base/api/ask tok"}},
    };
    // A fresh fixture per case keeps one case's setup from leaking into the next.
    for (const auto& c : cases) {
        Fixture f;
        if (c.setup) c.setup(f);
        auto got = f.ask(c.question, c.steps);
        // A success is compared as a null error, which the expectations give exit code 0.
        const errs::Error err = got.ok() ? nullptr : got.error();
        EXPECT_EQ(clierr::ExitCode(err), c.code) << c.name;
        EXPECT_EQ(message(err), c.message) << c.name;
        EXPECT_EQ(f.log, c.calls) << c.name;
    }
}

// Each case sends one question and reads the URL from the last log entry; the cases cover the
// trimming of a configured URL, repeated trailing slashes, a ".." segment and a scheme-less host.
TEST(Ask, Endpoint) {
    struct Case {
        std::string ask_url, host, want;
    };
    const std::vector<Case> cases = {
        {"  https://ask.test/v2// \n", "https://platform.test", "https://ask.test/v2"},
        {"", "https://platform.test", "https://platform.test/api/ask"},
        {"", "https://platform.test///", "https://platform.test/api/ask"},
        {"", "https://platform.test/base/../x/", "https://platform.test/x/api/ask"},
        {" ", "platform.test/base", "platform.test/base/api/ask"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.url = c.ask_url;
        f.resolver.session.Host = c.host;
        ASSERT_TRUE(f.ask("why?").ok()) << c.host;
        EXPECT_EQ(f.log.back(), "ask " + c.want + " tok") << c.ask_url << " " << c.host;
    }
    // An unparsable host with a scheme fails with exit code 1 and a message that starts with the
    // build prefix.
    Fixture bad;
    bad.resolver.session.Host = "https://bad host/";
    auto got = bad.ask("why?");
    EXPECT_EQ(clierr::ExitCode(got.error()), 1);
    EXPECT_EQ(message(got.error()).find("build the Ask service URL: "), 0u);
}

// Two calls with the same question must carry the untrimmed text, the step count and two different
// keys.
TEST(Ask, SendsTheQuestionAsGivenWithAFreshKeyEachTime) {
    Fixture f;
    ASSERT_TRUE(f.ask(" why? ").ok());
    ASSERT_TRUE(f.ask(" why? ").ok());
    ASSERT_EQ(f.api.sent.size(), 2u);
    EXPECT_EQ(f.api.sent[0].Question, " why? ");
    EXPECT_EQ(f.api.sent[0].Workspace, " finance ") << "the gateway trims the reference";
    EXPECT_EQ(f.api.sent[0].MaxSteps, 6);
    // 36 is the length of a UUID in its usual hyphenated text form.
    EXPECT_EQ(f.api.sent[0].IdempotencyKey.size(), 36u);
    EXPECT_NE(f.api.sent[0].IdempotencyKey, f.api.sent[1].IdempotencyKey);
    // had_deadline reflects the last call, which ran under the 30-second client limit.
    EXPECT_TRUE(f.api.had_deadline) << "the call runs under the client time limit";

    // A zero timeout becomes the default; options apply last.
    Service svc = New(&f.resolver, &f.api, "", Duration::zero(), nullptr,
                      {[](Service& s) { s.newIdempotencyKey = [] { return std::string("fixed"); }; }});
    EXPECT_EQ(svc.runtime.ClientTimeout, kDefaultTimeout);
    ASSERT_TRUE(svc.Ask(ctx::Context::background(), Request{.Question = "q", .Workspace = "", .MaxSteps = 1, .Profile = ""}).ok());
    // The option ran after New set the UUID generator, so its fixed key reached the platform.
    EXPECT_EQ(f.api.sent.back().IdempotencyKey, "fixed");
}

}  // namespace
}  // namespace vexamoor::ask
