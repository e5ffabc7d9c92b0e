/*
 * Turns a failed command into an exit status and what is printed about it. present_failure takes 2
 * for a usage failure or the error's exit code otherwise, and builds an ErrorDocument through
 * usage_document or operation_document. Under the Agent v1 stream it first writes an error event
 * to standard output. It then prints either the JSON document through write_error_document or the
 * redacted legacy text and its deprecation notice. Redaction uses the secrets that
 * add_secret_value collected from the command line plus the held registry's values, and a
 * documentation link is added only when the build version passes is_release_version.
 */
#include "command/errordoc.h"

#include <algorithm>
#include <array>
#include <utility>

#include "buildconfig/release.h"
#include "clierr/clierr.h"
#include "command/exit.h"
#include "json/value.h"
#include "presentation/yaml_writer.h"
#include "text/text.h"

namespace vexamoor::command {

namespace {

// This is the upper bound in bytes on a redacted message or hint: operation_document replaces a
// longer message with a fixed notice and drops a longer hint.
constexpr size_t kMaxDiagnostic = 8192;

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An absent optional becomes JSON null, so the hint and docs_url keys are always present in the
// document.
json::Value optional_text(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
}

}  // namespace

json::Value ErrorDocument::to_json() const {
    json::Value v = json::Value::object();
    v.set("code", code);
    v.set("message", message);
    v.set("hint", optional_text(hint));
    v.set("docs_url", optional_text(docs_url));
    return v;
}

// Matching is exact on the whole string, so a name with an attached "=value" does not match.
bool sensitive_option(std::string_view name) {
    // --inject-header names the header that carries a key: the name is no secret.
    static constexpr std::array<std::string_view, 7> kNames = {"--body",   "--field",    "--input",      "--token",
                                                               "--header", "--password", "--values-from"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// legacy_error_notice stays silent for these routes.
bool preserves_protocol_output(std::string_view route) {
    static constexpr std::array<std::string_view, 14> kRoutes = {
        "file download", "file get",        "lake file download", "lake file get",   "dev",
        "build",         "agent send",      "completion",         "completion bash", "completion zsh",
        "completion fish", "function serve", "runtime serve",     "workspace git-credential"};
    return std::find(kRoutes.begin(), kRoutes.end(), route) != kRoutes.end();
}

namespace {

// "-" names standard input and a lone "@" an (empty) file reference; treating
// either as a secret would replace every hyphen or at sign of a message.
void add_secret(FailureContext& fc, std::string_view v) {
    if (!v.empty() && v != "-" && v != "@") fc.secrets.emplace_back(v);
}

}  // namespace

void add_secret_value(FailureContext& fc, std::string_view value) {
    add_secret(fc, value);
    // For "KEY=abc", both "KEY=abc" and "abc" become secrets, so the value is hidden even where a
    // message quotes it alone; only the first '=' splits.
    const auto eq = value.find('=');
    if (eq != std::string_view::npos) add_secret(fc, value.substr(eq + 1));
}

void add_secret_value(FailureContext& fc, std::string_view option, std::string_view value) {
    add_secret_value(fc, value);
    // Only --header gets the name:value split; every other option keeps just the whole value and
    // its part after '='.
    if (option != "--header") return;
    // A header is written name:value: its value alone is a secret too (its
    // name is not).
    const auto colon = value.find(':');
    // For "Authorization: Bearer x", the trimmed "Bearer x" is added alongside the whole string.
    if (colon != std::string_view::npos) add_secret(fc, text::trim_space(value.substr(colon + 1)));
}

// Each exit status from 1 to 9 has its own code; 0, 10 and every other status map to
// CLI_PROCESS_FAILED.
std::string failure_code(int status) {
    switch (status) {
        case 1: return "CLI_OPERATION_FAILED";
        case 2: return "CLI_INVALID_ARGUMENT";
        case 3: return "CLI_AUTH_REQUIRED";
        case 4: return "CLI_NOT_FOUND";
        case 5: return "CLI_PERMISSION_DENIED";
        case 6: return "CLI_NETWORK_FAILED";
        case 7: return "CLI_FEATURE_DISABLED";
        case 8: return "CLI_QUOTA_EXHAUSTED";
        case 9: return "CLI_UNSUPPORTED";
        default: return "CLI_PROCESS_FAILED";
    }
}

// Status 1 and every unlisted status share the generic text that operation_document treats as
// carrying no information.
std::string failure_message(int status) {
    switch (status) {
        case 2: return "invalid argument or required input";
        case 3: return "authentication or context verification failed";
        case 4: return "resource not found";
        case 5: return "permission denied";
        case 6: return "network request failed or timed out";
        case 7: return "feature is disabled";
        case 8: return "quota exhausted";
        case 9: return "request is unsupported";
        default: return "operation failed";
    }
}

// Trace of "1.22.3-rc.1": it has three digit runs, the first two each followed by '.', then '-'
// and a suffix of letters, digits, dots and dashes, so it passes. "1.2", "1.2.3-" and "v1.2.3"
// fail.
bool is_release_version(std::string_view v) {
    size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        const size_t start = i;
        while (i < v.size() && is_digit(v[i])) ++i;
        if (i == start) return false;
        if (part < 2) {
            if (i >= v.size() || v[i] != '.') return false;
            ++i;
        }
    }
    if (i == v.size()) return true;
    if (v[i] != '-' || i + 1 == v.size()) return false;
    for (++i; i < v.size(); ++i) {
        const char c = v[i];
        if (!is_alpha(c) && !is_digit(c) && c != '.' && c != '-') return false;
    }
    return true;
}

// The letter after the dashes is checked on its own and at most 63 characters may follow it, so a
// passing token is at most 66 bytes. "-1" and "--" fail, while "--dry-run" passes.
bool is_flag_token(std::string_view v) {
    size_t i = 0;
    if (v.starts_with("--")) i = 2;
    else if (v.starts_with("-")) i = 1;
    else return false;
    if (i >= v.size() || !is_alpha(v[i])) return false;
    const std::string_view rest = v.substr(i + 1);
    if (rest.size() > 63) return false;
    return std::all_of(rest.begin(), rest.end(), [](char c) { return is_alpha(c) || is_digit(c) || c == '-'; });
}

std::string FailureContext::route_name() const {
    // Trailing blanks are stripped, so an empty route yields just "vexamoor".
    std::string s = "vexamoor " + route;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string FailureContext::help_hint() const {
    return "Run " + route_name() + " --help for valid verbs, flags, and examples.";
}

namespace {

// The secrets typed on the command line and those the process holds.
std::vector<std::string> all_secrets(const FailureContext& fc) {
    // The held credentials come first, then the typed secrets; with no registry, only the typed
    // ones are used.
    if (fc.held == nullptr) return fc.secrets;
    std::vector<std::string> all = fc.held->Values();
    all.insert(all.end(), fc.secrets.begin(), fc.secrets.end());
    return all;
}

}  // namespace

std::string FailureContext::redact_secrets(std::string_view text) const {
    return redact::Replace(text, all_secrets(*this));
}

std::string FailureContext::redact_message_secrets(const errs::Message& message) const {
    return redact::Replace(message.str(), message.outside(), all_secrets(*this));
}

// Redaction runs before blanking, so a secret that contains a control character still matches its
// typed form.
std::string FailureContext::redact(std::string_view text) const { return text::blank_controls(redact_secrets(text)); }

std::string FailureContext::redact_message(const errs::Message& message) const {
    return text::blank_controls(redact_message_secrets(message));
}

// Only when this holds does present_failure also write the failure as an error event on standard
// output.
bool FailureContext::agent_result_v1() const {
    return route == "agent send" && result_schema == "v1" && (output_format == "json" || output_format == "yaml");
}

ErrorDocument FailureContext::operation_document(const errs::Error& err, int status) const {
    // Doctor's exit 10 means healthy but incomplete, so it gets its own code and hint instead of
    // the CLI_PROCESS_FAILED that failure_code gives status 10.
    if (route == "doctor" && status == 10) {
        return {"CLI_DIAGNOSTIC_UNVERIFIED", "diagnostic verification is incomplete for doctor",
                "Inspect the incomplete checks and their remedies; rerun doctor online or use the focused diagnostics.",
                std::nullopt};
    }
    ErrorDocument doc;
    doc.code = failure_code(status);
    const std::string name = route_name();
    // Only the parts the error marks as safe are used. An error without them, or with only the
    // generic text, gets a message built from the status and the command name, for example
    // "resource not found for vexamoor file get" for status 4.
    errs::Message safe = errs::find_safe_message_parts(err).value_or(errs::Message());
    // The generic text and the command's name are the program's own.
    if (safe.str().empty() || safe.str() == "operation failed") {
        safe = errs::Message::own(failure_message(status) + " for " + name);
    }
    std::string message = redact_message(safe);
    // The size check follows redaction, since replacing secrets changes the length.
    if (message.size() > kMaxDiagnostic) message = "operation failed; diagnostic message omitted";
    switch (status) {
        case 2:
            // A usage failure names the command once: the suffix is skipped when the message
            // already ends with it or starts with the route and a colon.
            if (!message.ends_with(" for " + name) && !message.starts_with(route + ": ")) {
                message += " for " + name;
            }
            doc.hint = help_hint();
            break;
        case 3: doc.hint = "Run vexamoor auth status, or sign in yourself with vexamoor auth login."; break;
        case 6:
            // A timeout error picks its hint by which budget ran out; any other network failure
            // gets the general connectivity hint.
            if (const auto* t = errs::as<CommandTimeout>(err)) {
                switch (t->kind()) {
                    case CommandTimeout::kOverall: doc.hint = "Increase --deadline for a longer overall command budget and retry."; break;
                    case CommandTimeout::kCaller: doc.hint = "Increase the caller's deadline and retry."; break;
                    default: doc.hint = "Increase --timeout for a longer operation budget and retry."; break;
                }
            } else {
                doc.hint = "Check connectivity and retry; increase --timeout if the operation needs more time.";
            }
            break;
        default: break;
    }
    doc.message = std::move(message);
    // A safe hint carried by the error replaces the status's default hint, but an empty or
    // oversized one leaves the default in place; this hint is redacted, but its control characters
    // are not blanked.
    if (auto hint = errs::find_safe_hint_parts(err)) {
        std::string h = redact_message_secrets(*hint);
        if (!h.empty() && h.size() <= kMaxDiagnostic) doc.hint = std::move(h);
    }
    return doc;
}

ErrorDocument FailureContext::usage_document(std::string_view parse_error) const {
    ErrorDocument doc;
    std::string base;
    // Trace: "unknown flag --tokn=abc for x" leaves "--tokn=abc" at the first space and "--tokn"
    // at the '='. The flag is named only if it is flag-shaped, so a value that is not flag-shaped
    // is not repeated. Every other parse error text is reduced to a fixed phrase.
    if (parse_error.starts_with("unknown flag ")) {
        std::string_view rest = parse_error.substr(13);
        const size_t sp = rest.find(' ');
        std::string_view flag = rest.substr(0, sp);
        flag = flag.substr(0, flag.find('='));
        base = is_flag_token(flag) ? "unknown flag " + std::string(flag) : "unknown flag";
        doc.code = "CLI_UNKNOWN_FLAG";
    } else if (parse_error.starts_with("unexpected argument ")) {
        base = "unexpected argument";
        doc.code = "CLI_UNEXPECTED_ARGUMENT";
    } else {
        base = "invalid or missing argument";
        doc.code = "CLI_INVALID_ARGUMENT";
    }
    doc.message = base + " for " + route_name();
    doc.hint = help_hint();
    return doc;
}

ErrorDocument version_error_document(ErrorDocument doc, std::string_view version) {
    // Any version that is_release_version refuses leaves docs_url null.
    if (is_release_version(version)) {
        doc.docs_url = std::string(buildconfig::release_origin()) + "cli/v" + std::string(version) + "/llms.txt";
    }
    return doc;
}

void write_error_document(const FailureStreams& s, ErrorDocument doc, bool stdout_used, const FailureContext& fc) {
    // The link is added here, so standard error and standard output carry the same document.
    doc = version_error_document(std::move(doc), s.version);
    const json::Value v = doc.to_json();
    (void)s.errors.write(json::compact(v) + "\n");
    // Standard output gets a copy only when nothing was printed there yet and standard output is
    // not a protocol stream; output formats other than JSON and YAML leave it untouched.
    if (stdout_used || fc.protocol_output) return;
    if (fc.output_format == "json") (void)s.output.write(json::compact(v) + "\n");
    else if (fc.output_format == "yaml") (void)s.output.write(presentation::yaml_document(v));
}

void legacy_error_notice(iox::Writer& errors, const FailureContext& fc) {
    // The notice is skipped when an error format was given explicitly or the route's standard
    // output is a payload or protocol stream.
    if (fc.error_format_given || fc.protocol_output || preserves_protocol_output(fc.route)) return;
    (void)errors.write(
        "Legacy error presentation is deprecated; use --error-format json, or select --error-format legacy during "
        "the compatibility window.\n");
}

namespace {

// The legacy text keeps its line breaks (joined failures read as several
// lines) but no other control character reaches the terminal.
std::string legacy_text(const FailureContext& fc, const errs::Message& text) {
    // Unlike redact_message, this keeps newlines; tabs, other control characters and DEL become
    // spaces.
    std::string out = fc.redact_message_secrets(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 32 && c != '\n') || u == 127) c = ' ';
    }
    return out;
}

void write_agent_error_event(iox::Writer& out, const FailureContext& fc, const json::Value& doc) {
    // Every field other than schema_version, kind, terminal and error is null; in YAML the event
    // is preceded by a "---" marker line.
    json::Value ev = json::Value::object();
    ev.set("schema_version", 1);
    ev.set("kind", "error");
    ev.set("agent_id", nullptr);
    ev.set("session_id", nullptr);
    ev.set("text", nullptr);
    ev.set("tool_name", nullptr);
    ev.set("terminal", true);
    ev.set("error", doc);
    if (fc.output_format == "yaml") {
        (void)out.write("---\n");
        (void)out.write(presentation::yaml_document(ev));
    } else {
        (void)out.write(json::compact(ev) + "\n");
    }
}

}  // namespace

int present_failure(const FailureStreams& s, const errs::Error& err, bool usage, bool& stdout_used,
                    const FailureContext& fc) {
    // A usage failure is exit 2 whatever the error says, and the error's text serves as the parse
    // error that usage_document reads.
    const int status = usage ? 2 : clierr::ExitCode(err);
    const ErrorDocument doc = usage ? fc.usage_document(errs::text(err)) : fc.operation_document(err, status);
    // The Agent event is written only while standard output is still unused; setting stdout_used
    // afterwards keeps write_error_document from printing the document there a second time.
    if (fc.agent_result_v1() && !stdout_used) {
        write_agent_error_event(s.output, fc, version_error_document(doc, s.version).to_json());
        stdout_used = true;
    }
    if (fc.json_errors()) {
        write_error_document(s, doc, stdout_used, fc);
    } else {
        (void)s.errors.write(legacy_text(fc, err ? err->message_parts() : errs::Message()) + "\n");
        legacy_error_notice(s.errors, fc);
    }
    return status;
}

}  // namespace vexamoor::command
