// The function service's listing, logs, watching and platform runs over a
// recording platform: surfaces and invocation URLs, run records, the watch
// loop with its clock and pauses, and the tables of the run checks (names
// and item ids, handlers, input, query entries, paths, methods, operations).
#include "domains/function/function.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "clierr/clierr.h"
#include "domains/function/fixture_test.h"

namespace vexamoor::function {
namespace {

using namespace testing;
using std::chrono::minutes;
using std::chrono::seconds;

// Returns empty text for a success, so a failure message can be compared without first checking
// whether the result is ok.
std::string message(const errs::Error& e) { return e ? e->message() : std::string(); }

// Wires a Service to fakes that all append to the one calls log, so a test can check the order of
// resolver, selector and API calls together. For Watch, the fixed clock and the recorded pauses
// replace real time.
struct Platform {
    std::vector<std::string> calls;
    FakeResolver resolver{calls};
    FakeSelector selector{calls};
    FakeAPI api{calls};
    // A clock that moves only when the service pauses.
    ctx::Clock::time_point clock{};
    // Each pause length Watch asked for, in order, so the polling interval can be checked.
    std::vector<std::chrono::nanoseconds> pauses;
    // When set, every pause returns this error instead of moving the clock, so Watch ends at its
    // first pause.
    errs::Error pause_failure;
    // The wait hook moves the clock forward by exactly the requested pause, so a 2 s pause makes
    // now() 2 s later and a deadline is reached without sleeping.
    Service service{&resolver, &selector, &api, nullptr, nullptr, {},
                    {WithNow([this] { return clock; }),
                     WithWait([this](const ctx::Context&, std::chrono::nanoseconds d) -> errs::Status {
                         pauses.push_back(d);
                         if (pause_failure) return pause_failure;
                         clock += std::chrono::duration_cast<ctx::Clock::duration>(d);
                         return {};
                     })}};
};

// ---- listing ----

TEST(Functions, SurfacesAndInvocationURLs) {
    // The flags come in the order http, action, sync, mcp. The expected text lists the set flags
    // in that same fixed order, and "-" stands for none set.
    const struct {
        bool http, action, sync, mcp;
        std::string want;
    } surfaces_cases[] = {
        {false, false, false, false, "-"},        {true, false, true, true, "http,sync,mcp"},
        {true, true, true, true, "http,action,sync,mcp"}, {false, true, false, false, "action"},
        {false, false, false, true, "mcp"},
    };
    // Only the four flags vary; the id, name and Workspace given to summary are the same for every
    // case.
    for (const auto& c : surfaces_cases) {
        EXPECT_EQ(surfaces(summary("i", "n", kWs, c.http, c.action, c.sync, c.mcp)), c.want) << c.want;
    }
    // Gateway, Function path and the expected URL; "W" is the Workspace in every case.
    const struct {
        std::string gateway, path, want;
    } url_cases[] = {
        {"https://fn.example", "functions/daily/function.py",
         "https://fn.example/api/functions/W/functions/daily/function/http/"},
        {"https://fn.example/base///", "functions/daily/function.py",
         "https://fn.example/base/api/functions/W/functions/daily/function/http/"},
        // Only a final ".py" goes; runs of "/" collapse, "." and ".." resolve.
        {"https://fn.example", "functions//a/./b/../report.py.py",
         "https://fn.example/api/functions/W/functions/a/report.py/http/"},
        {"https://fn.example", "functions/report.PY", "https://fn.example/api/functions/W/functions/report.PY/http/"},
        {"not a url", "functions/daily/function.py", ""},
    };
    // The gateway's trailing slashes are dropped, then "/api/functions/W/", the cleaned path
    // without its final ".py", and "/http/" are added. A gateway that does not parse as a URL
    // gives "".
    for (const auto& c : url_cases) EXPECT_EQ(functionURL(c.gateway, "W", c.path), c.want) << c.gateway << c.path;
}

// Of the two functions only the first has HTTP, so the recorded calls show exactly one descriptor
// fetch.
TEST(Functions, ListFetchesOneDescriptorPerHTTPFunction) {
    Platform p;
    p.api.functions = {summary("01HTTPSYNCMCP0000000000000", "report", kWs, true, false, true, true),
                       summary("01PLAIN00000000000000000000", "plain", kOtherWs, false, true, false)};
    // Only the second function gets a description; the first keeps none and reports nullopt below.
    p.api.functions[1].Description = "Nightly";
    // The descriptor names kOtherWs while the summary says kWs, so the expected URL shows that the
    // descriptor's Workspace is the one used.
    p.api.descriptors["01HTTPSYNCMCP0000000000000"] = {"01HTTPSYNCMCP0000000000000", kOtherWs,
                                                         "functions/report/function.py", true, false, true, {}};
    auto got = p.service.List(bg, "work");
    ASSERT_TRUE(got.ok()) << message(got.error());
    ASSERT_EQ(got->size(), 2u);
    // The listing keeps the platform's order.
    const Summary& http = (*got)[0];
    EXPECT_EQ(http.Surfaces, "http,sync,mcp");
    // The descriptor's Workspace and path make the URL, at the Function gateway.
    EXPECT_EQ(http.InvocationURL,
              "https://fn.example/base/api/functions/" + kOtherWs + "/functions/report/function/http/");
    EXPECT_EQ(http.Description, std::nullopt);
    // A function without HTTP gets no invocation URL.
    EXPECT_EQ((*got)[1].InvocationURL, std::nullopt);
    EXPECT_EQ((*got)[1].Description, "Nightly");
    EXPECT_EQ((*got)[1].Access, "private");
    EXPECT_EQ((*got)[1].RunAs, "assigned");
    // The listing and the descriptor go to the platform host, while the URL above uses the
    // Function gateway.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"resolve work", "list at https://platform.example",
                                                 "descriptor 01HTTPSYNCMCP0000000000000 at https://platform.example"}));

    // One failing descriptor fails the whole listing.
    p.api.failures["FunctionDescriptor"] = ports::NewFailure(5, "permission denied");
    auto failed = p.service.List(bg, "work");
    ASSERT_FALSE(failed.ok());
    // The platform failure's code comes out unchanged as the exit code.
    EXPECT_EQ(clierr::ExitCode(failed.error()), 5);
}

