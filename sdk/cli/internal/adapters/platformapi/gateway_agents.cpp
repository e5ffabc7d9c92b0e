// Gateway operations of the agent service (a Workspace's Agents, their
// conversation transcripts and live sessions) and of the ask service (one
// plain-language question sent straight to the Ask endpoint over the ask
// client, its answer read with exact numbers).
#include <algorithm>

#include "adapters/platformapi/call_helpers.h"
#include "adapters/platformapi/gateway.h"
#include "adapters/platformapi/generated.h"
#include "clierr/clierr.h"
#include "json/value.h"
#include "ports/failure.h"
#include "text/text.h"
#include "uuid/uuid.h"

namespace vexamoor::platformapi {
namespace {

// Turns the generated platform client's agent records, conversation transcripts and session
// answers into port records, and sends Ask questions over a separate HTTP client with a hand-built
// JSON request and a hand-read answer. Each agent operation parses the Workspace id and then the
// agent id before client_with checks the origin, so bad input returns before any request is made.
// A transport or decode failure becomes network_failure, and other answers go through the shared
// mapping helpers. Ask normalizes its own URL, posts through ask_http_, maps refusals with
// ask_error, and decodes only the first JSON value of the body while keeping the raw body too.
ports::Agent agent_record(const WorkspaceAgentRead& a) {
    ports::Agent out;
    out.ID = a.Id.str();
    out.WorkspaceID = a.WorkspaceId.str();
    out.OwnerTenantUserID = a.OwnerTenantUserId.str();
    out.OwnedByCurrentUser = a.OwnedByCurrentUser;
    out.Title = a.Title;
    out.Status = a.Status;
    out.Trigger = a.Trigger;
    out.Private = a.IsPrivate;
    out.CreatedAt = a.CreatedAt;
    out.UpdatedAt = a.UpdatedAt;
    out.LastActivityAt = a.LastActivityAt;
    // An absent preview becomes the empty string, so callers cannot tell absent from empty;
    // LastMessageAt stays optional.
    out.LastMessagePreview = a.LastMessagePreview.value_or("");
    out.LastMessageAt = a.LastMessageAt;
    return out;
}

// Copies a transcript. Each absent list (diagnostics, messages, tool calls, tool results) leaves
// the matching output list empty, and present lists keep the answer's order rather than being
// sorted by Sequence.
ports::AgentConversation conversation_record(const AgentConversationRead& r) {
    ports::AgentConversation out;
    out.SchemaVersion = r.SchemaVersion.value;
    out.SourceKind = r.SourceKind.value;
    out.Completeness = r.Completeness.value;
    out.PiFormatVersion = r.PiFormatVersion;
    out.PiSessionID = r.PiSessionId;
    out.Cursor = r.Cursor;
    if (r.Diagnostics) {
        for (const auto& d : *r.Diagnostics) out.Diagnostics.push_back({d.Code, d.Severity.value, d.RecordIndex});
    }
    if (r.Messages) {
        for (const auto& m : *r.Messages) {
            ports::AgentConversationMessage x;
            x.ID = m.Id;
            x.Sequence = m.Sequence;
            x.Role = m.Role.value;
            x.Content = m.Content;
            x.Reasoning = m.Reasoning;
            x.CreatedAt = m.CreatedAt;
            x.CustomType = m.CustomType;
            x.Display = m.Display;
            out.Messages.push_back(std::move(x));
        }
    }
    if (r.ToolCalls) {
        for (const auto& t : *r.ToolCalls) {
            ports::AgentConversationToolCall x;
            x.ID = t.Id;
            x.Sequence = t.Sequence;
            x.MessageID = t.MessageId;
            x.Name = t.Name;
            x.Arguments = t.Arguments.value;
            x.CreatedAt = t.CreatedAt;
            out.ToolCalls.push_back(std::move(x));
        }
    }
    if (r.ToolResults) {
        for (const auto& t : *r.ToolResults) {
            ports::AgentConversationToolResult x;
            x.ID = t.Id;
            x.Sequence = t.Sequence;
            x.ToolCallID = t.ToolCallId;
            // A tool result without a name gets the empty name rather than failing the copy.
            x.ToolName = t.ToolName.value_or("");
            x.Content = t.Content;
            // Details is set only when present; otherwise it keeps its default null value.
            if (t.Details) x.Details = t.Details->value;
            x.IsError = t.IsError;
            x.CreatedAt = t.CreatedAt;
            out.ToolResults.push_back(std::move(x));
        }
    }
    return out;
}

// --- Ask -----------------------------------------------------------------------

bool unicode_space(char32_t cp) {
    // True for exactly the characters with the Unicode White_Space property: tab through carriage
    // return, space, NEL, no-break space, ogham space mark, U+2000 to U+200A, the line and
    // paragraph separators, narrow no-break space, medium mathematical space and ideographic
    // space.
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

// s without leading and trailing white space (Unicode spaces included).
std::string trim_space(std::string_view s) {
    // Forward pass: consumes whole white-space code points from the front. An invalid sequence
    // stops trimming there, so bytes that are not UTF-8 stay in the result.
    size_t b = 0;
    while (b < s.size()) {
        auto r = text::decode_rune(s, b);
        if (!r.valid || !unicode_space(r.cp)) break;
        b += size_t(r.len);
    }
    // The backward pass never crosses b, so a string made only of white space comes out empty.
    size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last code point.
        size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
        auto r = text::decode_rune(s, start);
        // The scan steps back over at most three continuation bytes, enough for a four-byte
        // sequence; for a trailing U+3000 (E3 80 80), start moves from e-1 to e-3 and the decoded
        // length 3 lands exactly on e. A point that does not end at e is a broken tail, and
        // trimming stops.
        if (!r.valid || start + size_t(r.len) != e || !unicode_space(r.cp)) break;
        e = start;
    }
    return std::string(s.substr(b, e - b));
}

// The text of the first JSON value of body, leading white space skipped;
// what follows it is not looked at. Empty when there is no value.
std::string_view first_value(std::string_view body) {
    size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < body.size() && space(body[i])) ++i;
    if (i == body.size()) return {};
    const size_t start = i;
    const char c0 = body[i];
    // Objects, arrays and strings are scanned byte by byte. Nesting is counted only outside
    // strings, and the byte after each backslash is skipped, so an escaped quote inside a string
    // does not end the value. For {"kind":"text","text":"hi"} trailing, the closing brace brings
    // depth back to zero and the value ends there.
    if (c0 == '{' || c0 == '[' || c0 == '"') {
        int depth = 0;
        bool in_string = false;
        for (; i < body.size(); ++i) {
            const char c = body[i];
            if (in_string) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    in_string = false;
                    // A top-level string ends at its closing quote; quotes inside a container
                    // return nothing because depth is above zero.
                    if (depth == 0) return body.substr(start, i + 1 - start);
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return body.substr(start, i + 1 - start);
            }
        }
        return body.substr(start);  // unterminated: the parse reports it
    }
    // Literals must match in full; "tru" falls through to the number scan.
    for (std::string_view lit : {"true", "false", "null"}) {
        if (body.substr(start, lit.size()) == lit) return body.substr(start, lit.size());
    }
    while (i < body.size() && std::string_view("0123456789+-.eE").find(body[i]) != std::string_view::npos) ++i;
    // Anything else is read as number characters. When none match, one byte is still returned, and
    // the parse then rejects it.
    return body.substr(start, std::max<size_t>(i - start, 1));
}

