// connection call and connection test: the checks that keep credentials and
// request smuggling out of user input, the request body, the printable form
// of the provider's answer, and the probe verdict's exit status.
#include <algorithm>
#include <cctype>
#include <optional>

#include "clierr/clierr.h"
#include "command/connection_commands.h"
#include "command/exit.h"
#include "command/mutation.h"
#include "domains/connection/connection.h"
#include "json/record.h"
#include "json/rewrite.h"
#include "presentation/exact_numbers.h"
#include "presentation/renderer.h"
#include "presentation/yaml_writer.h"
#include "text/text.h"

namespace vexamoor::command {
namespace {

using presentation::Row;

// 10485760 bytes is 10 MiB (10 × 1024 × 1024), the limit the legacy connection test uses.
constexpr std::int64_t kDefaultMaxBytes = 10485760;
constexpr char kLegacyTestNotice[] =
    "Deprecated: connection test legacy mode does not verify authentication; use --probe provider. Legacy semantics "
    "remain for two subsequent stable releases and at least 30 days, until an announced breaking release.\n";

// Both give kInvalidArgument; usage_public builds the error with NewPublic, usage_plain with New.
errs::Error usage_public(errs::Message m) { return clierr::NewPublic(clierr::kInvalidArgument, std::move(m)); }
errs::Error usage_plain(errs::Message m) { return clierr::New(clierr::kInvalidArgument, std::move(m)); }

// "content-type" -> "Content-Type".
std::string canonical_header(std::string_view name) {
    // Uppercases the first character and each one after a '-', lowercasing the rest. For example
    // "x-API-key" gives X, then A, p, i, then K, e, y: "X-Api-Key".
    std::string out(name);
    bool upper = true;
    for (auto& ch : out) {
        ch = upper ? char(std::toupper(static_cast<unsigned char>(ch))) : char(std::tolower(static_cast<unsigned char>(ch)));
        upper = ch == '-';
    }
    return out;
}

// Expects a lowercased name and compares it exactly, so a name must go through ascii_lower before
// this check.
bool reserved_header(const std::string& lower) {
    // Credentials, and the fields that decide how the request is framed.
    static constexpr std::string_view kReserved[] = {"host",           "cookie",         "set-cookie",
                                                     "authorization",  "proxy-authorization", "content-length",
                                                     "transfer-encoding", "trailer"};
    return std::find(std::begin(kReserved), std::end(kReserved), lower) != std::end(kReserved);
}

// Object members sorted by key, at every depth.
void sort_members(json::Value& v) {
    // Recurses into arrays and objects. Keys compare by byte order, and stable_sort keeps
    // duplicate keys in their input order.
    if (v.is_array()) {
        for (auto& x : v.as_array()) sort_members(x);
    } else if (v.is_object()) {
        auto& o = v.as_object();
        std::stable_sort(o.begin(), o.end(), [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
        for (auto& m : o) sort_members(m.value);
    }
}

// The checked pieces of a call: the uppercased method and the headers and query split from their
// flags.
struct CallChecks {
    std::string method;
    ports::Headers headers;
    std::vector<ports::ConnectionCallQuery> query;
};

errs::Result<CallChecks> check_call(const connectionCallCommand& cmd) {
    CallChecks out;
    out.method = cmd.method;
    // The method is uppercased before the lookup, so "get" passes, while an error quotes the
    // spelling as typed.
    for (auto& ch : out.method) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    static constexpr std::string_view kMethods[] = {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"};
    if (std::find(std::begin(kMethods), std::end(kMethods), out.method) == std::end(kMethods)) {
        return usage_plain("unsupported --method " + errs::outside(text::quote(cmd.method)));
    }
    const std::string& p = cmd.path;
    if (p.empty() || p[0] != '/' || p.rfind("//", 0) == 0 || p.find("://") != std::string::npos) {
        return usage_public("--path must be an upstream-relative path beginning with /");
    }
    if (p.find('#') != std::string::npos) {
        return usage_public(
            "connection call: --path cannot contain a fragment; remove the #fragment (fragments are never sent to the "
            "provider)");
    }
    if (p.find('?') != std::string::npos) {
        return usage_public(
            "connection call: --path cannot contain query data; use a separate --query key=value for each parameter, "
            "for example --path /users --query '$top=1'");
    }
    // Each header is taken apart at its first ':'; a value without a colon gets an empty name and
    // fails the next check.
    for (const auto& h : cmd.header) {
        const size_t colon = h.find(':');
        const std::string name = colon == std::string::npos ? std::string() : text::trim_space(h.substr(0, colon));
        if (name.empty()) return usage_public("--header values must use name:value");
        if (reserved_header(text::ascii_lower(name))) {
            return usage_plain("reserved header " + errs::outside(text::quote(name)) + " cannot be supplied");
        }
        const std::string raw = h.substr(colon + 1);
        // The string_view is built with length 3 so the NUL is one of the searched characters; a
        // plain literal would end at it.
        if (raw.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return usage_plain("header " + errs::outside(text::quote(name)) + " contains invalid control characters");
        }
        // What the HTTP stack would refuse to send is refused here, before
        // any call session is opened.
        if (!ports::valid_header_name(name)) {
            return usage_plain("header name " + errs::outside(text::quote(name)) + " is not a valid HTTP field name");
        }
        // The header is stored under its canonical spelling with the value trimmed.
        out.headers.set(canonical_header(name), text::trim_space(raw));
    }
    // A query is split at the first '=': "a=b=c" gives key a and value "b=c". The key is trimmed,
    // the value is not.
    for (const auto& q : cmd.query) {
        const size_t eq = q.find('=');
        const std::string key = eq == std::string::npos ? std::string() : text::trim_space(q.substr(0, eq));
        if (key.empty()) return usage_public("--query values must use key=value");
        out.query.push_back({key, q.substr(eq + 1)});
    }
    // Checked last, so method, path, header and query errors are reported first.
    if (cmd.max_bytes < 1) return usage_public("--max-bytes must be positive");
    return out;
}

// Case-insensitive substring test, so "application/problem+json" also counts as JSON.
bool json_content(const ports::ConnectionCallResponse& resp) {
    return text::ascii_lower(resp.Headers.get("Content-Type")).find("json") != std::string::npos;
}

// Writes the JSON document of a JSON answer, its body in compact form
// straight from the text (no tree; the body itself when it is already
// compact, as machine-written JSON usually is); false, with nothing written,
// when the body is not valid JSON, and the ordinary path decides what to show.
bool write_json_document(iox::Writer& out, const ports::ConnectionCallResponse& resp, errs::Status& written) {
    // The compact form is read through scratch, which lives until after *body is written.
    std::string scratch;
    auto body = json::compact_form(resp.Body, scratch);
    if (!body.ok()) return false;
    // Each write runs only if the one before succeeded. The function still returns true on a write
    // failure, so the caller returns that status instead of printing a second form.
    written = out.write("{\"body\":");
    if (written.ok()) written = out.write(*body);
    if (written.ok()) written = out.write(",\"status\":" + std::to_string(resp.StatusCode) + "}\n");
    return true;
}

// Writes the YAML document of a JSON answer, its body straight from the text
// (no tree) and out as it is made (the document of a large body, larger
// still in block style, is never held whole); false, with nothing written,
// when the body is not valid JSON, and the ordinary path decides what to show.
bool write_yaml_document(iox::Writer& out, const ports::ConnectionCallResponse& resp, errs::Status& written) {
    // Checked first: what is streamed cannot be taken back.
    if (!json::check(resp.Body).ok()) return false;
    presentation::YamlDocument doc;
    // Blocks go to out as the document produces them; from here on nothing written can be
    // withdrawn.
    doc.stream_to([&out](std::string_view block) { return out.write(block); });
    doc.begin_mapping();
    doc.key("body");
    // The body's status lands in written; status and the mapping end are still emitted, so the
    // document is closed.
    written = doc.exact_json(resp.Body);
    doc.key("status");
    doc.value(json::Value(resp.StatusCode));
    doc.end_mapping();
    // finish returns what was not yet streamed. It is written only when both the body and every
    // streamed block succeeded.
    const std::string rest = doc.finish();
    if (written.ok()) written = doc.streamed();
    if (written.ok()) written = out.write(rest);
    return true;
}

// The {status, body} record of an answer. JSON and YAML documents are built
// in place (keys in the renderer's order) so that a large body is decoded
// once and never copied; a table goes through the renderer's rows.
errs::Status render_answer(RuntimeContext& rt, ports::ConnectionCallResponse& resp) {
    // The in-place paths run only for a JSON Content-Type with the matching format; an invalid
    // JSON body falls through to the renderer.
    if (json_content(resp) && rt.flags.output == presentation::kJSON) {
        errs::Status written;
        if (write_json_document(rt.output, resp, written)) return written;
    }
    if (json_content(resp) && rt.flags.output == presentation::kYAML) {
        errs::Status written;
        if (write_yaml_document(rt.output, resp, written)) return written;
    }
    const presentation::Renderer r{rt.output, rt.flags.output};
    json::Value body = ResponseBody(resp, rt.flags.output);
    // After this resp.Body is empty, so nothing after render_answer may read the raw bytes.
    resp.Body = std::string();  // the decoded form is all that is needed now
    if (rt.flags.output == presentation::kTable) {
        // A table lists status before body; the JSON and YAML documents below put body first,
        // matching the in-place writers.
        return r.record(Row{{"status", resp.StatusCode}, {"body", std::move(body)}}, {"status", "body"});
    }
    json::Object doc;
    doc.push_back(json::Member{"body", std::move(body)});
    doc.push_back(json::Member{"status", json::Value(resp.StatusCode)});
    if (rt.flags.output == presentation::kJSON) return r.write_json(json::Value(std::move(doc)));
    if (rt.flags.output == presentation::kYAML) return r.write_yaml(json::Value(std::move(doc)));
    // Any format other than table, json or yaml is refused here.
    return presentation::unsupported_format(rt.flags.output);
}

// Runs one checked call and prints its answer.
errs::Status call(RuntimeContext& rt, connection::Service& svc, text::Duration default_timeout,
                  const connectionCallCommand& cmd) {
    // All checks run before input is read and before any request is made.
    VX_ASSIGN_OR_RETURN(auto checked, check_call(cmd));
    // The global budget, when given, replaces the per-command default timeout.
    const text::Duration timeout = rt.operation_budget(default_timeout);
    // The body is read and limited by the same --max-bytes that caps the answer.
    VX_ASSIGN_OR_RETURN(auto body, CallInput(rt.context, svc, rt.input, cmd.input, cmd.max_bytes));
    ports::ConnectionCallRequest req;
    req.Reference = cmd.reference;
    req.Method = checked.method;
    req.Path = cmd.path;
    req.Query = std::move(checked.query);
    req.Headers = std::move(checked.headers);
    req.Body = std::move(body);
    req.Timeout = timeout;
    req.MaxBytes = cmd.max_bytes;
    req.Profile = rt.flags.profile_name;
    req.Workspace = rt.flags.workspace_ref;
    VX_ASSIGN_OR_RETURN(auto resp, svc.Call(rt.context, req));
    // With --output-file the raw body goes to the file, and only a connection.call mutation record
    // with status and byte count is printed.
    if (!cmd.output_file.empty()) {
        VX_RETURN_IF_ERROR(svc.WriteOutputFile(cmd.output_file, resp.Body));
        VX_RETURN_IF_ERROR(WriteMutation(rt.output, rt.errors, rt.flags.output, rt.flags.result_schema,
                                         "connection.call",
                                         {{"status", resp.StatusCode},
                                          {"output_file", cmd.output_file},
                                          {"bytes", int64_t(resp.Body.size())}},
                                         "Wrote " + std::to_string(resp.Body.size()) + " bytes to " + cmd.output_file +
                                             " (HTTP " + std::to_string(resp.StatusCode) + ").\n"));
    } else {
        VX_RETURN_IF_ERROR(render_answer(rt, resp));
    }
    // --fail turns any status outside 200..299, for example 404, into a kFailure error after the
    // answer has already been printed.
    if (cmd.fail && (resp.StatusCode < 200 || resp.StatusCode > 299)) {
        return clierr::NewPublic(clierr::kFailure, "connection call failed with HTTP " +
                                                       errs::Message::own(std::to_string(resp.StatusCode)));
    }
    return errs::ok();
}

}  // namespace

errs::Result<std::string> CallInput(const ctx::Context& c, connection::Service& svc, iox::Reader& input,
                                    const std::string& text, std::int64_t limit) {
    // No input gives an empty body, with no JSON check.
    if (text.empty()) return std::string();
    std::string data;
    if (text == "-") {
        char buf[65536];
        // Reads at most limit+1 bytes, so an oversized stream is detected without being read
        // whole. With limit 10, each read asks for at most 11 - size bytes; at size 11 the loop
        // stops and the size check below fails.
        while (int64_t(data.size()) <= limit) {
            const size_t want = std::min<size_t>(sizeof buf, size_t(limit + 1 - int64_t(data.size())));
            auto n = input.read(buf, want);
            if (!n.ok()) return errs::wrap("read call input: " + errs::text_parts(n.error()), n.error());
            if (*n == 0) break;
            data.append(buf, *n);
        }
    } else if (text.size() > 1 && text[0] == '@') {
        auto got = svc.ReadInputFile(c, text.substr(1), limit);
        if (!got.ok()) {
            // A context end is passed through unchanged; every other file error becomes
            // kInvalidArgument with its text.
            if (valueinput::ContextEnded(got.error())) return got.error();
            return clierr::New(clierr::kInvalidArgument, errs::text(got.error()));
        }
        data = std::move(*got);
    } else {
        data = text;
    }
    // The limit applies to all three sources: stdin, a file or literal text.
    if (int64_t(data.size()) > limit) {
        return usage_plain(errs::Message::own("--input exceeds the " + std::to_string(limit) + "-byte limit"));
    }
    auto v = json::parse(data);
    if (!v.ok()) return usage_public("--input must be valid JSON, @file, or -");
    // Keys are sorted at every depth and written compact with HTML escaping, so the body's bytes
    // do not depend on the order the user wrote keys in.
    sort_members(*v);
    return json::write(*v, {.escape_html = true, .indent = {}});
}

// A JSON Content-Type with a body that parses gives the decoded value, numbers adapted for YAML.
// Otherwise valid UTF-8 is shown as a string, and anything else as a byte count such as "<3 binary
// bytes>".
json::Value ResponseBody(const ports::ConnectionCallResponse& resp, const std::string& format) {
    if (json_content(resp)) {
        if (auto v = json::parse(resp.Body); v.ok()) {
            if (format == presentation::kYAML) return presentation::yaml_number_value(std::move(*v));
            return std::move(*v);
        }
    }
    if (text::valid_utf8(resp.Body)) return json::Value(resp.Body);
    return json::Value("<" + std::to_string(resp.Body.size()) + " binary bytes>");
}

errs::Status run_connection_call(RuntimeContext& rt, connection::Service& svc, connectionCallCommand cmd) {
    // A call's default timeout is 60 seconds, the probe's and the legacy test's 30.
    return call(rt, svc, std::chrono::seconds(60), cmd);
}

// The provider probe forwards the bucket and global profile and workspace, then renders the report
// before choosing the exit status.
errs::Status run_connection_test(RuntimeContext& rt, connection::Service& svc, connectionTestCommand cmd) {
    if (cmd.probe == "provider") {
        connection::ProbeRequest req{cmd.reference, rt.flags.profile_name, rt.flags.workspace_ref, cmd.bucket,
                                     rt.operation_budget(std::chrono::seconds(30))};
        VX_ASSIGN_OR_RETURN(auto report, svc.Probe(rt.context, req));
        VX_RETURN_IF_ERROR((presentation::Renderer{rt.output, rt.flags.output}.value(report)));
        // Healthy true succeeds and false exits with kFailure. With no verdict, a bucket_required
        // reason exits with kInvalidArgument and any other reason with kUnsupported.
        if (report.Healthy) return *report.Healthy ? errs::ok() : process_exit(clierr::kFailure);
        return process_exit(report.Reason == std::optional<std::string>("bucket_required") ? clierr::kInvalidArgument
                                                                                          : clierr::kUnsupported);
    }
    // --bucket means something only to the provider probe, so legacy mode refuses it.
    if (!cmd.bucket.empty()) return usage_public("connection test: --bucket requires --probe provider");
    // The deprecation notice goes to the error stream before the call, so standard output holds
    // only the answer.
    VX_RETURN_IF_ERROR(rt.errors.write(kLegacyTestNotice));
    // Legacy mode is a GET of "/" with the 10 MiB limit and no headers, query or input.
    connectionCallCommand legacy;
    legacy.reference = cmd.reference;
    legacy.method = "GET";
    legacy.path = "/";
    legacy.max_bytes = kDefaultMaxBytes;
    return call(rt, svc, std::chrono::seconds(30), legacy);
}

}  // namespace vexamoor::command
