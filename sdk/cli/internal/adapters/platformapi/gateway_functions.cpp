// Gateway operations of the function service: the Function catalogue and its
// runs, the invocation of a Function's own HTTP routes at the Function
// gateway, and the Workspace source reads and commit of a Function deploy.
#include <algorithm>
#include <string>
#include <vector>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "clierr/clierr.h"
#include "encoding/base64.h"
#include "json/value.h"
#include "ports/failure.h"
#include "text/text.h"
#include "urlx/url.h"
#include "uuid/uuid.h"

namespace vexamoor::platformapi {
namespace {

// Maps one Function run. An absent execution id, terminal reason or error message becomes an empty
// string. The result is set only when the answer carries one.
ports::FunctionRun function_run_record(const FunctionRunRead& r) {
    ports::FunctionRun out;
    out.ID = r.Id.str();
    out.ItemID = r.ItemId;
    out.WorkspaceID = r.WorkspaceId.str();
    out.ExecutionID = r.ExecutionId ? r.ExecutionId->str() : std::string();
    out.Status = r.Status.value;
    out.TerminalReason = r.TerminalReason ? r.TerminalReason->value : std::string();
    out.RunReason = r.RunReason.value;
    out.CreatedAt = r.CreatedAt;
    out.ErrorMessage = r.ErrorMessage.value_or("");
    if (r.Result) out.Result = r.Result->value;
    return out;
}

// --- Function input -------------------------------------------------------------

// Where in the input a value sits, for messages: "input", "input.a", "input.a[2]".
std::string member_path(const std::string& at, const std::string& key) { return at + "." + key; }

// The first text of v (keys included) that is not valid UTF-8, or nullopt.
std::optional<std::string> invalid_text_at(const json::Value& v, const std::string& at) {
    // Walks v depth first and stops at the first bad text. For each object member, its name is
    // checked before its value. For example, a bad string at index 0 of the array under member b
    // of member a reports "input.a.b[0]".
    if (v.is_string()) {
        if (!text::valid_utf8(v.as_string())) return at;
    } else if (v.is_array()) {
        const auto& a = v.as_array();
        for (size_t i = 0; i < a.size(); ++i) {
            if (auto bad = invalid_text_at(a[i], at + "[" + std::to_string(i) + "]")) return bad;
        }
    } else if (v.is_object()) {
        for (const auto& m : v.as_object()) {
            if (!text::valid_utf8(m.key)) return at + " (a member name)";
            if (auto bad = invalid_text_at(m.value, member_path(at, m.key))) return bad;
        }
    }
    // Numbers, booleans and null hold no text and always pass.
    return std::nullopt;
}

// The run input as the request carries it, or the code-2 failure of an input
// that is not a JSON object or cannot be written as JSON. Writing would
// otherwise replace invalid UTF-8 silently, or fail only as the request is
// built, where the failure would read as an unreachable platform.
errs::Result<ExactObject> run_input(const json::Value& input) {
    // Runs three checks in order: the input must be an object, all its text must be valid UTF-8,
    // and a trial encode must succeed. Each failure carries the invalid-argument code.
    const std::string prefix = "Function input cannot be encoded as JSON: ";
    if (!input.is_object()) return ports::NewFailure(clierr::kInvalidArgument, "Function input must be a JSON object");
    // The UTF-8 walk runs before the trial encode, so the failure can name where the bad text
    // sits.
    if (auto bad = invalid_text_at(input, "input")) {
        return ports::NewFailure(clierr::kInvalidArgument,
                                 errs::outside(prefix) + "the text at " + errs::outside(*bad) + " is not valid UTF-8");
    }
    json::Value encoded;
    // The encoded value is thrown away, and only the input wrapped as ExactObject is returned.
    if (auto e = WireCodec<ExactObject>::encode(ExactObject(input), encoded)) {
        return ports::NewFailure(clierr::kInvalidArgument, prefix + e->message());
    }
    return ExactObject(input);
}

// --- Function HTTP invocation ------------------------------------------------------

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Precondition: c has already passed is_hex. Anything that is neither a digit nor a to f is
// treated as A to F.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Splits at any one of the separator characters and keeps empty pieces. For example, "a//b/" gives
// ["a", "", "b", ""], and an empty s gives a single empty piece.
std::vector<std::string> split(std::string_view s, std::string_view separators) {
    std::vector<std::string> out;
    size_t i = 0;
    // The loop runs while i <= size, so that a trailing separator yields its empty last piece.
    while (i <= s.size()) {
        size_t j = s.find_first_of(separators, i);
        if (j == std::string_view::npos) j = s.size();
        out.emplace_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Path cleaning over segments: empty and "." segments dropped, ".." removes
// the segment before it and never goes above the root.
std::vector<std::string> clean_segments(const std::vector<std::string>& segs) {
    // Example: ["x", ".", "..", "..", "y"] gives ["y"]. The first ".." removes "x", and the second
    // finds nothing to remove and is dropped.
    std::vector<std::string> out;
    for (const auto& s : segs) {
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(s);
    }
    return out;
}

// s with its percent-escapes decoded, again and again while any is left: a
// server, a proxy or a framework in front of the Function may each decode once.
std::string fully_decoded(std::string s) {
    // At most 8 rounds. Example: "%252e" becomes "%2e" in round one and "." in round two, and
    // round three finds no escape and stops.
    for (int round = 0; round < 8; ++round) {
        std::string out;
        bool changed = false;
        for (size_t i = 0; i < s.size(); ++i) {
            // A "%" that is not followed by two hex digits is kept as plain text.
            if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
                // The two hex digits make one byte, for example "%2F" gives 2*16+15 = 47, which is
                // "/".
                out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
                i += 2;
                changed = true;
            } else {
                out += s[i];
            }
        }
        s = std::move(out);
        if (!changed) break;
    }
    return s;
}

// Whether the path made of base and rel, once cleaned, still lies at or below
// base. Checked on the text as sent and on its decoded form, where encoded
// dots and slashes (and backslashes, which some servers read as slashes)
// become the path structure they spell.
bool stays_below(const std::vector<std::string>& base_raw, std::string_view rel) {
    // below joins base and rel, cleans the join and the base alone, and requires the cleaned base
    // to be a prefix of the cleaned join. Example: base [..., "functions", "ws"] with rel "../x"
    // cleans to [..., "functions", "x"], which lacks "ws", so the check fails.
    auto below = [](const std::vector<std::string>& base, const std::vector<std::string>& rel_segs) {
        std::vector<std::string> all = base;
        all.insert(all.end(), rel_segs.begin(), rel_segs.end());
        const auto cleaned = clean_segments(all);
        const auto prefix = clean_segments(base);
        if (cleaned.size() < prefix.size()) return false;
        return std::equal(prefix.begin(), prefix.end(), cleaned.begin());
    };
    // The first check uses the raw text split on "/" only. If it fails, the decoded check is not
    // needed.
    if (!below(base_raw, split(rel, "/"))) return false;
    std::vector<std::string> base_decoded;
    for (const auto& seg : base_raw) {
        // The base is decoded as well, so both sides are compared in the same form. After
        // decoding, backslashes also split segments.
        for (auto& x : split(fully_decoded(seg), "/\\")) base_decoded.push_back(std::move(x));
    }
    return below(base_decoded, split(fully_decoded(std::string(rel)), "/\\"));
}

// The path as a URL path: existing percent-escapes and the characters that
// may stand in a path are kept, everything else is escaped.
std::string escape_path(std::string_view p) {
    // Each byte outside the kept set becomes one escape with uppercase hex digits. For example, a
    // space becomes "%20" and a byte 0xE9 becomes "%E9".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        // "%" is in the kept set, so an escape already in the path is not escaped a second time.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::string_view("-._~!$&'()*+,;=:@/%").find(char(c)) != std::string_view::npos;
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

// --- catalogue and runs ----------------------------------------------------------------

errs::Result<std::vector<ports::FunctionSummary>> Gateway::ListFunctions(const ctx::Context& c,
                                                                         const std::string& origin,
                                                                         const std::string& token) {
    // Lists Functions with the capability filter set to "any". A missing Functions list gives an
    // empty result, and absent flags become false and an absent description "".
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ListFunctionsParams params;
    params.Capability = FunctionListCapability("any");
    auto r = client.ListFunctionsWithResponse(c, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    std::vector<ports::FunctionSummary> out;
    if (r->JSON200->Functions) {
        for (const auto& f : *r->JSON200->Functions) {
            ports::FunctionSummary s;
            s.ItemID = f.ItemId;
            s.Name = f.Name;
            s.AccessMode = f.AccessMode.value;
            s.RunAsMode = f.RunAsMode.value;
            s.WorkspaceID = f.WorkspaceId.str();
            s.Description = f.Description.value_or("");
            s.HasHTTP = f.HasHttp.value_or(false);
            s.HasAction = f.HasAction.value_or(false);
            s.HasSync = f.HasSync.value_or(false);
            s.MCPExposed = f.McpExposed.value_or(false);
            out.push_back(std::move(s));
        }
    }
    return out;
}

// Reads a Function by its item id, which is passed on as given, with no UUID parsing. The OpenAPI
// manifest is set only when present.
errs::Result<ports::FunctionDescriptor> Gateway::FunctionDescriptor(const ctx::Context& c,
                                                                    const std::string& origin,
                                                                    const std::string& token,
                                                                    const std::string& item_id) {
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetFunctionByIdWithResponse(c, item_id, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    const auto& d = *r->JSON200;
    ports::FunctionDescriptor out;
    out.ItemID = d.ItemId;
    out.WorkspaceID = d.WorkspaceId.str();
    out.Path = d.Path;
    out.HasHTTP = d.HasHttp;
    out.HasAction = d.HasAction;
    out.HasSync = d.HasSync;
    if (d.OpenapiManifest) out.OpenAPI = d.OpenapiManifest->value;
    return out;
}

// Reads a Function's configuration by workspace and path. The path goes to the client unparsed,
// and missing access and run-as modes become empty strings.
errs::Result<ports::FunctionConfig> Gateway::Function(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, const std::string& workspace_id,
                                                      const std::string& function_path) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetFunctionWithResponse(c, workspace, function_path, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    const auto& f = *r->JSON200;
    ports::FunctionConfig out;
    out.ItemID = f.ItemId;
    out.Path = f.Path;
    out.DisplayName = f.DisplayName.value_or("");
    out.AccessMode = f.AccessMode ? f.AccessMode->value : std::string();
    out.RunAsMode = f.RunAsMode ? f.RunAsMode->value : std::string();
    out.HasHTTP = f.HasHttp;
    out.HasAction = f.HasAction;
    out.HasSync = f.HasSync;
    out.TimeoutSeconds = f.TimeoutSeconds;
    // Only the number of triggers is kept, 0 when the answer has no list.
    out.TriggerCount = f.Triggers ? int64_t(f.Triggers->size()) : 0;
    out.Description = f.Description.value_or("");
    return out;
}

// Lists the runs of one Function, asking for at most limit runs.
errs::Result<std::vector<ports::FunctionRun>> Gateway::FunctionRuns(const ctx::Context& c, const std::string& origin,
                                                                    const std::string& token,
                                                                    const std::string& workspace_id,
                                                                    const std::string& function_path, int64_t limit) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ListFunctionRunsParams params;
    params.Limit = limit;
    auto r = client.ListFunctionRunsWithResponse(c, workspace, function_path, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Every run is checked for an id before any is mapped. A single run without one fails the
    // whole list as a malformed answer.
    if (r->JSON200) {
        for (const auto& run : *r->JSON200) {
            if (lacks_id(run)) return malformed_answer();
        }
    }
    // Other outcomes, a non-200 answer included, are handled by mapped.
    return mapped(*r, r->JSON200, [](const auto& b) { return list_of(b, function_run_record); });
}

errs::Result<ports::FunctionRun> Gateway::FunctionRun(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, const std::string& workspace_id,
                                                      const std::string& function_path, const std::string& run_id) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto run, parse_uuid_arg(run_id, "Function Run"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetFunctionRunWithResponse(c, workspace, function_path, run, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    return mapped_record(*r, r->JSON200, function_run_record);
}

// Starts a run of a Function now. Branch, item id and reason are always sent, and an empty handler
// is left out.
errs::Result<ports::FunctionRun> Gateway::RunFunction(const ctx::Context& c, const std::string& origin,
                                                      const std::string& token, const std::string& workspace_id,
                                                      const ports::FunctionRunRequest& in) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    FunctionRunNowItemRequest body;
    body.Branch = in.Branch;
    if (!in.Handler.empty()) body.Handler = FunctionRunNowItemRequestHandler(in.Handler);
    // A null input is left out of the body. Any other input must pass run_input, so a bad input
    // fails before the request is sent.
    if (!in.Input.is_null()) {
        VX_ASSIGN_OR_RETURN(body.Input, run_input(in.Input));
    }
    body.ItemId = in.ItemID;
    body.Reason = FunctionRunNowItemRequestReason(in.Reason);
    auto r = client.RunFunctionNowWithResponse(c, workspace, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON202) return api_error(r->StatusCode(), r->Body);
    // Success is a 202 answer, and the run it carries must have an id.
    if (lacks_id(r->JSON202->Run)) return malformed_answer();
    return function_run_record(r->JSON202->Run);
}

// --- HTTP invocation -----------------------------------------------------------------------

errs::Result<ports::FunctionHTTPResponse> Gateway::InvokeFunctionHTTP(
    const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
    const std::string& function_path, const std::string& sub_path, const std::string& method,
    const std::map<std::string, std::vector<std::string>>& query, const std::string& body) {
    // The origin is normalized and parsed first. Its failures are reported as argument errors, not
    // network ones.
    auto normalized = normalize_origin(origin);
    if (!normalized.ok()) return ports::NewFailure(clierr::kInvalidArgument, normalized.error()->message());
    // The id names a path segment of the address: only a UUID is sent.
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    auto base = urlx::parse(*normalized);
    if (!base.ok()) return ports::NewFailure(clierr::kInvalidArgument, base.error()->message());

    std::string fn = function_path;
    // A trailing ".py" is dropped, so "reports/daily.py" addresses "reports/daily".
    if (fn.size() >= 3 && fn.compare(fn.size() - 3, 3, ".py") == 0) fn.resize(fn.size() - 3);
    std::string sub = sub_path;
    // One leading slash of the route is dropped so that it joins below the HTTP root. For example,
    // "/v1/items" and "v1/items" give the same path.
    if (!sub.empty() && sub[0] == '/') sub.erase(0, 1);

    // The Function's own root, then its HTTP routes, as path segments.
    std::vector<std::string> root = split(base->path, "/");
    // Example: with base path "" and fn "a/b", http_root holds ["", "api", "functions", ws, "a",
    // "b", "http"]. After cleaning this reads "/api/functions/<ws>/a/b/http".
    for (const char* s : {"api", "functions"}) root.emplace_back(s);
    root.push_back(workspace.str());
    std::vector<std::string> http_root = root;
    for (auto& s : split(fn, "/")) http_root.push_back(std::move(s));
    http_root.emplace_back("http");

    std::vector<std::string> all = http_root;
    for (auto& s : split(sub, "/")) all.push_back(std::move(s));
    std::string path = "/";
    // Cleaning the joined segments resolves "." and ".." in the route here, and can never climb
    // above the base root.
    const auto cleaned = clean_segments(all);
    for (size_t i = 0; i < cleaned.size(); ++i) {
        if (i) path += '/';
        path += cleaned[i];
    }
    // Cleaning drops the trailing empty segment, so a route ending in "/" gets its slash back
    // here.
    if (!sub.empty() && sub.back() == '/' && path.back() != '/') path += '/';
    // The escape check runs on the cleaned path before escaping, since escape_path keeps "%" as it
    // finds it.
    if (const std::string bad = urlx::malformed_escape(path); !bad.empty()) {
        return ports::NewFailure(clierr::kInvalidArgument,
                                 "build Function URL: invalid URL escape " + errs::outside(text::quote(bad)));
    }
    // Both containment checks test the raw fn and sub, in plain and decoded form. A ".." or an
    // encoded ".." that climbs out is refused, where cleaning alone would just drop the segments
    // it climbs past.
    if (!stays_below(root, fn)) {
        return ports::NewFailure(clierr::kInvalidArgument, "Function path " +
                                                               errs::outside(text::quote(function_path)) +
                                                               " is not a path inside its Workspace's Functions");
    }
    // The route must stay inside the Function's own "http" segments, not merely inside the
    // workspace.
    if (!stays_below(http_root, sub)) {
        return ports::NewFailure(clierr::kInvalidArgument, "Function route " + errs::outside(text::quote(sub_path)) +
                                                               " leads outside the Function's HTTP routes");
    }

    // The HTTP client refuses such a method too, but only as it sends, where
    // the refusal would read as an unreachable platform.
    const bool method_ok = !method.empty() && std::all_of(method.begin(), method.end(), [](char ch) {
        // A method must be non-empty and made only of HTTP token characters. "GET" and "PATCH"
        // pass, and "GET /" fails on its space.
        const auto u = static_cast<unsigned char>(ch);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
    });
    if (!method_ok) {
        return ports::NewFailure(clierr::kInvalidArgument,
                                 "HTTP method " + errs::outside(text::quote(method)) + " is not a valid method");
    }

    // Only the scheme and host of the origin are used, because its path has already been folded
    // into root.
    std::string url = base->scheme + "://" + base->host + escape_path(path);
    // With sub_path "/", sub is empty and no slash was restored above, so the root route gets its
    // trailing slash here.
    if (sub_path == "/" && url.back() != '/') url += '/';
    std::string encoded;
    // std::map iterates in name order, so parameters go out sorted by name, each name's values in
    // the order given. For example, {"b": ["2"], "a": ["1", "3"]} gives "a=1&a=3&b=2".
    for (const auto& [name, values] : query) {
        for (const auto& v : values) {
            if (!encoded.empty()) encoded += '&';
            encoded += detail::escape_query(name) + "=" + detail::escape_query(v);
        }
    }
    if (!encoded.empty()) url += "?" + encoded;

    ports::HTTPRequest req;
    req.Method = method;
    req.URL = std::move(url);
    // This call sends its request directly, so the bearer header is set by hand. Each call also
    // gets a fresh random request id.
    req.Header.set("Authorization", "Bearer " + token);
    req.Header.set("X-Request-ID", uuid::random_string());
    // Content-Type is set only for a non-empty body. The body is sent as given, without checking
    // that it is JSON.
    if (!body.empty()) req.Header.set("Content-Type", "application/json");
    req.Body = body;
    req.MaxResponseBytes = 0;

    auto r = http_.Do(c, req);
    if (!r.ok()) return network_failure(c);
    // A non-2xx status goes to api_error with its body. Any 2xx status of the Function is returned
    // as is.
    if (r->StatusCode < 200 || r->StatusCode > 299) return api_error(r->StatusCode, r->Body);
    ports::FunctionHTTPResponse out;
    out.StatusCode = r->StatusCode;
    std::string type = r->Header.get("Content-Type");
    // Parameters after ";" are dropped and spaces trimmed, so "application/json; charset=utf-8"
    // gives "application/json".
    if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
    out.ContentType = text::trim_space(type);
    out.Body = std::move(r->Body);
    return out;
}

// --- Workspace source ----------------------------------------------------------------------

errs::Result<std::vector<ports::WorkspaceBranch>> Gateway::WorkspaceBranches(const ctx::Context& c,
                                                                             const std::string& origin,
                                                                             const std::string& token,
                                                                             const std::string& workspace_id) {
    // Lists a workspace's branches. Each answer entry maps one to one to its name, head sha and
    // default flag.
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ListWorkspaceBranchesWithResponse(c, workspace, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    std::vector<ports::WorkspaceBranch> out;
    for (const auto& b : *r->JSON200) out.push_back({b.Name, b.HeadSha, b.IsDefault});
    return out;
}

// Reads one file of a workspace at a ref.
errs::Result<ports::WorkspaceFile> Gateway::WorkspaceFile(const ctx::Context& c, const std::string& origin,
                                                          const std::string& token, const std::string& workspace_id,
                                                          const std::string& ref, const std::string& path) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ReadWorkspaceFileParams params;
    params.Path = path;
    params.Ref = ref;
    auto r = client.ReadWorkspaceFileWithResponse(c, workspace, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    const auto& f = *r->JSON200;
    ports::WorkspaceFile out;
    // Text content wins over base64. When neither is present, the content stays empty.
    if (f.Content) {
        out.Content = *f.Content;
    } else if (f.ContentBase64) {
        // A base64 body that fails to decode becomes an error naming the file's path.
        auto decoded = encoding::DecodeBase64(*f.ContentBase64);
        if (!decoded.ok()) {
            return errs::wrap_prefix("decode Workspace file " + errs::outside(text::quote(path)), decoded.error());
        }
        out.Content = std::move(*decoded);
    }
    out.Path = f.Path;
    out.Ref = f.Ref;
    out.CommitSHA = f.CommitSha;
    return out;
}

errs::Result<ports::WorkspaceCommit> Gateway::WriteWorkspaceCommit(
    const ctx::Context& c, const std::string& origin, const std::string& token, const std::string& workspace_id,
    const std::string& branch, const std::string& message, const std::string& expected_head,
    const std::vector<ports::WorkspaceFileChange>& changes) {
    // Commits file changes to a branch of a workspace.
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    // Every change is checked before the body is built, and the first refusal is returned, so
    // nothing is sent unless all changes pass.
    for (const auto& ch : changes) {
        if (auto e = ports::UncommittableChange(ch)) return e;
    }
    WriteCommitRequest body;
    body.Branch = branch;
    // Changes is engaged even when there are no changes, so the list is always sent, possibly
    // empty.
    body.Changes.emplace();
    for (const auto& ch : changes) {
        FileChange fc;
        fc.Content = ch.Content;
        fc.Path = ch.Path;
        body.Changes->push_back(std::move(fc));
    }
    // An empty expected head is left out. Otherwise it is sent as the expected head sha.
    if (!expected_head.empty()) body.ExpectedHeadSha = expected_head;
    body.Message = message;
    auto r = client.WriteWorkspaceCommitWithResponse(c, workspace, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    if (!r->JSON201) return api_error(r->StatusCode(), r->Body);
    return ports::WorkspaceCommit{r->JSON201->Branch, r->JSON201->CommitSha};
}

}  // namespace vexamoor::platformapi