// The members of an answer object in order, each matched to a declared key
// (exactly or ignoring ASCII case); members of other keys are skipped.
template <class F>
bool each_member(const json::Value& v, std::initializer_list<std::string_view> keys, F&& fn) {
    // A null value counts as an object with no members, so nothing is read and the decode still
    // succeeds; any other non-object fails it.
    if (v.is_null()) return true;
    if (!v.is_object()) return false;
    for (const auto& m : v.as_object()) {
        for (std::string_view k : keys) {
            // fn receives the declared spelling k, not the member's own key, so callers compare
            // against the lower-case names whatever case the answer used. A member matching no key
            // is ignored. A repeated key is read again, and the later value wins.
            if (ascii_equal_fold(m.key, k)) {
                if (!fn(k, m.value)) return false;
                break;
            }
        }
    }
    return true;
}

bool read_text(const json::Value& v, std::string& out) {
    // Null leaves out as it was; any type other than string fails the decode.
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.as_string();
    return true;
}

bool read_texts(const json::Value& v, std::vector<std::string>& out) {
    // Null clears the list, unlike read_text, which keeps the old value.
    if (v.is_null()) {
        out.clear();
        return true;
    }
    if (!v.is_array()) return false;
    // Items are gathered apart and moved in only when all succeed, so a failing element leaves out
    // unchanged; a null item becomes an empty string.
    std::vector<std::string> xs;
    for (const auto& x : v.as_array()) {
        std::string s;
        if (!read_text(x, s)) return false;
        xs.push_back(std::move(s));
    }
    out = std::move(xs);
    return true;
}