// Builds a run with a fixed id, reason "manual", and the given status and creation time; every
// other field stays unset.
ports::FunctionRun platform_run(std::string status, timeutil::Time created = timeutil::Time::from_unix(1700000000)) {
    ports::FunctionRun r;
    r.ID = "0a0a0a0a-0000-4000-8000-000000000001";
    r.Status = std::move(status);
    r.RunReason = "manual";
    r.CreatedAt = created;
    return r;
}

TEST(Functions, RunRecordsAndTimes) {
    // The third argument is a UTC offset in seconds: -5*3600-1800 is -05:30. The wall clock
    // therefore reads 5h30 earlier than the UTC form shown below, so 22:13:20 becomes 16:43:20.
    ports::FunctionRun full = platform_run("failed", timeutil::Time::from_unix(1700000000, 500000000, -5 * 3600 - 1800));
    full.ExecutionID = "0e0e0e0e-0000-4000-8000-000000000001";
    full.TerminalReason = "timeout";
    full.ErrorMessage = "took too long";
    full.Result = json::Value(json::Object{{"rows", json::Value(json::Number{"3"})}});
    const RunRecord r = run(full);
    // 500000000 ns prints as ".5" because trailing zeros of the fraction are trimmed, and the
    // offset is kept rather than converted to Z.
    EXPECT_EQ(r.CreatedAt, "2023-11-14T16:43:20.5-05:30");
    EXPECT_EQ(r.ExecutionID, full.ExecutionID);
    EXPECT_EQ(r.TerminalReason, "timeout");
    EXPECT_EQ(r.Error, "took too long");
    EXPECT_EQ(json::compact(r.Result), R"({"rows":3})");

    // A run with only the required fields leaves every optional field unset and Result null.
    const RunRecord bare = run(platform_run("queued"));
    EXPECT_EQ(bare.CreatedAt, "2023-11-14T22:13:20Z");
    EXPECT_EQ(bare.ExecutionID, std::nullopt);
    EXPECT_EQ(bare.TerminalReason, std::nullopt);
    EXPECT_EQ(bare.Error, std::nullopt);
    EXPECT_TRUE(bare.Result.is_null());
    // All nine fraction digits stay when none of them is a trailing zero.
    EXPECT_EQ(run(platform_run("queued", timeutil::Time::from_unix(1700000000, 123456789))).CreatedAt,
              "2023-11-14T22:13:20.123456789Z");
}

