// Running a Function on the platform: finding it by name or item id, then
// either calling one of its HTTP routes through the Function gateway or
// enqueuing a run of its action or sync handler; and the checks of input,
// query entries, route paths and methods that come with it.
#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "clierr/clierr.h"
#include "domains/function/function.h"
#include "domains/workspace/workspace.h"
#include "ports/failure.h"
#include "text/casefold.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::function {
namespace {

// A reference of exactly this many code points is matched only as an item id, never as a name.
constexpr size_t kItemIDLength = 26;

// The HTTP methods a route may use.
constexpr std::array<std::string_view, 7> kMethods = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH", "DELETE"};

// The comparison is exact and case-sensitive, so callers upper-case a method before testing it.
bool is_method(std::string_view m) { return std::find(kMethods.begin(), kMethods.end(), m) != kMethods.end(); }

// Only ASCII a-z change, so the bytes of multibyte UTF-8 pass through untouched.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

// Steps by each decoded rune's byte length, so "Ü" takes two bytes but counts once.
size_t code_points(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += size_t(text::decode_rune(s, i).len)) ++n;
    return n;
}

// The parsed value of a JSON answer, else its text.
json::Value response_body(const std::string& content_type, const std::string& body) {
    // "json" may appear anywhere in the lowercased type, so both "application/problem+json" and
    // "Application/JSON" match. A body that does not parse falls through to a string.
    if (text::ascii_lower(content_type).find("json") != std::string::npos) {
        if (auto v = json::parse(body); v.ok()) return std::move(*v);
    }
    return json::Value(body);
}

}  // namespace

// Returns the first match in the given order. A 26-code-point reference is compared exactly
// against item ids; any other reference is compared against names with case folding. A non-empty
// workspace_id skips functions from other Workspaces, and a miss fails with kNotFound. The quoted
// reference goes through errs::outside, so it stays out of the safe message.
errs::Result<ports::FunctionSummary> resolve(const std::vector<ports::FunctionSummary>& summaries,
                                             const std::string& reference, const std::string& workspace_id) {
    const bool by_id = code_points(reference) == kItemIDLength;
    for (const auto& f : summaries) {
        if (!workspace_id.empty() && f.WorkspaceID != workspace_id) continue;
        if (by_id ? f.ItemID == reference : text::equal_fold(f.Name, reference)) return f;
    }
    return ports::NewFailure(clierr::kNotFound,
                             "no function matches " + errs::outside(text::quote(reference)) +
                                 errs::outside((workspace_id.empty() ? "" : " in the given Workspace")));
}

// An empty result means no handler is named, which happens when the function declares at most one
// handler. An explicit handler must be exactly "sync" or "action" and must be declared.
errs::Result<std::string> runHandlerSelector(const std::string& handler, const ports::FunctionSummary& f) {
    const std::string name = text::quote(f.Name);
    if (handler.empty()) {
        if (f.HasAction && f.HasSync) {
            return errs::make("function " + errs::outside(name) +
                              " declares both an action and a sync handler; pass --handler action or --handler sync");
        }
        return std::string();
    }
    if (handler == "sync") {
        if (!f.HasSync) return errs::make("function " + errs::outside(name) + " declares no sync handler");
        return handler;
    }
    if (handler == "action") {
        if (!f.HasAction) return errs::make("function " + errs::outside(name) + " declares no action handler");
        return handler;
    }
    return errs::make("unknown --handler " + errs::outside(text::quote(handler)) + ": expected action or sync");
}

errs::Result<std::optional<json::Value>> inputObject(std::string_view input) {
    // Whitespace-only input means no input at all, not an empty object.
    if (text::trim_space(input).empty()) return std::optional<json::Value>();
    // Input that is not valid UTF-8 is refused rather than repaired, and nesting is capped at 512
    // levels.
    auto v = json::parse(input, {.max_depth = 512, .reject_invalid_utf8 = true});
    if (!v.ok()) return errs::wrap_prefix("--input is not valid JSON", v.error());
    if (!v->is_object()) return errs::make("--input must be a JSON object");
    // The keys are sorted at every level while the number text stays as written.
    return std::optional<json::Value>(json::sorted_members(*v));
}