std::optional<ports::AskAnswer> decode_ask_answer(std::string_view body) {
    // Only the first JSON value is parsed, so trailing text after a complete answer is ignored. An
    // empty or all-white-space body has no value and is unreadable.
    const std::string_view first = first_value(body);
    if (first.empty()) return std::nullopt;
    // Nesting deeper than kMaxJSONDepth fails the parse; invalid UTF-8 does not.
    auto v = json::parse(first, {.max_depth = kMaxJSONDepth, .reject_invalid_utf8 = false});
    if (!v.ok()) return std::nullopt;
    ports::AskAnswer out;
    // These are the six declared keys. The callback's last branch handles "answer" because it is
    // the only key left; inside it, "rows" is likewise the fallback after "columns", and
    // "candidates" is the fallback in the workspace object. A failing member anywhere discards the
    // whole answer.
    const bool ok = each_member(*v, {"kind", "text", "sql", "model", "workspace", "answer"},
                                [&](std::string_view k, const json::Value& x) {
        if (k == "kind") return read_text(x, out.Kind);
        if (k == "text") return read_text(x, out.Text);
        if (k == "sql") return read_text(x, out.SQL);
        if (k == "model") return read_text(x, out.Model);
        if (k == "workspace") {
            return each_member(x, {"chosen", "how", "candidates"}, [&](std::string_view wk, const json::Value& y) {
                if (wk == "chosen") return read_text(y, out.Workspace.Chosen);
                if (wk == "how") return read_text(y, out.Workspace.How);
                return read_texts(y, out.Workspace.Candidates);
            });
        }
        return each_member(x, {"columns", "rows"}, [&](std::string_view ak, const json::Value& y) {
            if (ak == "columns") return read_texts(y, out.Table.Columns);
            return read_rows(y, out.Table.Rows);
        });
    });
    if (!ok) return std::nullopt;
    // Body keeps the whole response text, trailing text included, not just the decoded first
    // value.
    out.Body = std::string(body);
    return out;
}

// The refusal code of an Ask answer: a non-empty top-level "code", else the
// code under "error".
std::string ask_failure_code(std::string_view body) {
    // A body that is not a JSON object yields no code, so ask_error falls through to api_error.
    const auto v = body_object(body);
    if (!v) return {};
    if (const json::Value* code = v->find("code"); code && code->is_string() && !code->as_string().empty()) {
        return code->as_string();
    }
    // An empty or non-string top-level code falls back to safe_code; the tests show it reading a
    // body such as {"error":{"code":"ask_vexamoor_disabled"}}.
    return safe_code(body);
}

