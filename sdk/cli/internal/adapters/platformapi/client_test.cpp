// The client core, request construction and typed responses, over a recording
// fake transport.
#include <gtest/gtest.h>

#include "adapters/platformapi/generated.h"

namespace vexamoor::platformapi {
namespace {
namespace client {

// Records every request it receives, including the ones it then fails, and returns fail when that
// is set, otherwise answer; tests change either one between calls.
class FakeDoer final : public HttpRequestDoer {
public:
    errs::Result<ports::HTTPResponse> Do(const ctx::Context&, const ports::HTTPRequest& req) override {
        requests.push_back(req);
        // fail is checked before answer, so setting it makes every later call fail while the
        // request is still recorded.
        if (fail) return fail;
        return answer;
    }
    std::vector<ports::HTTPRequest> requests;
    // By default the answer is a 200 with no headers and an empty body.
    ports::HTTPResponse answer{200, {}, ""};
    errs::Error fail;
};

// An empty content type adds no header at all, which the decoding cases use to test a missing
// header.
ports::HTTPResponse answer(int status, std::string content_type, std::string body) {
    ports::HTTPResponse r;
    r.StatusCode = status;
    if (!content_type.empty()) r.Header.add("Content-Type", std::move(content_type));
    r.Body = std::move(body);
    return r;
}

// Dereferences without checking, so only well-formed UUID strings belong here.
UUID id(std::string_view s) { return *parse_uuid(s); }

const char* kServer = "https://api.example.com/";

// When the request could not be built, this records a failure and returns an empty string, so the
// caller's EXPECT_EQ also fails and shows a readable value.
std::string url_of(const errs::Result<ports::HTTPRequest>& r) {
    EXPECT_TRUE(r.ok()) << errs::text(r.error());
    return r.ok() ? r->URL : "";
}

// A missing trailing slash is added and an existing one kept; an empty server becomes "/".
TEST(ClientCore, ServerGetsATrailingSlashAndOptionsApplyInOrder) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {{"https://h.example", "https://h.example/"},
                 {"https://h.example/base/", "https://h.example/base/"},
                 {"https://h.example/base", "https://h.example/base/"},
                 {"", "/"}};
    for (const auto& c : cases) {
        auto cl = NewClient(c.in);
        ASSERT_TRUE(cl.ok());
        EXPECT_EQ(cl->Server, c.want);
    }
    FakeDoer a, b;
    // Options run in order, so the second WithHTTPClient overwrites the first and b becomes the
    // transport.
    auto two = NewClient("https://h.example", {WithHTTPClient(&a), WithHTTPClient(&b)});
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two->Doer, &b);

    bool later_called = false;
    // The first option fails, and the flag confirms that no later option runs once one has
    // refused.
    auto failing = NewClient("https://h.example", {[](ClientBase&) -> errs::Status { return errs::make("nope"); },
                                                   [&](ClientBase&) -> errs::Status {
                                                       later_called = true;
                                                       return {};
                                                   }});
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(errs::text(failing.error()), "nope");
    EXPECT_FALSE(later_called);