// Show and Logs each run the Workspace selection before their API call.
TEST(Functions, ShowAndLogsNeedAWorkspace) {
    Platform p;
    p.api.config.ItemID = "01ITEM";
    p.api.config.Path = "functions/daily/function.py";
    p.api.config.HasAction = true;
    p.api.config.TriggerCount = 3;
    p.api.config.TimeoutSeconds = 300;
    p.api.config.Description = "Daily";
    auto config = p.service.Show(bg, "work", "finance", "functions/daily/function.py");
    ASSERT_TRUE(config.ok());
    // Unset optional strings are written as null rather than left out.
    EXPECT_EQ(json::compact(json::to_json(*config)),
              R"({"item_id":"01ITEM","path":"functions/daily/function.py","display_name":null,"access":null,)"
              R"("run_as":null,"has_http":false,"has_action":true,"has_sync":false,"timeout_seconds":300,)"
              R"("triggers":3,"description":"Daily"})");

    p.api.runs = {platform_run("completed"), platform_run("running")};
    // The last argument is the run limit; 0 reaches the platform unchanged as limit=0.
    auto runs = p.service.Logs(bg, "work", "finance", "functions/daily/function.py", 0);
    ASSERT_TRUE(runs.ok());
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ((*runs)[1].Status, "running");
    // Each call selects again, and the fake maps "finance" to kWs.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select finance", "function " + kWs + " functions/daily/function.py",
                                                 "select finance",
                                                 "runs " + kWs + " functions/daily/function.py limit=0"}));

    // Without a Workspace the selection fails first.
    p.calls.clear();
    EXPECT_EQ(clierr::ExitCode(p.service.Show(bg, "work", "", "x").error()), 2);
    EXPECT_EQ(clierr::ExitCode(p.service.Logs(bg, "work", "", "x", 20).error()), 2);
    // Only the two selections were recorded; neither a function call nor a runs call followed.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"select -", "select -"}));
}

// ---- watching ----