errs::Result<std::string> inputBody(std::string_view input) {
    VX_ASSIGN_OR_RETURN(auto object, inputObject(input));
    // No input gives an empty body rather than "{}".
    if (!object) return std::string();
    return json::compact(*object);
}

errs::Result<std::map<std::string, std::vector<std::string>>> queryValues(const std::vector<std::string>& entries) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& e : entries) {
        const auto eq = e.find('=');
        // Splits at the first '=', so the value may itself contain '='; an empty value is kept.
        if (eq == std::string::npos || eq == 0) return errs::make("--query values must use key=value");
        // The map groups values by key in sorted key order, and each key's values keep their entry
        // order.
        out[e.substr(0, eq)].push_back(e.substr(eq + 1));
    }
    return out;
}

std::vector<Operation> operations(const json::Value& document) {
    std::vector<Operation> out;
    const json::Value* paths = document.find("paths");
    if (!paths || !paths->is_object()) return out;
    // Read as maps are: a later duplicate key wins.
    std::map<std::string, const json::Value*> by_path;
    // A later duplicate key overwrites an earlier one, both here for paths and below for methods.
    for (const auto& m : paths->as_object()) by_path[m.key] = &m.value;
    for (const auto& [path, item] : by_path) {
        if (!item->is_object()) continue;
        std::map<std::string, const json::Value*> by_name;
        for (const auto& m : item->as_object()) by_name[m.key] = &m.value;
        for (const auto& [name, op] : by_name) {
            const std::string method = ascii_upper(name);
            // Only method names in kMethods count, whatever their case, and only when their value
            // is an object.
            if (is_method(method) && op->is_object()) out.push_back({path, method});
        }
    }
    return out;
}

errs::Status validateHTTPPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0 || path.find("://") != std::string::npos) {
        return errs::make("--path must be a Function-relative path beginning with /");
    }
    if (path.find_first_of("?#") != std::string::npos) {
        return errs::make("--path cannot contain query or fragment data; use --query");
    }
    std::string decoded;
    // The dot-segment check runs on the decoded text, so "%2e%2e" is refused as "..".
    if (!urlx::unescape(path, decoded)) {
        return errs::make("--path must be a valid URL path: invalid URL escape " +
                          errs::outside(text::quote(urlx::malformed_escape(path))));
    }
    size_t start = 0;
    // Using <= also examines the segment after a trailing '/', and "/a/.." ends on "..". The loop
    // stops once start passes the end, at decoded.size() + 1.
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        const std::string_view seg = std::string_view(decoded).substr(start, end - start);
        if (seg == "." || seg == "..") return errs::make("--path cannot contain . or .. segments");
        start = end + 1;
    }
    return {};
}