    // Without a transport option the client refuses to send instead of dialling.
    auto bare = NewClient("https://h.example");
    ASSERT_TRUE(bare.ok());
    // Without WithHTTPClient the fallback transport is used, and it refuses every request.
    EXPECT_FALSE(bare->GetVexamoorDiscovery(ctx::Context::background()).ok());
}

// Client-level editors run before per-call ones, so the per-call value of X-Who is the one that
// gets sent.
TEST(ClientCore, EditorsRunClientLevelFirstAndCanRefuse) {
    FakeDoer doer;
    auto cl = NewClient("https://h.example", {WithHTTPClient(&doer)});
    ASSERT_TRUE(cl.ok());
    cl->RequestEditors.push_back([](const ctx::Context&, ports::HTTPRequest& r) -> errs::Status {
        r.Header.set("X-Who", "client");
        return {};
    });
    const RequestEditorFn per_call = [](const ctx::Context&, ports::HTTPRequest& r) -> errs::Status {
        r.Header.set("X-Who", "call");
        return {};
    };
    auto ok = cl->GetVexamoorDiscovery(ctx::Context::background(), {per_call});
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(doer.requests.back().Header.get("X-Who"), "call");

    const RequestEditorFn refuse = [](const ctx::Context&, ports::HTTPRequest&) -> errs::Status {
        return errs::make("refused");
    };
    // A refusing editor stops the send; requests still holds one entry, so Do was never called.
    auto no = cl->GetVexamoorDiscovery(ctx::Context::background(), {refuse});
    ASSERT_FALSE(no.ok());
    EXPECT_EQ(errs::text(no.error()), "refused");
    EXPECT_EQ(doer.requests.size(), 1u);

    // A header that would split the request is refused before sending, whoever set it.
    for (std::string bad : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        // CR LF, a lone LF and an embedded NUL (kept by the three-byte constructor) are all
        // refused by the header check in send.
        const RequestEditorFn inject = [bad](const ctx::Context&, ports::HTTPRequest& r) -> errs::Status {
            r.Header.set("Authorization", bad);
            return {};
        };
        EXPECT_FALSE(cl->GetVexamoorDiscovery(ctx::Context::background(), {inject}).ok());
    }
    // Still one request: the header check runs before the transport is reached.
    EXPECT_EQ(doer.requests.size(), 1u);

    // A 500 is an answer, not an error; a transport error comes back unchanged.
    doer.answer = answer(500, "text/plain", "boom");
    // A non-2xx status comes back as a successful result carrying that status; only the transport
    // failure becomes an error.
    auto five = cl->GetVexamoorDiscovery(ctx::Context::background());
    ASSERT_TRUE(five.ok());
    EXPECT_EQ(five->StatusCode, 500);
    doer.fail = errs::make("connection refused");
    auto down = cl->GetVexamoorDiscovery(ctx::Context::background());
    ASSERT_FALSE(down.ok());
    // The error must be the very one FakeDoer returned, passed back unchanged.
    EXPECT_EQ(down.error(), doer.fail);
}

// The operation path goes below the server's path; a query and fragment on the server are dropped,
// dot segments are removed, and the UUID is written in lower case.
TEST(RequestConstruction, URLsResolveBelowTheServer) {
    EXPECT_EQ(url_of(NewGetVexamoorDiscoveryRequest("https://h.example/")), "https://h.example/.well-known/vexamoor");
    EXPECT_EQ(url_of(NewGetVexamoorDiscoveryRequest("https://h.example/platform/")),
              "https://h.example/platform/.well-known/vexamoor");
    EXPECT_EQ(url_of(NewReadWorkspaceRequest("https://h.example/platform/?q=1#f",
                                             id("0A1B2C3D-0000-4000-8000-00000000000F"))),
              "https://h.example/platform/api/workspaces/0a1b2c3d-0000-4000-8000-00000000000f");
    // /a/../b/ collapses to /b/ before the operation path is appended.
    EXPECT_EQ(url_of(NewGetWorkspacesMetadataRequest("https://h.example/a/../b/")),
              "https://h.example/b/api/workspaces/metadata");
    // An invalid percent escape, a space in the host or a newline makes the build fail.
    EXPECT_FALSE(NewGetVexamoorDiscoveryRequest("https://h.example/%zz/").ok());
    EXPECT_FALSE(NewGetVexamoorDiscoveryRequest("https://h .example/").ok());
    EXPECT_FALSE(NewGetVexamoorDiscoveryRequest("https://h.example/\n/").ok());
}

// A null parameter pointer or an unset parameter adds nothing; set ones appear in declaration
// order (page before sort), whatever order they were assigned in.
TEST(RequestConstruction, QueryFollowsDeclarationOrderAndPresence) {
    ReadWorkspacesParams p;
    EXPECT_EQ(url_of(NewReadWorkspacesRequest(kServer, nullptr)), "https://api.example.com/api/workspaces");
    EXPECT_EQ(url_of(NewReadWorkspacesRequest(kServer, &p)), "https://api.example.com/api/workspaces");
    p.Sort = "name";
    p.Page = 3;
    EXPECT_EQ(url_of(NewReadWorkspacesRequest(kServer, &p)), "https://api.example.com/api/workspaces?page=3&sort=name");
    ReadWorkspacesParams z;
    // Zero is still a set value, so it is written out.
    z.Page = 0;
    // Query values use form escaping: a space becomes +, while &, =, +, /, :, % and , are
    // percent-encoded, and é goes out as its UTF-8 bytes %C3%A9.
    z.Search = "a b&c=d+\xc3\xa9/:%,";
    EXPECT_EQ(url_of(NewReadWorkspacesRequest(kServer, &z)),
              "https://api.example.com/api/workspaces?page=0&search=a+b%26c%3Dd%2B%C3%A9%2F%3A%25%2C");
}

// A form record as the description's form bodies declare them.
struct FormRecord {
    std::string grant_type;
    std::string client_id;
    std::optional<std::string> scope;
    std::optional<std::string> tenant;
    // The field table declares two required and two optional fields; encode_form reads the members
    // through it.
    static const detail::RecordDesc& desc() {
        static const detail::FieldDesc kFields[] = {
            detail::form_field<&FormRecord::grant_type>("grant_type", detail::Presence::Required),
            detail::form_field<&FormRecord::client_id>("client_id", detail::Presence::Required),
            detail::form_field<&FormRecord::scope>("scope", detail::Presence::Optional),
            detail::form_field<&FormRecord::tenant>("tenant", detail::Presence::Optional),
        };
        // Static locals, so the table is built once and the reference returned stays valid.
        static const detail::RecordDesc kDesc{"FormRecord", kFields};
        return kDesc;
    }
};

TEST(RequestConstruction, ParameterStylesAndForms) {
    detail::ParamWriter w;
    // Each list element repeats the name and is form-escaped; an empty list still writes empty=.
    w.query("triggers", std::vector<AgentTrigger>{AgentTrigger("mcp"), AgentTrigger("on demand")});
    w.query("empty", std::vector<AgentTrigger>{});
    ReadWorkspacesParams fields;  // parameters are read from record members
    // An optional false is present, so it is written as false.
    std::optional<bool> flag = false;
    w.query("flag", flag);
    // An unset optional member writes nothing at all.
    w.query("absent", fields.Page);
    // Times go out in RFC 3339 form in UTC, with their colons escaped.
    w.query("at", timeutil::Time::from_unix(1714550400, 0, 0));
    w.query("id", id("0A1B2C3D-0000-4000-8000-00000000000F"));
    w.query("n", int64_t(-7));
    EXPECT_EQ(w.query_text(),
              "triggers=mcp&triggers=on+demand&empty=&flag=false&at=2024-05-01T08%3A00%3A00Z"
              "&id=0a1b2c3d-0000-4000-8000-00000000000f&n=-7");

    FormRecord f;
    f.grant_type = "urn:ietf:params:oauth:grant-type:device_code";
    f.client_id = "";
    f.scope = "";
    // The form is written in name order rather than declaration order (client_id before
    // grant_type); empty strings stay as empty values, and the unset tenant is left out.
    auto enc = detail::encode_form(FormRecord::desc(), &f);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(*enc, "client_id=&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&scope=");
}

// Characters that would leave the segment (space, /, ?, #, %, ; and ,) are encoded, while + & : =
// @ $ ~ stay literal.
TEST(RequestConstruction, PathParametersStayInTheirSegment) {
    EXPECT_EQ(detail::escape_path_segment("a b+&/?#%;,:=@$~"), "a%20b+&%2F%3F%23%25%3B%2C:=@$~");
    // The dot segments . and .. are fully escaped so URL resolution cannot remove them; three dots
    // is not a dot segment and stays as it is.
    EXPECT_EQ(detail::escape_path_segment(".."), "%2E%2E");
    EXPECT_EQ(detail::escape_path_segment("."), "%2E");
    EXPECT_EQ(detail::escape_path_segment("..."), "...");
    EXPECT_EQ(detail::escape_path_segment("../x"), "..%2Fx");
    // An existing escape is escaped again, so %2E%2E cannot turn back into a dot segment.
    EXPECT_EQ(detail::escape_path_segment("%2E%2E"), "%252E%252E");

    // Through the one builder that every operation uses.
    struct Case {
        const char* param;
        const char* want;
    } cases[] = {
        {"..", "https://h.example/base/api/items/%2E%2E/x"},
        {".", "https://h.example/base/api/items/%2E/x"},
        {"../../admin", "https://h.example/base/api/items/..%2F..%2Fadmin/x"},
        {"a/b", "https://h.example/base/api/items/a%2Fb/x"},
        {"%2F", "https://h.example/base/api/items/%252F/x"},
    };
    // In every case the parameter stays inside the item segment, with /x still after it.
    for (const auto& c : cases) {
        auto r = detail::RequestBuilder("GET", "/api/items/{item_id}/x").path(std::string_view(c.param)).build(
            "https://h.example/base/");
        EXPECT_EQ(url_of(r), c.want) << c.param;
    }
    // An empty parameter would address the resource above it.
    EXPECT_FALSE(detail::RequestBuilder("DELETE", "/api/items/{item_id}")
                     .path(std::string_view(""))
                     .build("https://h.example/")
                     .ok());
}

TEST(RequestConstruction, HeadersAndBodies) {
    WorkspaceCreate body;
    body.DisplayName = "<Team> & co";
    // With null params no Idempotency-Key is sent, and a JSON body gets Content-Type
    // application/json.
    auto none = NewCreateWorkspaceRequest(kServer, nullptr, body);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->Method, "POST");
    EXPECT_FALSE(none->Header.has("Idempotency-Key"));
    EXPECT_EQ(none->Header.get("Content-Type"), "application/json");
    EXPECT_EQ(none->Body, R"({"display_name":"\u003cTeam\u003e \u0026 co"})");