errs::Error ask_error(int status, std::string_view body) {
    const std::string code = ask_failure_code(body);
    // Status and code must both match. A quota code sent with 403 is not a quota refusal and goes
    // to api_error.
    if (status == 403 && code == "ask_vexamoor_disabled") {
        // The disabled message is a public failure, so find_safe_message returns it; the quota and
        // idempotency failures carry no safe message.
        return ports::NewPublicFailure(clierr::kFeatureDisabled, "Ask VexaMoor is not enabled for this tenant");
    }
    if (status == 429 && code == "ask_quota_exhausted") {
        errs::Message msg = "the Ask VexaMoor question package for this billing period is used up";
        // The server's detail is appended after a colon when present, giving for example "...is
        // used up: resets on the 1st".
        const std::string detail = safe_detail(body);
        if (!detail.empty()) msg += ": " + errs::outside(detail);
        return ports::NewFailure(clierr::kQuotaExhausted, std::move(msg));
    }
    // Raised when the platform reports that the retry identity already belongs to other request
    // contents.
    if (status == 409 && code == "idempotency_mismatch") {
        return ports::NewFailure(clierr::kFailure,
                                 "Ask VexaMoor refused a retry identity that belongs to different request contents; "
                                 "run the command again");
    }
    // Any other combination of status and code, 201 and 503 included, gets the shared platform
    // error mapping.
    return api_error(status, body);
}

}  // namespace

// --- Agents ----------------------------------------------------------------------