errs::Result<Operation> selectOperation(const json::Value& document, const std::string& path,
                                        const std::string& method) {
    const auto ops = operations(document);
    if (!path.empty() || !method.empty()) {
        // An explicit method is upper-cased, and a method given alone uses path "/".
        Operation chosen{path.empty() ? std::string("/") : path, ascii_upper(method)};
        VX_RETURN_IF_ERROR(validateHTTPPath(chosen.Path));
        if (method.empty()) {
            std::vector<std::string> methods;
            for (const auto& op : ops) {
                if (op.Path == chosen.Path) methods.push_back(op.Method);
            }
            // A method is looked up only among operations at exactly this path. None found gives
            // GET, and more than one needs --method.
            if (methods.size() > 1) {
                return errs::make("the selected Function path exposes multiple HTTP methods; add --method");
            }
            chosen.Method = methods.empty() ? std::string("GET") : methods.front();
        }
        if (!is_method(chosen.Method)) {
            return errs::make("--method must be one of: DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
        }
        return chosen;
    }
    // Without route options, an empty document means GET /, and a single operation is used only
    // when its path has no template braces and passes the same checks as --path.
    if (ops.empty()) return Operation{"/", "GET"};
    if (ops.size() > 1) {
        return errs::make("the Function exposes multiple HTTP operations; choose one with --path and --method");
    }
    if (ops.front().Path.find_first_of("{}") != std::string::npos) {
        return errs::make("the Function's only HTTP operation contains path parameters; supply a concrete --path");
    }
    VX_RETURN_IF_ERROR(validateHTTPPath(ops.front().Path));
    return ops.front();
}

errs::Result<Response> Service::invokeResolvedHTTP(const ctx::Context& c, const std::string& input,
                                                   const std::string& path, const std::string& method,
                                                   const auth::Session& session,
                                                   const ports::FunctionSummary& summary,
                                                   const std::vector<std::string>& query) {
    // The descriptor is read first, so a bad --input or --query is reported only after that call.
    VX_ASSIGN_OR_RETURN(auto d, api_->FunctionDescriptor(c, session.Host, session.Token, summary.ItemID));
    VX_ASSIGN_OR_RETURN(auto op, selectOperation(d.OpenAPI, path, method));
    VX_ASSIGN_OR_RETURN(auto body, inputBody(input));
    VX_ASSIGN_OR_RETURN(auto values, queryValues(query));
    VX_ASSIGN_OR_RETURN(auto answer, api_->InvokeFunctionHTTP(c, session.FunctionGateway, session.Token,
                                                              d.WorkspaceID, d.Path, op.Path, op.Method, values, body));
    Response out;
    out.ItemID = summary.ItemID;
    out.StatusCode = answer.StatusCode;
    // An empty content type stays unset, so it is written as null.
    if (!answer.ContentType.empty()) out.ContentType = answer.ContentType;
    out.Body = response_body(answer.ContentType, answer.Body);
    return out;
}

errs::Result<RunOutcome> Service::Run(const ctx::Context& c, const RunRequest& req) {
    // The final true lets the selection proceed without a Workspace. The selected Workspace, if
    // any, then narrows resolve.
    VX_ASSIGN_OR_RETURN(auto sel, workspaces_->Select(c, req.Workspace, req.Profile, true));
    const auth::Session& s = sel.Session;
    VX_ASSIGN_OR_RETURN(auto all, api_->ListFunctions(c, s.Host, s.Token));
    VX_ASSIGN_OR_RETURN(auto f, resolve(all, req.Reference, sel.WorkspaceID));

    // Any of path, method or query asks for the HTTP route.
    const bool route = !req.HTTPPath.empty() || !req.Method.empty() || !req.Query.empty();
    // HTTP is used only for a manual run of an HTTP function, and only when route options were
    // given or there is no action or sync handler to enqueue.
    if (req.Reason == "manual" && f.HasHTTP && (route || (!f.HasAction && !f.HasSync))) {
        VX_ASSIGN_OR_RETURN(auto r, invokeResolvedHTTP(c, req.Input, req.HTTPPath, req.Method, s, f, req.Query));
        return RunOutcome{std::move(r), true};
    }
    if (f.HasAction || f.HasSync) {
        // The input is checked before the handler, and both are checked before any run request is
        // sent.
        VX_ASSIGN_OR_RETURN(auto input, inputObject(req.Input));
        VX_ASSIGN_OR_RETURN(auto handler, runHandlerSelector(req.Handler, f));
        ports::FunctionRunRequest in;
        in.ItemID = f.ItemID;
        in.Branch = req.Branch;
        in.Reason = req.Reason;
        in.Handler = handler;
        if (input) in.Input = std::move(*input);
        VX_ASSIGN_OR_RETURN(auto got, api_->RunFunction(c, s.Host, s.Token, f.WorkspaceID, in));
        Enqueued e{got.ID, got.ItemID, got.Status, got.RunReason, got.WorkspaceID, got.CreatedAt.rfc3339_nano()};
        return RunOutcome{std::move(e), false};
    }
    // A function that has only HTTP reaches this point only when its reason is not manual, because
    // a manual run already took the HTTP branch.
    if (f.HasHTTP) {
        return errs::make("function " + errs::outside(text::quote(f.Name)) +
                          " is HTTP-only and cannot be fired as a schedule");
    }
    return errs::make("function " + errs::outside(text::quote(f.Name)) +
                      " has no callable HTTP, action, or sync surface");
}

}  // namespace vexamoor::function