    CreateWorkspaceParams p;
    auto absent = NewCreateWorkspaceRequest(kServer, &p, body);
    EXPECT_FALSE(absent->Header.has("Idempotency-Key"));
    // An unset key sends no header, but an empty string sends the header with an empty value.
    p.IdempotencyKey = "";
    auto empty = NewCreateWorkspaceRequest(kServer, &p, body);
    ASSERT_TRUE(empty->Header.has("Idempotency-Key"));
    EXPECT_EQ(empty->Header.get("Idempotency-Key"), "");
    p.IdempotencyKey = "k 1%/";
    auto set = NewCreateWorkspaceRequest(kServer, &p, body);
    // Exactly two headers: Content-Type, then the key, whose value is sent without any escaping.
    ASSERT_EQ(set->Header.fields().size(), 2u);
    EXPECT_EQ(set->Header.fields()[1].first, "Idempotency-Key");
    EXPECT_EQ(set->Header.fields()[1].second, "k 1%/");
    // A CR LF in the key, or in a caller-given content type, fails the build before any transport
    // is involved.
    p.IdempotencyKey = "k\r\nX-Evil: 1";
    EXPECT_FALSE(NewCreateWorkspaceRequest(kServer, &p, body).ok());
    EXPECT_FALSE(NewCreateWorkspaceRequestWithBody(kServer, nullptr, "text/plain\r\nX: y", "").ok());

