// Error documents and failure presentation: one document per exit status,
// safe messages, hints, redaction and bounds, the documentation link, the
// standard output copy rules and the legacy text with its notice.
#include "command/errordoc.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"
#include "command/exit.h"
#include "json/value.h"
#include "ports/failure.h"

namespace vexamoor::command {
namespace {

// Builds a context that asked explicitly for JSON error documents, so failures take the structured
// path; the route becomes the "for vexamoor <route>" suffix of generic messages.
FailureContext json_context(std::string route) {
    FailureContext fc;
    fc.error_format_given = true;
    fc.error_format = "json";
    fc.route = std::move(route);
    return fc;
}

// Compact serialization lets a test compare a whole document, with field order code, message,
// hint, docs_url, as one string.
std::string doc_json(const ErrorDocument& d) { return json::compact(d.to_json()); }

TEST(ErrorDocument, OneDocumentPerExitStatus) {
    struct Case {
        int status;
        std::string want;
    };
    // Only statuses 2, 3 and 6 carry a default hint, and statuses 10 and 130 both fall back to
    // CLI_PROCESS_FAILED with the generic operation message.
    const Case cases[] = {
        {1, R"({"code":"CLI_OPERATION_FAILED","message":"operation failed for vexamoor lakehouse show","hint":null,"docs_url":null})"},
        {2, R"({"code":"CLI_INVALID_ARGUMENT","message":"invalid argument or required input for vexamoor lakehouse show","hint":"Run vexamoor lakehouse show --help for valid verbs, flags, and examples.","docs_url":null})"},
        {3, R"({"code":"CLI_AUTH_REQUIRED","message":"authentication or context verification failed for vexamoor lakehouse show","hint":"Run vexamoor auth status, or sign in yourself with vexamoor auth login.","docs_url":null})"},
        {4, R"({"code":"CLI_NOT_FOUND","message":"resource not found for vexamoor lakehouse show","hint":null,"docs_url":null})"},
        {5, R"({"code":"CLI_PERMISSION_DENIED","message":"permission denied for vexamoor lakehouse show","hint":null,"docs_url":null})"},
        {6, R"({"code":"CLI_NETWORK_FAILED","message":"network request failed or timed out for vexamoor lakehouse show","hint":"Check connectivity and retry; increase --timeout if the operation needs more time.","docs_url":null})"},
        {7, R"({"code":"CLI_FEATURE_DISABLED","message":"feature is disabled for vexamoor lakehouse show","hint":null,"docs_url":null})"},
        {8, R"({"code":"CLI_QUOTA_EXHAUSTED","message":"quota exhausted for vexamoor lakehouse show","hint":null,"docs_url":null})"},
        {9, R"({"code":"CLI_UNSUPPORTED","message":"request is unsupported for vexamoor lakehouse show","hint":null,"docs_url":null})"},
        {10, R"({"code":"CLI_PROCESS_FAILED","message":"operation failed for vexamoor lakehouse show","hint":null,"docs_url":null})"},
        {130, R"({"code":"CLI_PROCESS_FAILED","message":"operation failed for vexamoor lakehouse show","hint":null,"docs_url":null})"},
    };
    const auto fc = json_context("lakehouse show");
    for (const auto& c : cases) {
        // errs::make builds an error with no public message, so its raw text, status line and
        // detail included, is expected never to reach the document; only the status picks the
        // message.
        EXPECT_EQ(doc_json(fc.operation_document(errs::make("GET /x: 404 secret detail"), c.status)), c.want)
            << "status " << c.status;
    }
}

TEST(ErrorDocument, DoctorIncompleteIsFixed) {
    // On the doctor route, status 10 from process_exit gets its own code, message and hint instead
    // of CLI_PROCESS_FAILED.
    EXPECT_EQ(doc_json(json_context("doctor").operation_document(process_exit(10), 10)),
              R"({"code":"CLI_DIAGNOSTIC_UNVERIFIED","message":"diagnostic verification is incomplete for doctor","hint":"Inspect the incomplete checks and their remedies; rerun doctor online or use the focused diagnostics.","docs_url":null})");
}

TEST(ErrorDocument, SafeMessagesHintsAndTimeouts) {
    auto fc = json_context("workspace list");
    // A public message that does not begin with the route gets the route suffix; the next case
    // begins with "workspace list:" and is kept unchanged.
    auto d = fc.operation_document(clierr::NewPublic(2, "--deadline must be a positive duration such as 90s or 5m"), 2);
    EXPECT_EQ(d.message, "--deadline must be a positive duration such as 90s or 5m for vexamoor workspace list");
    d = fc.operation_document(clierr::NewPublic(2, "workspace list: --workspace is required"), 2);
    EXPECT_EQ(d.message, "workspace list: --workspace is required");
    d = fc.operation_document(clierr::NewPublic(1, "operation failed"), 1);
    EXPECT_EQ(d.message, "operation failed for vexamoor workspace list");

    // The argument of command_timeout picks the hint: 0 names --timeout, 1 names --deadline and 2
    // the caller's deadline.
    EXPECT_EQ(fc.operation_document(command_timeout(0), 6).hint, "Increase --timeout for a longer operation budget and retry.");
    EXPECT_EQ(fc.operation_document(command_timeout(1), 6).hint, "Increase --deadline for a longer overall command budget and retry.");
    // The timeout is still recognized when it is wrapped in another error.
    EXPECT_EQ(fc.operation_document(errs::wrap("x", command_timeout(2)), 6).hint, "Increase the caller's deadline and retry.");
    // The overall deadline case replaces the status 6 message as well as the hint.
    EXPECT_EQ(fc.operation_document(command_timeout(1), 6).message, "overall command deadline exceeded; increase --deadline and retry");

    fc.secrets = {"hunter2"};
    // Hints are redacted with the same secrets as messages.
    d = fc.operation_document(clierr::WithHint(clierr::NewPublic(4, "gone"), "retry with\thunter2"), 4);
    EXPECT_EQ(d.hint, "retry with\t[redacted]");  // hints keep control characters
    // A hint of 9000 characters is dropped and the default hint for status 3 is used instead.
    d = fc.operation_document(clierr::WithHint(clierr::NewPublic(3, "no"), std::string(9000, 'h')), 3);
    EXPECT_EQ(d.hint, "Run vexamoor auth status, or sign in yourself with vexamoor auth login.");
}

TEST(ErrorDocument, MessagesAreRedactedAndBounded) {
    auto fc = json_context("secret create");
    fc.secrets = {"KEY=VALUE", "VALUE"};
    // In messages the tab and the newline each become a space, while both secrets are replaced.
    EXPECT_EQ(fc.operation_document(clierr::NewPublic(1, "bad pair KEY=VALUE and VALUE\tthere\n"), 1).message,
              "bad pair [redacted] and [redacted] there ");
    // A message of 9000 characters is replaced as a whole rather than cut.
    EXPECT_EQ(fc.operation_document(clierr::NewPublic(1, std::string(9000, 'x')), 1).message,
              "operation failed; diagnostic message omitted");
    // An empty route leaves the suffix as "for vexamoor" with nothing after it.
    EXPECT_EQ(json_context("").operation_document(errs::make("x"), 4).message, "resource not found for vexamoor");
}

TEST(Redaction, NeverGarblesOrLeaks) {
    FailureContext fc;
    add_secret_value(fc, "-");  // --values-from - names standard input
    add_secret_value(fc, "@");  // --body @ names no file yet
    // Neither "-" nor "@" becomes a secret; the next two checks show that redacting them would
    // rewrite ordinary flag text.
    EXPECT_TRUE(fc.secrets.empty());
    EXPECT_EQ(fc.redact("read --values-from - for secret-create"), "read --values-from - for secret-create");
    EXPECT_EQ(fc.redact("--body @file requires a file path"), "--body @file requires a file path");

    add_secret_value(fc, "token=abcdef");
    // A name=value secret also registers the part after '=', so the value is hidden when it
    // appears alone.
    ASSERT_EQ(fc.secrets, (std::vector<std::string>{"token=abcdef", "abcdef"}));
    // A shorter secret inside a longer one: nothing of the longer one survives.
    fc.secrets = {"cd", "abcdef"};
    // The shorter secret is listed first, yet the longer one is still hidden whole instead of
    // being cut around "cd".
    EXPECT_EQ(fc.redact("x abcdef y cd z"), "x [redacted] y [redacted] z");
    // Overlapping secrets: both covered.
    fc.secrets = {"abc", "bcdef"};
    // "abc" covers characters 0 to 2 and "bcdef" covers 1 to 5; the overlapping spans give one
    // replacement and leave only "g".
    EXPECT_EQ(fc.redact("abcdefg"), "[redacted]g");
    // A secret that spells part of the replacement word does not rewrite it.
    fc.secrets = {"acted", "s3cr"};
    // "acted" is the end of "[redacted]", and the expectation shows that replacement text is not
    // scanned again.
    EXPECT_EQ(fc.redact("s3cr acted"), "[redacted] [redacted]");
    // With no secret matched, ESC and DEL each become a space and the printable rest is kept.
    EXPECT_EQ(fc.redact("\x1b[31mred\x7f"), " [31mred ");
}

TEST(UsageDocument, CodesAndMessages) {
    const auto fc = json_context("lakehouse list");
    auto d = fc.usage_document("unknown flag --bogus=1, did you mean?");
    // The flag name is kept only up to '=' and the parser's trailing text is dropped.
    EXPECT_EQ(doc_json(d), R"({"code":"CLI_UNKNOWN_FLAG","message":"unknown flag --bogus for vexamoor lakehouse list","hint":"Run vexamoor lakehouse list --help for valid verbs, flags, and examples.","docs_url":null})");
    // A flag name of 65 characters, or one holding '$', is left out of the message entirely.
    EXPECT_EQ(fc.usage_document("unknown flag --" + std::string(65, 'a')).message, "unknown flag for vexamoor lakehouse list");
    EXPECT_EQ(fc.usage_document("unknown flag --a$b").message, "unknown flag for vexamoor lakehouse list");
    d = fc.usage_document("unexpected argument s3cret");
    EXPECT_EQ(d.code, "CLI_UNEXPECTED_ARGUMENT");
    // The unexpected word is never echoed, since it may be a secret.
    EXPECT_EQ(d.message, "unexpected argument for vexamoor lakehouse list");
    d = fc.usage_document("expected one of \"list\", \"show\"");
    EXPECT_EQ(d.code, "CLI_INVALID_ARGUMENT");
    // Parser text with no recognized form maps to the generic invalid-argument code and message.
    EXPECT_EQ(d.message, "invalid or missing argument for vexamoor lakehouse list");
}

TEST(DocumentationLink, OnlyForReleaseVersions) {
    for (const char* v : {"1.2.3", "10.0.0-rc.1", "0.0.1-a-b"}) {
        // Versions with three numeric parts and an optional prerelease get a link built as
        // kReleaseOrigin + "cli/v" + version + "/llms.txt".
        EXPECT_EQ(version_error_document({}, v).docs_url, std::string(kReleaseOrigin) + "cli/v" + v + "/llms.txt") << v;
    }
    for (const char* v : {"", "dev", "1.2", "1.2.3-", "1.2.3+meta", "v1.2.3"}) {
        // An empty version, a non-release name, two parts, a trailing hyphen, build metadata or a
        // leading v all give no link.
        EXPECT_FALSE(version_error_document({}, v).docs_url) << v;
    }
}

TEST(WriteErrorDocument, StandardOutputCopyRules) {
    iox::StringWriter out, err;
    FailureStreams s{out, err, ""};
    auto fc = json_context("lakehouse list");
    fc.output_format = "json";
    const ErrorDocument doc{"CLI_NOT_FOUND", "m <&>", std::nullopt, std::nullopt};
    write_error_document(s, doc, false, fc);
    const std::string line = R"({"code":"CLI_NOT_FOUND","message":"m <&>","hint":null,"docs_url":null})" "\n";
    // With JSON errors and JSON output the same line goes to standard error and, as a copy, to
    // standard output; "<&>" is written unescaped.
    EXPECT_EQ(err.str(), line);
    EXPECT_EQ(out.str(), line);

    out.clear();
    // With the boolean argument set to true, no copy is written to standard output.
    write_error_document(s, doc, true, fc);
    EXPECT_EQ(out.str(), "");
    fc.output_format = "yaml";
    write_error_document(s, doc, false, fc);
    // YAML output gets the document copy in YAML, with null for the absent fields.
    EXPECT_EQ(out.str(), "code: CLI_NOT_FOUND\nmessage: m <&>\nhint: null\ndocs_url: null\n");
    out.clear();
    fc.protocol_output = true;
    // Protocol output suppresses the plain copy on standard output.
    write_error_document(s, doc, false, fc);
    EXPECT_EQ(out.str(), "");
}

TEST(PresentFailure, LegacyTextIsRedactedWithNotice) {
    iox::StringWriter out, err;
    FailureStreams s{out, err, ""};
    FailureContext fc;
    fc.route = "secret create";
    fc.secrets = {"hunter2"};
    bool used = false;
    // With no error format given, the legacy text is redacted and its ESC and BEL become spaces,
    // while the newline is kept; the result is the error's status, 4.
    EXPECT_EQ(present_failure(s, clierr::New(4, "secret hunter2 \x1b]0;pwned\x07 missing\nsecond line"), false, used, fc), 4);
    EXPECT_EQ(err.str(),
              "secret [redacted]  ]0;pwned  missing\nsecond line\n"
              "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy "
              "during the compatibility window.\n");
    EXPECT_EQ(out.str(), "");

    err.clear();
    // Error format given with an empty value, which keeps the legacy text but drops the
    // deprecation notice.
    fc.error_format_given = true;  // VEXAMOOR_ERROR_FORMAT=legacy: text without the notice
    // An error from errs::make has status 1.
    EXPECT_EQ(present_failure(s, errs::make("boom"), false, used, fc), 1);
    EXPECT_EQ(err.str(), "boom\n");
    err.clear();
    fc.error_format_given = false;
    // On the dev route the notice is left out even when no error format was given.
    fc.route = "dev";
    (void)present_failure(s, errs::make("boom"), false, used, fc);
    EXPECT_EQ(err.str(), "boom\n");
}

// Tokens registered in the held registry, not in fc.secrets, must be redacted in the message, the
// hint and every output shape.
TEST(PresentFailure, CredentialsTheProcessHoldsNeverShow) {
    // A platform answer that echoes the session's tokens, in every place a
    // failure is presented: the legacy text, the document's message and hint,
    // and its standard-output copy.
    redact::Registry held;
    held.Add("acc355-t0k3n");
    held.Add("r3fr35h-t0k3n");
    const auto echo = clierr::WithHint(
        ports::NewPublicFailure(5, "rejected: acc355-t0k3n is not allowed to read r3fr35h-t0k3n"),
        "sign in again instead of acc355-t0k3n");
    struct Case {
        std::string error_format, output_format;
    };
    // Covers legacy text, a JSON document on standard error only, and JSON documents with a JSON
    // or a YAML copy on standard output.
    for (const Case& c : {Case{"", ""}, Case{"json", ""}, Case{"json", "json"}, Case{"json", "yaml"}}) {
        iox::StringWriter out, err;
        FailureStreams s{out, err, ""};
        FailureContext fc;
        fc.route = "lakehouse show";
        fc.error_format = c.error_format;
        fc.error_format_given = !c.error_format.empty();
        fc.output_format = c.output_format;
        fc.held = &held;
        bool used = false;
        EXPECT_EQ(present_failure(s, echo, false, used, fc), 5);
        // Both tokens end in "t0k3n", so one search per stream covers both of them.
        for (const std::string* stream : {&out.str(), &err.str()}) {
            EXPECT_EQ(stream->find("t0k3n"), std::string::npos) << c.error_format << "/" << c.output_format << ": "
                                                                << *stream;
        }
        // Standard error always shows the replacement marker, so the failure is visible and not
        // silently removed.
        EXPECT_NE(err.str().find("[redacted]"), std::string::npos) << err.str();
    }
}

TEST(PresentFailure, AgentStreamGetsErrorEvent) {
    iox::StringWriter out, err;
    // The version given to the streams, "1.0.0", is what fills docs_url in the event below.
    FailureStreams s{out, err, "1.0.0"};
    auto fc = json_context("agent send");
    fc.result_schema = "v1";
    fc.output_format = "json";
    fc.protocol_output = true;
    bool used = false;
    // With protocol output, result schema v1 and JSON output, the failure is written as a terminal
    // error event on standard output and used is set to true.
    EXPECT_EQ(present_failure(s, clierr::NewPublic(6, "Agent stream interrupted; inspect agent messages before retrying"),
                              false, used, fc),
              6);
    EXPECT_TRUE(used);
    EXPECT_EQ(out.str(),
              R"({"schema_version":1,"kind":"error","agent_id":null,"session_id":null,"text":null,"tool_name":null,"terminal":true,"error":{"code":"CLI_NETWORK_FAILED","message":"Agent stream interrupted; inspect agent messages before retrying","hint":"Check connectivity and retry; increase --timeout if the operation needs more time.","docs_url":"https://releases.vexamoor.com/cli/v1.0.0/llms.txt"}})" "\n");
    // Standard error still receives the plain document next to the event.
    EXPECT_NE(err.str().find("\"CLI_NETWORK_FAILED\""), std::string::npos);
}

TEST(ObservedOutput, StartsOnFirstNonEmptyWrite) {
    iox::StringWriter target;
    ObservedOutput o(target);
    // An empty write succeeds but does not count as output having started.
    ASSERT_TRUE(o.write("").ok());
    EXPECT_FALSE(o.started());
    ASSERT_TRUE(o.write("x").ok());
    EXPECT_TRUE(o.started());
    EXPECT_EQ(target.str(), "x");
}

}  // namespace
}  // namespace vexamoor::command
