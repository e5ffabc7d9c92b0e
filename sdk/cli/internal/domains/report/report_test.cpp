// The report service over a scripted file opener, standard input, resolver
// and platform: the subject and body limits, the three body sources, and that
// a refused report resolves no session and sends nothing.
#include "domains/report/report.h"

#include <gtest/gtest.h>

#include <map>

#include "clierr/clierr.h"
#include "domains/report/report_testing.h"
#include "ports/failure.h"

namespace vexamoor::report {
namespace {

using testing::FakeFile;
using testing::FakeFiles;
using RecordingPlatform = testing::RecordingPlatform;

// Concatenates n copies: repeat("ab", 3) gives "ababab".
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Describes one Submit call. Unset fields default to a plain subject, no body and no standard
// input.
struct Case {
    std::string name;
    std::string subject = "CLI crashes";
    std::optional<std::string> body{};
    std::optional<std::string> input{};  // standard input; absent: none
    // A failure is written as the exit code, a space and the error text, such as "2 the report
    // subject must not be empty".
    std::string want;  // "sent N" with the body's size, or the failure
};

// Every refused case also checks that the platform recorded no call.
TEST(Report, SubjectAndBodyAreCheckedBeforeAnyCredential) {
    // The expected text when a literal or over.md body is too long. Pipes and standard input wrap
    // it in their read message.
    const std::string limit = "2 the report body exceeds the 20000-byte limit";
    const Case cases[] = {
        // Subjects: trimmed, then empty, UTF-8, 200 code points, controls.
        {.name = "200 code points", .subject = repeat("\xc3\xa9", 200), .want = "sent 0"},
        {.name = "200 after trimming", .subject = " \n" + repeat("a", 200) + "\r\n\t", .want = "sent 0"},
        {.name = "201 code points", .subject = repeat("\xc3\xa9", 201),
         .want = "2 the report subject exceeds the 200-character limit"},
        {.name = "a tab inside", .subject = "CLI\tcrashes", .want = "2 the report subject must not contain control characters"},
        {.name = "a C1 control inside", .subject = "CLI\xc2\x85 crashes",
         .want = "2 the report subject must not contain control characters"},
        {.name = "only spaces", .subject = "   ", .want = "2 the report subject must not be empty"},
        {.name = "not UTF-8", .subject = "caf\xe9", .want = "2 the report subject must be valid UTF-8"},
        // Literal bodies.
        {.name = "no body", .body = std::nullopt, .want = "sent 0"},
        {.name = "an empty body", .body = "", .want = "2 the report body must not be empty"},
        {.name = "white space only", .body = " \n\t ", .want = "2 the report body must not be empty"},
        {.name = "surrounding white space kept", .body = "\n  steps  \n", .want = "sent 11"},
        {.name = "a NUL", .body = std::string("a\0b", 3), .want = "2 the report body must not contain NUL characters"},
        {.name = "not UTF-8", .body = "caf\xe9", .want = "2 the report body must be valid UTF-8"},
        {.name = "a literal over the limit", .body = repeat("x", 20001), .want = limit},
        // Files.
        {.name = "a file of 20000 bytes", .body = "@full.md", .want = "sent 20000"},
        {.name = "a file of 20001 bytes", .body = "@over.md", .want = limit},
        {.name = "a pipe of 20001 bytes", .body = "@pipe",
         .want = "2 could not read report body file pipe: the report body exceeds the 20000-byte limit"},
        {.name = "a missing file", .body = "@missing.md",
         .want = "2 could not read report body file missing.md: open missing.md: no such file or directory"},
        {.name = "a path kept as typed", .body = "@ full.md",
         .want = "2 could not read report body file  full.md: open  full.md: no such file or directory"},
        {.name = "@ alone", .body = "@", .want = "2 --body @file requires a file path"},
        {.name = "stat fails", .body = "@nostat", .want = "2 could not inspect report body file nostat: stat failed"},
        {.name = "close fails", .body = "@noclose", .want = "1 close report body file noclose: close failed"},
        {.name = "close fails after a refused read", .body = "@noclose-big",
         .want = "2 could not read report body file noclose-big: the report body exceeds the 20000-byte limit"},
        {.name = "a file with a NUL", .body = "@nul", .want = "2 the report body must not contain NUL characters"},
        // Standard input.
        {.name = "20000 bytes on standard input", .body = "-", .input = repeat("y", 20000), .want = "sent 20000"},
        {.name = "20001 bytes on standard input", .body = "-", .input = repeat("y", 20001),
         .want = "2 could not read the report body from standard input: the report body exceeds the 20000-byte limit"},
        {.name = "empty standard input", .body = "-", .input = "", .want = "2 the report body must not be empty"},
        {.name = "no standard input", .body = "-", .want = "2 standard input is unavailable"},
    };
    // Fresh fakes for every case, so recorded calls and reads never carry over.
    for (const auto& c : cases) {
        FakeFiles files;
        files.files["full.md"] = {repeat("z", 20000)};
        files.files["over.md"] = {repeat("z", 20001)};
        // As its expected message shows, this entry is stopped by the bounded reader, while
        // over.md is refused by its size.
        files.files["pipe"] = {repeat("z", 20001), false};
        files.files["nostat"] = {"x", true, errs::make("stat failed")};
        files.files["noclose"] = {"fine", true, nullptr, errs::make("close failed")};
        // Oversized and failing to close, to show that the read error wins over the close error.
        files.files["noclose-big"] = {repeat("z", 20001), false, nullptr, errs::make("close failed")};
        files.files["nul"] = {std::string("a\0b", 3)};
        RecordingPlatform platform;
        // The recording platform serves as both the resolver and the API, so its call list records
        // resolution and submission in order.
        Service service{&platform, &platform, &files};
        // Standard input is passed only when the case sets it, so "-" without input reaches the
        // unavailable message.
        iox::StringReader stdin_reader(c.input.value_or(""));
        auto got = service.Submit(ctx::Context::background(), {c.subject, c.body, "named"},
                                  c.input ? &stdin_reader : nullptr);
        if (got.ok()) {
            EXPECT_EQ("sent " + std::to_string(platform.body.size()), c.want) << c.name;
            // The profile "named" reaches the resolver unchanged, and resolution is the first
            // call.
            EXPECT_EQ(platform.calls.front(), "resolve-detached named") << c.name;
            EXPECT_EQ(got->Identifier, "RPT-1");
        } else {
            EXPECT_EQ(std::to_string(clierr::ExitCode(got.error())) + " " + errs::text(got.error()), c.want) << c.name;
            EXPECT_TRUE(platform.calls.empty()) << c.name << ": nothing resolved or sent";
        }
    }
}

// Checks the exact subject, body and profile sent, then two refusals that make no platform call.
TEST(Report, WhatIsSent) {
    FakeFiles files;
    files.files["over.md"] = {repeat("z", 20001)};
    RecordingPlatform platform;
    Service service{&platform, &platform, &files};
    // The subject is sent trimmed and the body as given with its line feeds. The empty profile
    // reaches the resolver as it is, leaving a trailing space in the recorded call.
    auto got = service.Submit(ctx::Context::background(), {"  Login loops \n", "\n## Steps\n", ""}, nullptr);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(platform.calls,
              (std::vector<std::string>{"resolve-detached ", "submit [Login loops] 10 bytes to https://platform.test as tok"}));
    EXPECT_EQ(platform.body, "\n## Steps\n");

    // A regular file over the limit is refused without being read.
    EXPECT_FALSE(service.Submit(ctx::Context::background(), {"s", "@over.md", ""}, nullptr).ok());
    // The read counter shows the oversized regular file was refused from its size alone.
    EXPECT_EQ(files.read["over.md"], 0u);

    // Without a file opener, files cannot be read at all.
    Service no_files{&platform, &platform, nullptr};
    // Without a file opener the error has exit code 1 and a public message.
    auto refused = no_files.Submit(ctx::Context::background(), {"s", "@x", ""}, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(clierr::ExitCode(refused.error()), 1);
    EXPECT_EQ(errs::find_safe_message(refused.error()), "report body file access is unavailable");
}

}  // namespace
}  // namespace vexamoor::report