    // An empty update record still sends {} with a JSON content type, using PATCH.
    auto upd = NewUpdateWorkspaceRequest(kServer, id("0a1b2c3d-0000-4000-8000-00000000000f"), WorkspaceUpdate{});
    ASSERT_TRUE(upd.ok());
    EXPECT_EQ(upd->Method, "PATCH");
    EXPECT_EQ(upd->Body, "{}");
    EXPECT_EQ(upd->Header.get("Content-Type"), "application/json");

    // A request without a body carries no Content-Type.
    auto del = NewDeleteWorkspaceRequest(kServer, id("0a1b2c3d-0000-4000-8000-00000000000f"));
    ASSERT_TRUE(del.ok());
    EXPECT_FALSE(del->Header.has("Content-Type"));
    EXPECT_TRUE(del->Body.empty());

    // Header names are canonicalised: the first letter and each letter after a hyphen become upper
    // case, and the rest lower case.
    EXPECT_EQ(detail::canonical_header_name("x-request-id"), "X-Request-Id");
    EXPECT_EQ(detail::canonical_header_name("IDEMPOTENCY-KEY"), "Idempotency-Key");
}

// JSON200 is filled only for a 200 whose media type is JSON: parameters are ignored and
// problem+json counts, but the match is case sensitive, and a missing type or another status
// decodes nothing.
TEST(TypedResponses, DecodeByStatusAndContentType) {
    const std::string doc = R"({"issuer":"https://h.example","capabilities":[],"api_base_url":"x"})";
    struct Case {
        int status;
        const char* content_type;
        bool decoded;
    } cases[] = {
        {200, "application/json; charset=utf-8", true},
        {200, "application/problem+json", true},
        {200, "APPLICATION/JSON", false},
        {200, "text/html", false},
        {200, "", false},
        {404, "application/json", false},
    };
    for (const auto& c : cases) {
        auto r = ParseGetVexamoorDiscoveryOperationResponse(answer(c.status, c.content_type, doc));
        ASSERT_TRUE(r.ok()) << c.content_type;
        EXPECT_EQ(r->JSON200.has_value(), c.decoded) << c.status << " " << c.content_type;
        // The raw body is always kept in Body, while the embedded HTTPResponse has its body
        // emptied.
        EXPECT_EQ(r->Body, doc);
        EXPECT_EQ(r->StatusCode(), c.status);
        EXPECT_TRUE(r->HTTPResponse->Body.empty());
    }
    auto ok = ParseGetVexamoorDiscoveryOperationResponse(answer(200, "application/json", doc));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->JSON200->Issuer, "https://h.example");
    EXPECT_FALSE(ok->JSON200->GitEndpoint.has_value());
    ASSERT_TRUE(ok->JSON200->Capabilities.has_value());
    EXPECT_TRUE(ok->JSON200->Capabilities->empty());
    EXPECT_EQ(ok->Status(), "200 OK");

    // With a JSON content type, an empty body, trailing text or a wrongly typed field is a parse
    // error rather than an undecoded answer.
    EXPECT_FALSE(ParseGetVexamoorDiscoveryOperationResponse(answer(200, "application/json", "")).ok());
    EXPECT_FALSE(ParseGetVexamoorDiscoveryOperationResponse(answer(200, "application/json", "{} x")).ok());
    EXPECT_FALSE(ParseGetVexamoorDiscoveryOperationResponse(answer(200, "application/json", R"({"issuer":3})")).ok());
    // A literal null decodes to a default record with an empty Issuer, which is the case
    // null_answer in call_helpers detects.
    auto null = ParseGetVexamoorDiscoveryOperationResponse(answer(200, "application/json", "null"));
    ASSERT_TRUE(null.ok());
    ASSERT_TRUE(null->JSON200.has_value());
    EXPECT_EQ(null->JSON200->Issuer, "");

    // 422 fills its own field; a status declared without a body decodes nothing.
    auto v = ParseReadWorkspaceOperationResponse(
        answer(422, "application/json", R"({"detail":[{"loc":["path",1],"msg":"bad","type":"t"}]})"));
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(v->JSON200.has_value());
    ASSERT_TRUE(v->JSON422.has_value());
    EXPECT_EQ(v->JSON422->Detail->at(0).Msg, "bad");
    // On delete a 404 has no declared body, so even non-JSON text parses without error and no 202
    // headers are set.
    auto del = ParseDeleteWorkspaceOperationResponse(answer(404, "application/json", "not json"));
    ASSERT_TRUE(del.ok());
    EXPECT_FALSE(del->Headers202.has_value());
}