TEST(Functions, WatchReportsEachStatusOnceAndEndsOnAFinalOne) {
    // One row per scenario: the polled statuses, the statuses the callback should see, and the
    // expected outcome.
    struct Case {
        std::string name;
        std::vector<std::string> statuses;  // one per poll, the last repeating
        std::vector<std::string> changes;
        // Whether the final status counts as failed: skipped, failed, cancelled and timed_out do,
        // and completed does not.
        bool failed = false;
        std::string error{};
        // The number of times the fake was polled.
        size_t polls = 0;
    };
    // A single status that the fake repeats on every later poll.
    std::vector<std::string> forever(1, "running");
    // In the first row, repeated polls of queued and running are reported once each, so six polls
    // give three changes. "paused" is not final, so polling continues past it.
    const Case cases[] = {
        {"queued, running, completed", {"queued", "queued", "running", "running", "running", "completed"},
         {"queued", "running", "completed"}, false, "", 6},
        {"skipped at once", {"skipped"}, {"skipped"}, true, "", 1},
        {"failed", {"running", "failed"}, {"running", "failed"}, true, "", 2},
        {"cancelled", {"cancelled"}, {"cancelled"}, true, "", 1},
        {"timed out", {"timed_out"}, {"timed_out"}, true, "", 1},
        {"a status added later keeps polling", {"paused", "completed"}, {"paused", "completed"}, false, "", 2},
        // 10 minutes of 2-second pauses: the deadline is tested after each
        // poll, so the poll at exactly 10 minutes still happens.
        {"never ends", forever, {"running"}, false, "timed out waiting for the Function Run to finish", 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform p;
        // Each poll takes the next status in the row.
        for (const auto& s : c.statuses) p.api.polls.push_back(platform_run(s));
        std::vector<std::string> changes;
        // The callback records each status it is shown and accepts it.
        auto got = p.service.Watch(bg, "work", "finance", "functions/daily/function.py", "0a0a0a0a-0000-4000-8000-000000000001",
                                   [&](const RunRecord& r) -> errs::Status {
                                       changes.push_back(r.Status);
                                       return {};
                                   });
        EXPECT_EQ(changes, c.changes);
        // For the row that never ends, the polls at 0, 2, and so on up to 600 s make 301; one more
        // at 602 s passes the deadline, giving 302.
        EXPECT_EQ(p.api.polled, c.polls);
        // Every pause between polls lasts exactly 2 s.
        for (auto d : p.pauses) EXPECT_EQ(d, seconds(2));
        if (!c.error.empty()) {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(message(got.error()), c.error);
            // A Watch timeout gives exit code 6, and its message is also the safe message.
            EXPECT_EQ(clierr::ExitCode(got.error()), 6);
            EXPECT_EQ(errs::find_safe_message(got.error()), c.error);
            continue;
        }
        ASSERT_TRUE(got.ok()) << message(got.error());
        EXPECT_EQ(got->Failed, c.failed);
        // Last holds the record from the final poll.
        EXPECT_EQ(got->Last.Status, c.statuses.back());
    }
}

// Covers three ways Watch ends without a final status: the callback's error, a pause error and a
// poll error.
TEST(Functions, WatchEndsOnACallbackOrPauseFailure) {
    Platform p;
    p.api.polls = {platform_run("running")};
    // The callback refuses the first record, so Watch returns that error after one poll.
    auto refused = p.service.Watch(bg, "work", "finance", "f", "r",
                                   [](const RunRecord&) { return errs::Status(errs::make("stderr closed")); });
    EXPECT_EQ(message(refused.error()), "stderr closed");
    EXPECT_EQ(p.api.polled, 1u);

    p.pause_failure = ctx::Canceled();
    auto cancelled = p.service.Watch(bg, "work", "finance", "f", "r", nullptr);
    // The pause hook returns Canceled, and Watch passes it on so that errs::is still matches it.
    EXPECT_TRUE(errs::is(cancelled.error(), ctx::Canceled()));

    // The real pause ends with the context.
    const ctx::Context c = bg.with_cancel();
    c.cancel();
    // A cancelled context ends the real pause at once instead of after a minute, while a short
    // pause on a live context succeeds.
    EXPECT_TRUE(errs::is(waitFunctionRun(c, minutes(1)).error(), ctx::Canceled()));
    EXPECT_TRUE(waitFunctionRun(bg, std::chrono::milliseconds(1)).ok());

    p.api.failures["FunctionRun"] = ports::NewFailure(4, "resource not found");
    // A poll failure's code passes through as the exit code.
    EXPECT_EQ(clierr::ExitCode(p.service.Watch(bg, "work", "finance", "f", "r", nullptr).error()), 4);
}

// ---- the run checks ----

TEST(Functions, ReferencesResolveByItemIdOrName) {
    // This reference has 26 characters, the length at which resolve compares item ids instead of
    // names.
    const std::string id = "01HZ3F1C2A8E6B0D4C559A2E1D";
    ASSERT_EQ(id.size(), 26u);
    // The order matters: the first entry also matches "DAILY" by name, and it comes first.
    const std::vector<ports::FunctionSummary> all = {
        summary(id, "Daily", kOtherWs, false, true, false),
        summary("01HZ3F1C2A8E6B0D4C559A2E1E", "daily", kWs, false, true, false),
        // A name that is 26 characters long can never be matched by name.
        summary("01HZ3F1C2A8E6B0D4C559A2E1F", "abcdefghijklmnopqrstuvwxyz", kWs, false, true, false),
        summary("01HZ3F1C2A8E6B0D4C559A2E20", "Überstunden", kWs, false, true, false),
    };
    const struct {
        std::string ref, ws, want;  // want: item id, or the failure
    } cases[] = {
        {id, "", id},
        {"01hz3f1c2a8e6b0d4c559a2e1d", "", "no function matches \"01hz3f1c2a8e6b0d4c559a2e1d\""},
        {"DAILY", "", id},  // the first in the platform's order
        {"DAILY", kWs, "01HZ3F1C2A8E6B0D4C559A2E1E"},
        {id, kWs, "no function matches \"" + id + "\" in the given Workspace"},
        {"abcdefghijklmnopqrstuvwxyz", "", "no function matches \"abcdefghijklmnopqrstuvwxyz\""},
        {"üBERSTUNDEN", "", "01HZ3F1C2A8E6B0D4C559A2E20"},
        {"nope", "", "no function matches \"nope\""},
    };
    for (const auto& c : cases) {
        // The lowercase id is also 26 code points long, so it is compared as an id,
        // case-sensitively, and fails. "üBERSTUNDEN" is 11 code points long and matches by
        // case-folded name, including the non-ASCII letter.
        auto got = resolve(all, c.ref, c.ws);
        if (got.ok()) {
            EXPECT_EQ(got->ItemID, c.want) << c.ref;
        } else {
            EXPECT_EQ(message(got.error()), c.want) << c.ref;
            // A miss gives exit code 4 and carries no safe message.
            EXPECT_EQ(clierr::ExitCode(got.error()), 4);
            EXPECT_EQ(errs::find_safe_message(got.error()).value_or(""), "") << "the reference stays out of documents";
        }
    }
}

TEST(Functions, HandlerChoice) {
    // Declares only an action handler.
    const auto action = summary("i", "daily", kWs, false, true, false);
    // Declares both an action and a sync handler.
    const auto both = summary("i", "daily", kWs, false, true, true);
    const struct {
        std::string handler;
        const ports::FunctionSummary& f;
        std::string want;  // "=x": gives x; otherwise the failure
    } cases[] = {
        {"", action, "="},
        {"action", action, "=action"},
        {"sync", action, "function \"daily\" declares no sync handler"},
        {"", both, "function \"daily\" declares both an action and a sync handler; pass --handler action or --handler sync"},
        {"sync", both, "=sync"},
        {"action", summary("i", "daily", kWs, false, false, true), "function \"daily\" declares no action handler"},
        {"Action", both, "unknown --handler \"Action\": expected action or sync"},
    };
    for (const auto& c : cases) {
        // The "=" prefix lets an empty success, meaning no handler is sent, be told apart from a
        // failure message. Handler names must match exactly, so "Action" is unknown.
        auto got = runHandlerSelector(c.handler, c.f);
        EXPECT_EQ(got.ok() ? "=" + *got : message(got.error()), c.want) << c.handler;
    }
}

TEST(Functions, InputIsAnObjectKeptExactly) {
    const struct {
        std::string input, want;  // want: the compact body, "" for none, or the failure
    } cases[] = {
        {"", ""},
        {" \n\t ", ""},
        {"{}", "{}"},
        // Numbers exactly as written; keys sorted at every level; a later
        // duplicate wins.
        {R"({"z":9007199254740993,"a":{"y":1.50,"b":[1e400,-0]},"z":2})", R"({"a":{"b":[1e400,-0],"y":1.50},"z":2})"},
        {"[1]", "--input must be a JSON object"},
        {"\"text\"", "--input must be a JSON object"},
        {"null", "--input must be a JSON object"},
        {"7", "--input must be a JSON object"},
        {"{\"a\":", "*--input is not valid JSON: "},
        {"{} {}", "*--input is not valid JSON: "},
        // Text that is not UTF-8 is refused rather than altered.
        {"{\"a\":\"\xff\"}", "*--input is not valid JSON: "},
    };
    // A want starting with '*' is only a prefix, because the parser's own detail follows the
    // colon.
    for (const auto& c : cases) {
        auto got = inputBody(c.input);
        if (got.ok()) {
            EXPECT_EQ(*got, c.want) << c.input;
        } else if (c.want.rfind('*', 0) == 0) {
            EXPECT_EQ(message(got.error()).rfind(c.want.substr(1), 0), 0u) << message(got.error());
            // JSON syntax failures give exit code 1.
            EXPECT_EQ(clierr::ExitCode(got.error()), 1);
        } else {
            EXPECT_EQ(message(got.error()), c.want) << c.input;
        }
    }
    // Whitespace-only input gives no object at all, not an empty one; inputBody turns that into
    // "".
    auto none = inputObject("  ");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

TEST(Functions, QueryEntries) {
    const struct {
        std::vector<std::string> entries;
        std::string want;
    } cases[] = {
        {{}, ""},
        {{"a=1", "b=x=y", "a=2", "c="}, "a=1 a=2 b=x=y c="},
        {{"a"}, "--query values must use key=value"},
        {{"=1"}, "--query values must use key=value"},
    };
    for (const auto& c : cases) {
        // Each entry splits at its first '=', so "b=x=y" gives key b with value "x=y". A missing
        // '=' or an empty key is refused, while an empty value is kept.
        auto got = queryValues(c.entries);
        if (!got.ok()) {
            EXPECT_EQ(message(got.error()), c.want);
            continue;
        }
        std::string flat;
        // Keys come out sorted and each key's values keep their given order, so "a=1 a=2" come
        // before "b".
        for (const auto& [k, vs] : *got) {
            for (const auto& v : vs) flat += (flat.empty() ? "" : " ") + k + "=" + v;
        }
        EXPECT_EQ(flat, c.want);
    }
}

// Wraps a paths value into a minimal OpenAPI 3.1 document and fails the test if that does not
// parse.
json::Value openapi(const std::string& paths) {
    auto v = json::parse(R"({"openapi":"3.1.0","paths":)" + paths + "}");
    EXPECT_TRUE(v.ok()) << paths;
    return *v;
}

TEST(Functions, OperationsOfADocument) {
    // Method keys are matched whatever their case, so "Post" and "PUT" count. "parameters" and
    // "summary" are not methods, and trace is not in the accepted list. "delete":"no" is skipped
    // because its value is not an object, and so is "/b", whose path item is not an object.
    auto ops = operations(openapi(
        R"({"/a":{"get":{},"Post":{},"parameters":[],"summary":"x","trace":{},"delete":"no"},"/b":[],"/c":{"PUT":{}}})"));
    // In no particular order.
    std::vector<std::string> got;
    for (const auto& op : ops) got.push_back(op.Method + " " + op.Path);
    // Sorted because operations promises no order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"GET /a", "POST /a", "PUT /c"}));
    // A null document and a paths value that is not an object both give no operations.
    EXPECT_TRUE(operations(json::Value()).empty());
    EXPECT_TRUE(operations(openapi("[]")).empty());
}

TEST(Functions, PathsAndMethodsAreChosenAndChecked) {
    // A single operation whose path has a template parameter.
    const std::string single_template = R"({"/items/{id}":{"get":{}}})";
    // One path with two methods.
    const std::string two_methods = R"({"/items":{"get":{},"post":{}}})";
    // One concrete path with one method.
    const std::string one = R"({"/report":{"post":{}}})";
    const struct {
        std::string doc, path, method, want;  // want: "METHOD path" or the failure
    } cases[] = {
        {"{}", "", "", "GET /"},
        {one, "", "", "POST /report"},
        {one, "", "delete", "DELETE /"},
        {one, "/report", "", "POST /report"},
        {one, "/other", "", "GET /other"},
        {one, "/x", "post", "POST /x"},
        {one, "/x", "TRACE", "--method must be one of: DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT"},
        {single_template, "", "", "the Function's only HTTP operation contains path parameters; supply a concrete --path"},
        {single_template, "/items/7", "", "GET /items/7"},
        {two_methods, "", "", "the Function exposes multiple HTTP operations; choose one with --path and --method"},
        {two_methods, "/items", "", "the selected Function path exposes multiple HTTP methods; add --method"},
        {two_methods, "/items", "post", "POST /items"},
        {R"({"x":{"get":{}}})", "", "", "--path must be a Function-relative path beginning with /"},
        {one, "/x?y=1", "", "--path cannot contain query or fragment data; use --query"},
        {one, "/x#top", "", "--path cannot contain query or fragment data; use --query"},
        {one, "/a/%2e%2e/b", "", "--path cannot contain . or .. segments"},
        {one, "/a/./b", "", "--path cannot contain . or .. segments"},
        {one, "/a/..", "", "--path cannot contain . or .. segments"},
        {one, "//x", "", "--path must be a Function-relative path beginning with /"},
        {one, "x", "", "--path must be a Function-relative path beginning with /"},
        {one, "/http://x", "", "--path must be a Function-relative path beginning with /"},
        {one, "/a%zz", "", "--path must be a valid URL path: invalid URL escape \"%zz\""},
        {one, "/a%4", "", "--path must be a valid URL path: invalid URL escape \"%4\""},
        {one, "/a%2Fb/..x/%20", "", "GET /a%2Fb/..x/%20"},
    };
    for (const auto& c : cases) {
        // With a path or a method given, the document can only supply a missing method. "/other"
        // is not in it, so GET is used, and a method given alone takes path "/". "%2e%2e" decodes
        // to ".." and is refused. In the last case "%2F" decodes to a slash, giving the segments
        // "a", "b", "..x" and " ", none of which is exactly "." or "..", and the path is returned
        // still escaped.
        auto got = selectOperation(openapi(c.doc), c.path, c.method);
        EXPECT_EQ(got.ok() ? got->Method + " " + got->Path : message(got.error()), c.want)
            << c.doc << " " << c.path << " " << c.method;
    }
}

// ---- Run ----

const std::string kBoth = "01BOTH0000000000000000000A";  // HTTP and action
const std::string kHTTP = "01HTTP0000000000000000000A";  // HTTP only
const std::string kNone = "01NONE0000000000000000000A";  // nothing callable

// kBoth's descriptor has one operation, POST /report. kHTTP's descriptor has a null OpenAPI value,
// so it falls back to GET /. kNone lives in kOtherWs and has no descriptor.
Platform& run_platform(Platform& p) {
    p.api.functions = {summary(kBoth, "report", kWs, true, true, false),
                       summary(kHTTP, "hook", kWs, true, false, false),
                       summary(kNone, "idle", kOtherWs, false, false, false)};
    p.api.descriptors[kBoth] = {kBoth, kWs, "functions/report/function.py", true, true, false,
                                openapi(R"({"/report":{"post":{}}})")};
    p.api.descriptors[kHTTP] = {kHTTP, kWs, "functions/hook/function.py", true, false, false, json::Value()};
    return p;
}

// Uses profile "work" and branch "main", with no Workspace, handler, input or route options.
RunRequest request(std::string ref, std::string reason = "manual") {
    RunRequest r;
    r.Reference = std::move(ref);
    r.Profile = "work";
    r.Branch = "main";
    r.Reason = std::move(reason);
    return r;
}

TEST(Functions, RunChoosesHTTPOrDispatch) {
    struct Case {
        std::string name;
        RunRequest req;
        std::string want;  // "http", "dispatch" or the failure
        std::vector<std::string> calls;
    };
    // Copies a request and applies one edit, so each row changes a single field.
    auto with = [](RunRequest r, auto&& edit) {
        edit(r);
        return r;
    };
    const std::string list = "list at https://platform.example";
    const std::string descriptor = "descriptor " + kBoth + " at https://platform.example";
    // "allow-none" shows that Run lets the selection proceed without a Workspace. Dispatch rows
    // never fetch a descriptor. A path of "/" alone matches no operation, so GET is used. A query
    // alone leaves path and method to the document's single operation, POST /report, and "HOOK"
    // matches hook by folded name.
    const Case cases[] = {
        {"action wins without route options", request("report"), "dispatch",
         {"select - allow-none", list, "dispatch " + kBoth + " in " + kWs + " branch=main reason=manual handler= input=null"}},
        {"a path asks for HTTP", with(request("report"), [](RunRequest& r) { r.HTTPPath = "/"; }), "http",
         {"select - allow-none", list, descriptor, "invoke GET / of " + kWs + " functions/report/function.py at " + kGateway}},
        {"a query alone asks for HTTP", with(request("report"), [](RunRequest& r) { r.Query = {"a=1"}; }), "http",
         {"select - allow-none", list, descriptor,
          "invoke POST /report of " + kWs + " functions/report/function.py at " + kGateway}},
        {"HTTP only", request("HOOK"), "http",
         {"select - allow-none", list, "descriptor " + kHTTP + " at https://platform.example",
          "invoke GET / of " + kWs + " functions/hook/function.py at " + kGateway}},
        {"a schedule never calls HTTP", with(request("report", "schedule"), [](RunRequest& r) { r.HTTPPath = "/x"; }),
         "dispatch",
         {"select - allow-none", list, "dispatch " + kBoth + " in " + kWs + " branch=main reason=schedule handler= input=null"}},
        {"an HTTP-only schedule", request("hook", "schedule"),
         "function \"hook\" is HTTP-only and cannot be fired as a schedule", {"select - allow-none", list}},
        {"nothing callable", request("idle"), "function \"idle\" has no callable HTTP, action, or sync surface",
         {"select - allow-none", list}},
        {"the dispatch input is checked", with(request("report"), [](RunRequest& r) { r.Input = "[1]"; }),
         "--input must be a JSON object", {"select - allow-none", list}},
        // The HTTP body is checked only after the descriptor was read.
        {"the HTTP body is checked after the descriptor",
         with(request("report"), [](RunRequest& r) {
             r.Input = "[1]";
             r.Method = "post";
         }),
         "--input must be a JSON object", {"select - allow-none", list, descriptor}},
        {"the handler is checked", with(request("report"), [](RunRequest& r) { r.Handler = "sync"; }),
         "function \"report\" declares no sync handler", {"select - allow-none", list}},
        {"a Workspace narrows the search", with(request("idle"), [](RunRequest& r) { r.Workspace = "finance"; }),
         "no function matches \"idle\" in the given Workspace", {"select finance allow-none", list}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform p;
        run_platform(p);
        auto got = p.service.Run(bg, c.req);
        if (got.ok()) {
            EXPECT_EQ(got->HTTP ? "http" : "dispatch", c.want);
            // The value holds a Response exactly when the HTTP route was taken.
            EXPECT_EQ(std::holds_alternative<Response>(got->Value), got->HTTP);
        } else {
            EXPECT_EQ(message(got.error()), c.want);
        }
        // The calls stop at the step that failed, which fixes the order in which the checks run.
        EXPECT_EQ(p.calls, c.calls);
    }
}

TEST(Functions, DispatchSendsTheInputExactlyAndReportsTheRun) {
    Platform p;
    run_platform(p);
    RunRequest r = request("report");
    r.Branch = "dev";
    r.Handler = "action";
    // Neither number fits a double exactly, so any round trip through floating point would change
    // them.
    r.Input = R"({"b":9007199254740993,"a":0.10000000000000000001})";
    auto got = p.service.Run(bg, r);
    ASSERT_TRUE(got.ok()) << message(got.error());
    // Keys are sorted and the number text reaches the platform unchanged.
    EXPECT_EQ(json::compact(p.api.last_run.Input), R"({"a":0.10000000000000000001,"b":9007199254740993})");
    EXPECT_EQ(p.api.last_run.Handler, "action");
    EXPECT_EQ(p.api.last_run.Branch, "dev");
    // The Enqueued record comes from the fake's RunFunction answer, with its time written in RFC
    // 3339 form and its offset kept.
    const auto& e = std::get<Enqueued>(got->Value);
    EXPECT_EQ(json::compact(json::to_json(e)),
              R"({"run_id":"0f0f0f0f-0000-4000-8000-000000000001","item_id":")" + kBoth +
                  R"(","status":"queued","reason":"manual","workspace_id":")" + kWs +
                  R"(","created_at":"2023-11-14T23:13:20.5+01:00"})");
}

TEST(Functions, HTTPAnswersAndTheirBodies) {
    const struct {
        std::string type, body, want_type, want_body;
    } cases[] = {
        {"application/problem+json", R"({"title":"bad","n":9007199254740993})", "\"application/problem+json\"",
         R"({"title":"bad","n":9007199254740993})"},
        {"Application/JSON", "[1,2]", "\"Application/JSON\"", "[1,2]"},
        {"application/json", "not json", "\"application/json\"", "\"not json\""},
        {"text/plain", "{\"a\":1}", "\"text/plain\"", R"("{\"a\":1}")"},
        {"", "plain words", "null", "\"plain words\""},
        {"", "", "null", "\"\""},
    };
    // A content type containing "json" in any case parses the body. If parsing fails, or the type
    // is not JSON, the body stays a JSON string, and an empty content type becomes null.
    for (const auto& c : cases) {
        Platform p;
        run_platform(p);
        p.api.http_answer = {201, c.type, c.body};
        RunRequest r = request("hook");
        r.Input = R"({"z":1,"a":2})";
        // The repeated key "a" keeps the values in the order "1", "0", and the map sorts the keys.
        r.Query = {"b=2", "a=1", "a=0"};
        auto got = p.service.Run(bg, r);
        ASSERT_TRUE(got.ok()) << message(got.error());
        const auto& resp = std::get<Response>(got->Value);
        EXPECT_EQ(json::compact(json::to_json(resp)), R"({"item_id":")" + kHTTP + R"(","status_code":201,"content_type":)" +
                                                          c.want_type + R"(,"body":)" + c.want_body + "}")
            << c.type;
        // The HTTP body is the compact input with its keys sorted.
        EXPECT_EQ(p.api.last_body, R"({"a":2,"z":1})");
        EXPECT_EQ(p.api.last_query, (std::map<std::string, std::vector<std::string>>{{"a", {"1", "0"}}, {"b", {"2"}}}));
    }
}

// ---- commit paths and child environments ----

TEST(Functions, CanonicalDeployPaths) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"functions/daily/function", "functions/daily/function.py"},
        {"functions/a-1/function", "functions/a-1/function.py"},
        {"functions/daily/function.py", "functions/daily/function.py"},
        {"./functions/daily/function", "./functions/daily/function"},
        {"functions/Daily/function", "functions/Daily/function"},
        {"functions/-a/function", "functions/-a/function"},
        {"functions/a-/function", "functions/a-/function"},
        {"functions//function", "functions//function"},
        {"functions/daily/main", "functions/daily/main"},
        {"functions/" + std::string(65, 'a') + "/function", "functions/" + std::string(65, 'a') + "/function"},
        {"functions/" + std::string(64, 'a') + "/function", "functions/" + std::string(64, 'a') + "/function.py"},
    };
    // As the cases show, only "functions/<name>/function" gets ".py", where the name has 1 to 64
    // lowercase letters, digits or inner hyphens. Anything else is returned unchanged, including a
    // leading "./", an uppercase letter, an outer hyphen, an empty name or another base name.
    for (const auto& c : cases) EXPECT_EQ(canonicalDeployPath(c.in), c.want) << c.in;
}