errs::Result<ports::Agent> Gateway::Agent(const ctx::Context& c, const std::string& origin, const std::string& token,
                                          const std::string& workspace_id, const std::string& agent_id) {
    // The Workspace id is checked first, then the agent id, and only then does client_with check
    // the origin, so a bad id is reported first and no request is sent.
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto agent, parse_uuid_arg(agent_id, "agent"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.GetWorkspaceAgentWithResponse(c, workspace, agent, {bearer(token)});
    // Not-ok covers transport failures and also answers whose body does not decode into the
    // generated type; the tests show both as the network failure.
    if (!r.ok()) return network_failure(c);
    // Only the 200 body is accepted. The tests show other statuses becoming API errors, and a null
    // or id-less record becoming the malformed-answer failure.
    return mapped_record(*r, r->JSON200, agent_record);
}

errs::Result<ports::AgentConversation> Gateway::AgentConversation(const ctx::Context& c, const std::string& origin,
                                                                  const std::string& token,
                                                                  const std::string& workspace_id,
                                                                  const std::string& agent_id) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto agent, parse_uuid_arg(agent_id, "agent"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    auto r = client.ReadWorkspaceAgentConversationWithResponse(c, workspace, agent, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only the 200 body is decoded and then copied by conversation_record.
    return mapped(*r, r->JSON200, conversation_record);
}

errs::Result<ports::Agent> Gateway::CreateAgent(const ctx::Context& c, const std::string& origin,
                                                const std::string& token, const std::string& workspace_id,
                                                const ports::AgentCreateRequest& in) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    WorkspaceAgentCreate body;
    // is_private is always sent, false included; the tests show the title left out of the body
    // when it is nullopt.
    body.IsPrivate = in.Private;
    body.Title = in.Title;
    auto r = client.CreateWorkspaceAgentWithResponse(c, workspace, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Only 201 counts as created; a 200 answer is reported as an unexpected status.
    return mapped_record(*r, r->JSON201, agent_record);
}

errs::Result<ports::AgentSession> Gateway::EnsureAgentSession(const ctx::Context& c, const std::string& origin,
                                                              const std::string& token,
                                                              const std::string& workspace_id,
                                                              const std::string& agent_id) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto agent, parse_uuid_arg(agent_id, "agent"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    WorkspaceAgentSessionCreate body;
    // A session is always asked for on the branch "main", and the body carries no other field.
    body.Branch = "main";
    auto r = client.EnsureWorkspaceAgentSessionForAgentWithResponse(c, workspace, agent, body, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // Without a decoded 200 body, the status maps through api_error. A literal null body, even
    // padded with white space, names no session and is malformed.
    if (!r->JSON200) return api_error(r->StatusCode(), r->Body);
    if (null_answer(r->Body)) return malformed_answer();
    const auto& s = *r->JSON200;
    ports::AgentSession out;
    out.SessionID = s.SessionId;
    out.AgentID = s.AgentId.str();
    out.Status = s.Status;
    out.BridgeReady = s.BridgeReady;
    // An absent bridge error or token becomes an empty string; the expiry stays optional.
    out.BridgeError = s.BridgeError.value_or("");
    out.WSURL = s.WsUrl;
    out.WSPath = s.WsPath;
    out.WSToken = s.WsToken.value_or("");
    out.WSTokenExpiresAt = s.WsTokenExpiresAt;
    return out;
}

errs::Result<std::vector<ports::Agent>> Gateway::ListAgents(const ctx::Context& c, const std::string& origin,
                                                            const std::string& token,
                                                            const std::string& workspace_id, int64_t limit) {
    VX_ASSIGN_OR_RETURN(auto workspace, parse_uuid_arg(workspace_id, "Workspace"));
    VX_ASSIGN_OR_RETURN(auto client, client_with(http_, origin));
    ListWorkspaceAgentsParams params;
    // limit is sent as given, zero included.
    params.Limit = limit;
    auto r = client.ListWorkspaceAgentsWithResponse(c, workspace, &params, {bearer(token)});
    if (!r.ok()) return network_failure(c);
    // One listed agent without an id makes the whole list malformed, checked before mapping. A
    // null list skips this check and maps to an empty list, as the tests show.
    if (r->JSON200 && std::any_of(r->JSON200->begin(), r->JSON200->end(), [](const auto& a) { return lacks_id(a); })) {
        return malformed_answer();
    }
    return mapped(*r, r->JSON200, [](const auto& b) { return list_of(b, agent_record); });
}

// --- Ask -------------------------------------------------------------------------

errs::Result<ports::AskAnswer> Gateway::Ask(const ctx::Context& c, const std::string& ask_url,
                                            const std::string& token, const ports::AskRequest& in) {
    // The Ask URL is normalized like an origin. The tests show a trailing slash dropped and a
    // query, user info or fragment rejected; the URL error's message is reused under an
    // invalid-argument code.
    auto url = normalize_origin(ask_url);
    if (!url.ok()) return ports::NewFailure(clierr::kInvalidArgument, url.error()->message());

    json::Value body = json::Value::object();
    body.set("question", in.Question);
    // The Workspace reference is trimmed of Unicode white space, and a blank one is sent as JSON
    // null rather than an empty string.
    const std::string workspace = trim_space(in.Workspace);
    body.set("workspace", workspace.empty() ? json::Value() : json::Value(workspace));
    body.set("max_steps", json::Value(static_cast<long long>(in.MaxSteps)));

    ports::HTTPRequest req;
    req.Method = "POST";
    req.URL = *url;
    req.Header.set("Authorization", "Bearer " + token);
    req.Header.set("Content-Type", "application/json");
    req.Header.set("Accept", "application/json");
    // The caller's idempotency key is sent unchanged, while X-Request-ID is a fresh random UUID on
    // every call.
    req.Header.set("Idempotency-Key", in.IdempotencyKey);
    req.Header.set("X-Request-ID", uuid::random_string());
    req.Body = json::html_safe(body);
    req.MaxResponseBytes = 0;

    // Ask goes through ask_http_, not through the generated client or the general HTTP client.
    auto r = ask_http_.Do(c, req);
    if (!r.ok()) return network_failure(c);
    // Only 200 is a success; every other status, 201 included, goes to ask_error.
    if (r->StatusCode != 200) return ask_error(r->StatusCode, r->Body);
    auto answer = decode_ask_answer(r->Body);
    // An unreadable answer is a public failure, so its message is also the safe message.
    if (!answer) return ports::NewPublicFailure(clierr::kFailure, "the Ask service returned an unreadable answer");
    return std::move(*answer);
}

}  // namespace vexamoor::platformapi