// The first Location wins when repeated, header names match in any case, and Retry-After accepts a
// leading sign.
TEST(TypedResponses, Headers202) {
    const std::string accepted = R"({"operation":{"id":"0a1b2c3d-0000-4000-8000-00000000000f"},"workspace":{}})";
    auto with = [&](int status, std::vector<std::pair<std::string, std::string>> headers, std::string ct) {
        auto a = answer(status, std::move(ct), accepted);
        for (auto& [k, v] : headers) a.Header.add(k, v);
        return ParseCreateWorkspaceOperationResponse(std::move(a));
    };
    auto r = with(202, {{"Location", "/api/workspace-operations/x"}, {"Location", "/second"}, {"Retry-After", "5"}},
                  "application/json");
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->JSON202.has_value());
    EXPECT_EQ(r->JSON202->Operation.Id.str(), "0a1b2c3d-0000-4000-8000-00000000000f");
    ASSERT_TRUE(r->Headers202.has_value());
    EXPECT_EQ(r->Headers202->Location, "/api/workspace-operations/x");
    EXPECT_EQ(r->Headers202->RetryAfter, 5);
    EXPECT_EQ(with(202, {{"retry-after", "+5"}}, "application/json")->Headers202->RetryAfter, 5);
    EXPECT_EQ(with(202, {{"Retry-After", "-3"}}, "application/json")->Headers202->RetryAfter, -3);

    // A 202 without JSON content still gets a Headers202 record, with both fields empty.
    auto bare = with(202, {}, "text/plain");
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->JSON202.has_value());
    ASSERT_TRUE(bare->Headers202.has_value());
    EXPECT_FALSE(bare->Headers202->Location.has_value());
    EXPECT_FALSE(bare->Headers202->RetryAfter.has_value());

    // Retry-After must be a plain integer that fits; words, fractions, HTTP dates, an empty value,
    // a leading space, a double sign or an overflowing value fails the whole parse.
    for (const char* bad : {"soon", "1.5", "Wed, 21 Oct 2015 07:28:00 GMT", "", " 5", "+-5", "99999999999999999999"}) {
        EXPECT_FALSE(with(202, {{"Retry-After", bad}}, "application/json").ok()) << bad;
    }
    // Under 201 the same bad Retry-After is ignored, because headers are read only for a 202.
    auto created = with(201, {{"Location", "/x"}, {"Retry-After", "soon"}}, "application/json");
    ASSERT_TRUE(created.ok());
    EXPECT_FALSE(created->Headers202.has_value());
    EXPECT_TRUE(created->JSON201.has_value());
}

