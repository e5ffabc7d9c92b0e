// How a failed command line is presented: the facts gathered from the raw
// argument list before parsing (failure context), the stable machine-readable
// error document with its codes, hints and documentation link, redaction of
// secrets typed on the command line, and the standard-output wrapper that
// records whether a command has printed anything.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errs/error.h"
#include "iox/io.h"
#include "redact/redact.h"

namespace vexamoor::json {
class Value;
}

namespace vexamoor::command {

struct ErrorDocument {
    std::string code;
    std::string message;
    std::optional<std::string> hint;
    std::optional<std::string> docs_url;

    json::Value to_json() const;
    friend bool operator==(const ErrorDocument&, const ErrorDocument&) = default;
};

struct FailureContext {
    bool error_format_given = false;
    std::string error_format;
    std::string output_format;
    std::string route;
    bool protocol_output = false;
    std::string result_schema;
    bool output_file_seen = false;
    std::vector<std::string> secrets;
    // The credentials the process holds, read when a failure is presented
    // (the registry fills while the command runs); null: none.
    const redact::Registry* held = nullptr;

    // "vexamoor" and the route.
    std::string route_name() const;
    // The remedy of a usage failure.
    std::string help_hint() const;
    // Secrets typed on the command line and the credentials the process holds
    // replaced by "[redacted]"; nothing of a secret survives, even when one
    // secret lies inside another.
    std::string redact_secrets(std::string_view text) const;
    // The same where a message holds text from outside the program: the
    // program's own words are left as they are.
    std::string redact_message_secrets(const errs::Message& message) const;
    // Secrets redacted, then every control character (below 32, and 127) made a blank.
    std::string redact(std::string_view text) const;
    std::string redact_message(const errs::Message& message) const;
    // The Agent result stream: "agent send" with schema v1 and JSON or YAML output.
    bool agent_result_v1() const;
    bool json_errors() const { return error_format == "json"; }

    ErrorDocument operation_document(const errs::Error& err, int status) const;
    ErrorDocument usage_document(std::string_view parse_error) const;
};

// Adds a typed value of a sensitive option (and the value part of a
// NAME=VALUE pair) to the secrets. The standard-input marker "-" is not a secret.
void add_secret_value(FailureContext& fc, std::string_view value);
// The same for the value of the sensitive option `option`: a header written
// name:value adds itself and its value (not the parts of a value holding "=").
void add_secret_value(FailureContext& fc, std::string_view option, std::string_view value);
// Whether an option's value is a secret to keep out of error output.
bool sensitive_option(std::string_view name);
// Whether a route's standard output is a payload or protocol stream.
bool preserves_protocol_output(std::string_view route);

std::string failure_code(int status);
std::string failure_message(int status);

// A release version: digits.digits.digits with an optional "-suffix".
bool is_release_version(std::string_view v);
// A flag-shaped token: one or two dashes, a letter, then up to 63 letters, digits or dashes.
bool is_flag_token(std::string_view v);

// The document with its documentation link when the version is a release.
ErrorDocument version_error_document(ErrorDocument doc, std::string_view version);

// Where failures are written.
struct FailureStreams {
    iox::Writer& output;  // the real standard output
    iox::Writer& errors;
    std::string version;  // the build's release version ("" in development builds)
};

// The document as one compact JSON line on standard error and, when nothing was
// printed yet, the route carries no payload and the output is JSON or YAML, on
// standard output in that format. Write errors are ignored.
void write_error_document(const FailureStreams& s, ErrorDocument doc, bool stdout_used,
                          const FailureContext& fc);

// The legacy deprecation line after a legacy error text, when it applies.
void legacy_error_notice(iox::Writer& errors, const FailureContext& fc);

// Presents a failure and returns the exit status: the status is the error's
// exit code (2 for a usage failure); the presentation is the JSON document
// under --error-format json, else the error's redacted text and the legacy
// notice. *stdout_used is updated when the Agent error event was written.
int present_failure(const FailureStreams& s, const errs::Error& err, bool usage, bool& stdout_used,
                    const FailureContext& fc);

// Standard output during a command: remembers whether anything was written.
class ObservedOutput final : public iox::Writer {
public:
    explicit ObservedOutput(iox::Writer& target) : target_(target) {}
    errs::Status write(std::string_view data) override {
        if (!data.empty()) started_.store(true);
        return target_.write(data);
    }
    bool started() const { return started_.load(); }
    iox::Writer& target() { return target_; }

private:
    iox::Writer& target_;
    std::atomic<bool> started_{false};
};

}  // namespace vexamoor::command