TEST(Functions, ChildEnvironments) {
    // "junk" without '=' is dropped and A keeps its last value 3. The empty override removes B,
    // C's empty value is replaced by 6, and E is added.
    EXPECT_EQ(mergeEnvironment({"A=1", "junk", "B=2", "A=3", "C=", "D=4"}, {{"B", ""}, {"E", "5"}, {"C", "6"}}),
              (std::vector<std::string>{"A=3", "C=6", "D=4", "E=5"}));

    auth::Session s;
    // The trailing slashes of the Host are trimmed before the discovery URL is built.
    s.Host = "https://platform.example//";
    s.TenantSlug = "acme";
    s.Link = profile::Link{};
    s.Link->WorkspaceID = kOtherWs;
    const std::vector<std::string> base = {"PATH=/bin", "VEXAMOOR_TENANT_SLUG=old", "VEXAMOOR_WORKSPACE_ID=old",
                                           "VEXAMOOR_TOKEN_FILE=/t/token"};
    // The tenant slug and Workspace entries are replaced in their own slots and the others are
    // kept. CLIENT_ENVIRONMENT and the discovery URL are appended, the URL being the trimmed Host
    // plus "/.well-known/vexamoor".
    EXPECT_EQ(localEnvironment(base, s),
              (std::vector<std::string>{"PATH=/bin", "VEXAMOOR_TENANT_SLUG=acme", "VEXAMOOR_WORKSPACE_ID=" + kOtherWs,
                                        "VEXAMOOR_TOKEN_FILE=/t/token", "VEXAMOOR_CLIENT_ENVIRONMENT=local",
                                        "VEXAMOOR_DISCOVERY_URL=https://platform.example/.well-known/vexamoor"}));
    // A bound Workspace wins over the link; no slug and no Workspace remove
    // what the parent had.
    s.BoundWorkspaceID = kWs;
    // Index 2 is the slot of the Workspace entry.
    EXPECT_EQ(localEnvironment(base, s)[2], "VEXAMOOR_WORKSPACE_ID=" + kWs);
    s.BoundWorkspaceID.clear();
    s.Link.reset();
    s.TenantSlug.clear();
    // With no slug and no Workspace, both inherited entries are removed rather than left with
    // their old values.
    EXPECT_EQ(localEnvironment(base, s),
              (std::vector<std::string>{"PATH=/bin", "VEXAMOOR_TOKEN_FILE=/t/token", "VEXAMOOR_CLIENT_ENVIRONMENT=local",
                                        "VEXAMOOR_DISCOVERY_URL=https://platform.example/.well-known/vexamoor"}));
}

}  // namespace
}  // namespace vexamoor::function