// Unknown fields in the answer are ignored, and the server's path prefix is kept before
// .well-known.
TEST(Discovery, EndToEndOverTheTransport) {
    FakeDoer doer;
    doer.answer = answer(200, "application/json",
                         R"({"issuer":"https://h.example","git_endpoint":"https://git.h.example/","api_base_url":"a",)"
                         R"("jwks_uri":"j","lake_session_endpoint":"l","pg_endpoint":"p","s3_endpoint":"s",)"
                         R"("s3_sts_endpoint":"t","ws_base_url":"w","unknown":1})");
    // The server has no trailing slash; construction adds one, so the prefix survives resolution.
    auto c = NewClientWithResponses("https://h.example/prefix", {WithHTTPClient(&doer)});
    ASSERT_TRUE(c.ok());
    auto r = c->GetVexamoorDiscoveryWithResponse(ctx::Context::background());
    ASSERT_TRUE(r.ok()) << errs::text(r.error());
    ASSERT_EQ(doer.requests.size(), 1u);
    EXPECT_EQ(doer.requests[0].Method, "GET");
    EXPECT_EQ(doer.requests[0].URL, "https://h.example/prefix/.well-known/vexamoor");
    // No editors are set, so the request goes out with no headers at all.
    EXPECT_TRUE(doer.requests[0].Header.empty());
    ASSERT_TRUE(r->JSON200.has_value());
    EXPECT_EQ(r->JSON200->Issuer, "https://h.example");
    EXPECT_EQ(r->JSON200->GitEndpoint, "https://git.h.example/");
    EXPECT_EQ(r->JSON200->WsBaseUrl, "w");

    // The raw method is offered by the wrapper as well.
    auto raw = c->GetVexamoorDiscovery(ctx::Context::background());
    // The typed wrapper also offers the raw call, which returns the untyped response.
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->StatusCode, 200);

    // A 404 HTML page still parses successfully, with nothing decoded and the body kept.
    doer.answer = answer(404, "text/html", "<html>nope</html>");
    auto missing = c->GetVexamoorDiscoveryWithResponse(ctx::Context::background());
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->JSON200.has_value());
    EXPECT_EQ(missing->Body, "<html>nope</html>");
}

}  // namespace client
}  // namespace
}  // namespace vexamoor::platformapi
