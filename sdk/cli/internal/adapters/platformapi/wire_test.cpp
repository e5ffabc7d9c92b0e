// The JSON rules of the API's records, enumerations and unions.
#include <gtest/gtest.h>

#include "adapters/platformapi/generated.h"

namespace vexamoor::platformapi {
namespace {

// Parses one UUID spelling and records a test failure naming the input if it is refused; on
// failure it still returns a default UUID so the calling test can go on.
UUID must_uuid(std::string_view s) {
    auto u = parse_uuid(s);
    EXPECT_TRUE(u.ok()) << s;
    return u.ok() ? *u : UUID{};
}

// The reader matches answer members to record keys ignoring ASCII case and applies them in order,
// so the last match wins, while a value of the wrong JSON type fails the whole record.
TEST(WireJSON, ReadingIsLenientAboutKeysAndStrictAboutTypes) {
    // Unknown keys are skipped; a key in another letter case fills the record key.
    auto a = decode_json<SecretRead>(
        R"({"Id":"0A1B2C3D-0000-4000-8000-00000000000F","name":"n","extra":{"x":[1]},"slug":"s"})");
    ASSERT_TRUE(a.ok()) << errs::text(a.error());
    // The member "Id" fills the "id" key, and the UUID is written back as 36 lower-case characters
    // whatever spelling was read.
    EXPECT_EQ(a->Id.str(), "0a1b2c3d-0000-4000-8000-00000000000f");
    EXPECT_EQ(a->Name, "n");
    // Keys apply in order, so a later key that matches ignoring case is read too.
    auto b = decode_json<SecretRead>(R"({"id":"00000000-0000-0000-0000-000000000001","ID":"x"})");
    // "ID" also folds to "id" and is decoded after the valid member, so "x" reaches the UUID
    // reader and the whole decode fails.
    ASSERT_FALSE(b.ok());
    auto c = decode_json<SecretRead>(R"({"NAME":"upper","name":"lower"})");
    ASSERT_TRUE(c.ok());
    // Both members match "name"; the lower-case one comes last and overwrites "upper".
    EXPECT_EQ(c->Name, "lower");
    // The last duplicate wins.
    auto d = decode_json<SecretRead>(R"({"name":"a","name":"b"})");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->Name, "b");

    // Null and missing required keys leave empty values; optional ones stay absent.
    auto e = decode_json<FunctionRunRead>(R"({"attempts":null,"error_message":null})");
    ASSERT_TRUE(e.ok());
    // A null or missing required key leaves the member as constructed: zero for the integer, a
    // default UUID and an unset free-form value, while a null optional stays absent.
    EXPECT_EQ(e->Attempts, 0);
    EXPECT_EQ(e->Id.str(), "00000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(e->ErrorMessage.has_value());
    EXPECT_TRUE(e->DefinitionSnapshot.unset());

    // Each input fails for one reason: a fraction, a string or an exponent where an integer is
    // required; 2^63, one past the largest int64; a malformed UUID; a space instead of T in a
    // date-time; an array where a free-form object is required; a number for a string enumeration;
    // a top-level array; empty text; two values; a truncated literal.
    for (const char* bad : {R"({"attempts":1.0})", R"({"attempts":"1"})", R"({"attempts":1e2})",
                            R"({"attempts":9223372036854775808})", R"({"id":"not-a-uuid"})",
                            R"({"created_at":"2024-05-01 10:00:00Z"})", R"({"definition_snapshot":[1]})",
                            R"({"status":3})", "[]", "", "{} {}", "nul"}) {
        EXPECT_FALSE(decode_json<FunctionRunRead>(bad).ok()) << bad;
    }
    // A top-level null is accepted and yields a default record, since decode_json starts from T{}.
    auto n = decode_json<FunctionRunRead>("null");
    EXPECT_TRUE(n.ok());
}

TEST(WireJSON, ValueTypesRoundTrip) {
    // UUID spellings.
    for (const char* s : {"0a1b2c3d-0000-4000-8000-00000000000f", "0A1B2C3D-0000-4000-8000-00000000000F",
                          "0a1b2c3d00004000800000000000000f", "{0a1b2c3d-0000-4000-8000-00000000000f}",
                          "(0a1b2c3d-0000-4000-8000-00000000000f)", "URN:uuid:0a1b2c3d-0000-4000-8000-00000000000f"}) {
        // All six spellings, including braces, parentheses and an upper-case "URN:" prefix, come
        // out as the same 36 lower-case characters.
        EXPECT_EQ(must_uuid(s).str(), "0a1b2c3d-0000-4000-8000-00000000000f") << s;
    }
    // The last group is one hex digit short here, and the next input misspells the prefix, so both
    // are refused.
    EXPECT_FALSE(parse_uuid("0a1b2c3d-0000-4000-8000-00000000000").ok());
    EXPECT_FALSE(parse_uuid("urn:uuix:0a1b2c3d-0000-4000-8000-00000000000f").ok());

    // Times keep their offset and are written with the shortest fraction.
    auto t = decode_json<SecretRead>(R"({"created_at":"2024-05-01T10:00:00.500+02:00"})");
    ASSERT_TRUE(t.ok());
    auto out = encode_json(*t);
    ASSERT_TRUE(out.ok());
    // The fraction .500 is written as .5, and the +02:00 offset is kept rather than converted to
    // UTC.
    EXPECT_NE(out->find(R"("created_at":"2024-05-01T10:00:00.5+02:00")"), std::string::npos) << *out;
    auto z = decode_json<SecretRead>(R"({"created_at":"2024-05-01T08:00:00.000Z"})");
    ASSERT_TRUE(z.ok());
    // A fraction of all zeros is dropped entirely and Z stays Z.
    EXPECT_NE(encode_json(*z)->find(R"("created_at":"2024-05-01T08:00:00Z")"), std::string::npos);

    // Free-form objects: numbers become 64-bit floats, keys are written sorted.
    auto f = decode_json<FunctionRunRead>(R"({"event_payload":{"z":9007199254740993,"a":{"y":1,"b":[0.5,true]}}})");
    ASSERT_TRUE(f.ok());
    auto fo = encode_json(f->EventPayload);
    ASSERT_TRUE(fo.ok());
    // 9007199254740993 is 2^53 + 1, which a 64-bit float cannot hold, so it rounds to
    // 9007199254740992; keys are sorted at both levels while array order is kept.
    EXPECT_EQ(*fo, R"({"a":{"b":[0.5,true],"y":1},"z":9007199254740992})");
    FreeForm huge(json::Value(json::Number{"1e400"}));
    // Reading keeps a literal beyond the float range, but writing a free-form value refuses it.
    EXPECT_FALSE(encode_json(huge).ok());
}

TEST(WireJSON, ReadingTakesEveryNumberJSONAllows) {
    // Beyond the floats' range a number keeps its literal; below it, it is zero.
    struct Case {
        // The JSON text that is read.
        const char* in;
        // The compact text expected back after reading.
        const char* read;
    } cases[] = {
        {"1e400", "1e400"},
        {"-1E+400", "-1E+400"},
        {"1797693134862315799999e288", "1797693134862315799999e288"},
        {"123456789012345678901234567890e300", "123456789012345678901234567890e300"},
        {"1000e-3000000000000000000000", "0"},
        {"0.0000001e-400", "0"},
        {"-1e-400", "-0"},
        {"100000000000000000000e-700", "0"},
        {"1e308", "1e+308"},
        {"1.50", "1.5"},
    };
    // Each number is checked as a top-level AnyJSON and again inside an array in a free-form
    // object; for example 1797693134862315799999e288 is about 1.8e309, above the largest double,
    // so it keeps its literal, while -1e-400 underflows to -0 and 1.50 becomes 1.5.
    for (const auto& c : cases) {
        auto any = decode_json<AnyJSON>(c.in);
        ASSERT_TRUE(any.ok()) << c.in << ": " << errs::text(any.error());
        EXPECT_EQ(json::compact(any->value), c.read) << c.in;
        const std::string object = std::string(R"({"x":[)") + c.in + "]}";
        auto run = decode_json<FunctionRunRead>(std::string(R"({"result":)") + object + "}");
        ASSERT_TRUE(run.ok()) << c.in << ": " << errs::text(run.error());
        EXPECT_EQ(json::compact(run->Result->value), std::string(R"({"x":[)") + c.read + "]}") << c.in;
    }
    // Rows of a lake answer, as the typed answer reads them.
    auto rows = decode_json<std::vector<AnyJSON>>("[1e400,-1e400,2]");
    ASSERT_TRUE(rows.ok());
    // Row values beyond the double range keep their literal just as they do inside a record.
    EXPECT_EQ(json::compact(rows->at(0).value), "1e400");

    // Strings are written HTML-safe.
    SecretRead s;
    // The last three bytes are the UTF-8 form of U+2028, which the expected output shows escaped
    // along with <, > and &.
    s.Name = "a<b>&\xe2\x80\xa8";
    EXPECT_NE(encode_json(s)->find(R"("name":"a\u003cb\u003e\u0026\u2028")"), std::string::npos);

    // 32-bit floats: shortest text, exponent only outside [1e-6, 1e21).
    json::Value v;
    // The codecs return a null error on success, so ASSERT_FALSE checks that encoding worked; 0.1f
    // is written as the shortest text that reads back to the same float.
    ASSERT_FALSE(WireCodec<float>::encode(0.1f, v));
    EXPECT_EQ(v.as_number().text, "0.1");
    ASSERT_FALSE(WireCodec<float>::encode(1e-7f, v));
    // 1e-7 is below 1e-6 and 1e21 is the excluded upper bound, so both are written with an
    // exponent.
    EXPECT_EQ(v.as_number().text, "1e-7");
    ASSERT_FALSE(WireCodec<float>::encode(1e21f, v));
    EXPECT_EQ(v.as_number().text, "1e+21");
    // NaN has no JSON form, so encoding returns an error.
    EXPECT_TRUE(WireCodec<float>::encode(std::numeric_limits<float>::quiet_NaN(), v));
    float fl = 0;
    // 1e39 exceeds the largest float, about 3.4e38, so reading it into a float fails instead of
    // giving infinity.
    EXPECT_TRUE(WireCodec<float>::decode(json::Value(json::Number{"1e39"}), fl));
}

// Optional members are written only when set, even when set to empty text, and keys come out in
// ascending order.
TEST(WireJSON, PresenceDecidesWhatIsWritten) {
    WorkspaceCreate c;
    c.DisplayName = "";
    EXPECT_EQ(*encode_json(c), R"({"display_name":""})");
    c.Description = "";
    EXPECT_EQ(*encode_json(c), R"({"description":"","display_name":""})");
    EXPECT_EQ(*encode_json(WorkspaceUpdate{}), "{}");

    // A required list left unset is null, one set empty is [].
    HTTPValidationError h;
    h.Detail = std::vector<ValidationError>{ValidationError{}};
    // Loc is a required list left unset, so it is written as null, while the required strings msg
    // and type are written as "".
    EXPECT_EQ(*encode_json(h), R"({"detail":[{"loc":null,"msg":"","type":""}]})");
    h.Detail->front().Loc = std::vector<ValidationError_Loc_Item>{};
    EXPECT_EQ(*encode_json(h), R"({"detail":[{"loc":[],"msg":"","type":""}]})");

    // A date-time outside the writable years fails the encoding.
    WorkspaceRead w;
    // 253402300800 seconds after the epoch is the first instant of year 10000, one second past the
    // last time a four-digit year can express.
    w.CreatedAt = timeutil::Time::from_unix(253402300800);  // year 10000
    EXPECT_FALSE(encode_json(w).ok());
}

// One address, with or without a display name or angle brackets, reduces to the bare address;
// every refusal gives the same message.
TEST(WireJSON, EmailAddresses) {
    struct Case {
        const char* in;
        const char* bare;  // nullptr: refused
    } cases[] = {
        {"user@example.com", "user@example.com"},
        {"Jane Doe <jane.doe@example.com>", "jane.doe@example.com"},
        {"\"Doe, Jane\" <jane@example.com>", "jane@example.com"},
        {"<jane@example.com>", "jane@example.com"},
        {"", nullptr},
        {"plain", nullptr},
        {"a@b@c", nullptr},
        {"two@example.com, three@example.com", nullptr},
        {"jane..doe@example.com", nullptr},
        {"Jane <jane@example.com", nullptr},
    };
    for (const auto& c : cases) {
        auto r = parse_email(c.in);
        if (c.bare) {
            ASSERT_TRUE(r.ok()) << c.in;
            EXPECT_EQ(*r, c.bare);
        } else {
            ASSERT_FALSE(r.ok()) << c.in;
            EXPECT_EQ(errs::text(r.error()), "email: failed to pass regex validation");
        }
    }
    json::Value out;
    // Writing validates too: an empty address fails, and a named address is written in its bare
    // form.
    EXPECT_TRUE(WireCodec<Email>::encode(Email(""), out));
    ASSERT_FALSE(WireCodec<Email>::encode(Email("Jane <jane@example.com>"), out));
    EXPECT_EQ(out.as_string(), "jane@example.com");
}

TEST(WireJSON, JSONNestingIsBounded) {
    // 1000 levels of nesting exceed kMaxJSONDepth (256) and are refused, while the 100 levels
    // below are within it.
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    EXPECT_FALSE(decode_json<AnyJSON>(deep).ok());
    std::string ok(100, '[');
    ok += std::string(100, ']');
    EXPECT_TRUE(decode_json<AnyJSON>(ok).ok());
}

TEST(Enumerations, ValidIsExactMembership) {
    // Valid compares byte for byte with the set, so a case change, a trailing space or empty text
    // fails; integer enumerations follow the same rule.
    EXPECT_TRUE(ExecutionStatus("queued").Valid());
    for (const char* v : {"Queued", "queued ", ""}) EXPECT_FALSE(ExecutionStatus(v).Valid()) << v;
    EXPECT_TRUE(ExecutionType("explorer_query").Valid());
    EXPECT_TRUE(ExecutionType("report_query").Valid());
    EXPECT_FALSE(ExecutionType("explorer").Valid());
    for (const char* v : {"*:*", "*:read", "file:create"}) EXPECT_TRUE(Permission(v).Valid()) << v;
    for (const char* v : {"*:list", "file:update", "file:list"}) EXPECT_FALSE(Permission(v).Valid()) << v;
    EXPECT_TRUE(ErrorCode("IDEMPOTENCY_KEY_REUSED").Valid());
    EXPECT_TRUE(FunctionRunSelectorValidationErrorCode("VALIDATION_ERROR").Valid());
    EXPECT_TRUE(ConnectionProbeRequestMethod("GET").Valid());
    EXPECT_FALSE(ConnectionProbeRequestMethod("get").Valid());
    EXPECT_TRUE(ConnectionProbeContractSchemaVersion(1).Valid());
    EXPECT_FALSE(ConnectionProbeContractSchemaVersion(2).Valid());
    // Values outside the set are read and written unchanged.
    auto r = decode_json<FunctionRunRead>(R"({"status":"paused"})");
    // Reading does not check membership, so an unlisted status is kept and only Valid reports it.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Status.value, "paused");
    EXPECT_FALSE(r->Status.Valid());
}

TEST(Unions, DiscriminatedFromAndMerge) {
    FlowGraphRead_Edges_Item e;
    FlowDeclaredEdge d;
    d.FromId = "a";
    d.Kind = "fk";
    d.ToId = "b";
    ASSERT_TRUE(e.FromFlowDeclaredEdge(d).ok());
    // The stored text has sorted keys, and "origin", the discriminator, is added with the
    // variant's value.
    EXPECT_EQ(e.raw, R"({"from_id":"a","kind":"fk","origin":"declared","to_id":"b"})");
    EXPECT_EQ(*e.Discriminator(), "declared");
    // ValueByDiscriminator reads the discriminator and decodes raw as the matching variant.
    auto v = e.ValueByDiscriminator();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(std::get<FlowDeclaredEdge>(*v).ToId, "b");

    PublicWorkspaceOperationRead_Requester r;
    SystemWorkspaceRequester s;
    s.Id = "sys";
    s.Kind = "other";
    ASSERT_TRUE(r.FromSystemWorkspaceRequester(s).ok());
    // The discriminator key is set from the variant, replacing the record's own Kind "other" with
    // "system".
    EXPECT_EQ(r.raw, R"({"id":"sys","kind":"system"})");
    TenantUserWorkspaceRequester t;
    t.Id = must_uuid("0a1b2c3d-0000-4000-8000-00000000000f");
    ASSERT_TRUE(r.MergeTenantUserWorkspaceRequester(t).ok());
    // Merge lays the tenant user's fields over the stored text: id is replaced and kind is reset
    // to "tenant_user".
    EXPECT_EQ(r.raw, R"({"id":"0a1b2c3d-0000-4000-8000-00000000000f","kind":"tenant_user"})");
}

TEST(Unions, UndiscriminatedViews) {
    ValidationError_Loc_Item l;
    l.raw = "1";
    ASSERT_TRUE(l.MergeValidationErrorLoc0("a").ok());
    // Merging a string into a base that is not an object leaves the base unchanged, and empty text
    // merges as {}.
    EXPECT_EQ(l.raw, "1");
    ValidationError_Loc_Item empty;
    ASSERT_TRUE(empty.MergeValidationErrorLoc0("a").ok());
    EXPECT_EQ(empty.raw, "{}");
    // Empty raw text is not JSON, so no view of it can be read.
    EXPECT_FALSE(ValidationError_Loc_Item{}.AsValidationErrorLoc0().ok());

    LakeQueryRequest_Params_AdditionalProperties p;
    ASSERT_TRUE(p.FromLakeQueryRequestParams0("x").ok());
    EXPECT_FALSE(p.FromLakeQueryRequestParams2(std::numeric_limits<float>::infinity()).ok());
    // A failed From leaves raw empty, discarding the "x" stored before.
    EXPECT_TRUE(p.raw.empty());
    json::Value out;
    ASSERT_FALSE(WireCodec<LakeQueryRequest_Params_AdditionalProperties>::encode(p, out));
    // An empty union encodes as JSON null without error.
    EXPECT_TRUE(out.is_null());
    p.raw = R"({"a": 1})";
    // An object matches none of the five views.
    EXPECT_FALSE(p.AsLakeQueryRequestParams0().ok());
    EXPECT_FALSE(p.AsLakeQueryRequestParams1().ok());
    EXPECT_FALSE(p.AsLakeQueryRequestParams2().ok());
    EXPECT_FALSE(p.AsLakeQueryRequestParams3().ok());
    EXPECT_FALSE(p.AsLakeQueryRequestParams4().ok());
    ASSERT_FALSE(WireCodec<LakeQueryRequest_Params_AdditionalProperties>::encode(p, out));
    // Encoding parses the stored text again, so the space inside the object is gone.
    EXPECT_EQ(json::html_safe(out), R"({"a":1})");
    p.raw = "{not json";
    EXPECT_TRUE(WireCodec<LakeQueryRequest_Params_AdditionalProperties>::encode(p, out));
}

// Each element of loc keeps its own JSON text, so "body" reads only through the first view and 0
// only through the second.
TEST(Unions, ReadFromAnswers) {
    auto v = decode_json<HTTPValidationError>(R"({"detail":[{"loc":["body","items",0],"msg":"m","type":"t"}]})");
    ASSERT_TRUE(v.ok());
    const auto& loc = *v->Detail->at(0).Loc;
    ASSERT_EQ(loc.size(), 3u);
    EXPECT_EQ(*loc[0].AsValidationErrorLoc0(), "body");
    EXPECT_FALSE(loc[0].AsValidationErrorLoc1().ok());
    EXPECT_EQ(*loc[2].AsValidationErrorLoc1(), 0);

    auto op = decode_json<PublicWorkspaceOperationRead>(R"({"requester":null})");
    ASSERT_TRUE(op.ok());
    // A null member is stored as the text "null"; its discriminator is empty, and the empty value
    // matches no variant.
    EXPECT_EQ(op->Requester.raw, "null");
    EXPECT_EQ(*op->Requester.Discriminator(), "");
    auto none = op->Requester.ValueByDiscriminator();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(errs::text(none.error()), "unknown discriminator value: ");

    FlowGraphRead_Edges_Item cap;
    cap.raw = R"({"origin":"Declared","from_id":"a"})";
    auto bad = cap.ValueByDiscriminator();
    ASSERT_FALSE(bad.ok());
    // Discriminator values compare exactly, so "Declared" is unknown.
    EXPECT_EQ(errs::text(bad.error()), "unknown discriminator value: Declared");
    cap.raw = R"({"origin":3})";
    // A discriminator that is not a string, or raw text that is empty, is an error rather than an
    // empty value.
    EXPECT_FALSE(cap.Discriminator().ok());
    cap.raw = "";
    EXPECT_FALSE(cap.Discriminator().ok());
}

TEST(Unions, MergeRule) {
    struct Case {
        const char* base;
        const char* patch;
        const char* want;
    } cases[] = {
        {"", "", "{}"},
        {R"({"b":1,"a":{"x":1}})", R"({"a":{"y":2},"c":3})", R"({"a":{"x":1,"y":2},"b":1,"c":3})"},
        {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":{"x":1}})"},
        {R"([1,{"k":1}])", R"({"1":{"j":2},"5":0})", R"([1,{"j":2,"k":1}])"},
        {R"("s")", R"({"a":1})", R"("s")"},
        {R"({"a":1})", R"("s")", R"({"a":1})"},
        {R"({"n":1.50})", R"({})", R"({"n":1.50})"},
    };
    // Objects merge recursively, with base keys kept and new patch keys added in sorted order; a
    // patch value that is not an object does not replace an object, an array merges by index keys
    // with out-of-range indexes ignored, a base or patch that is not an object leaves the base,
    // and literal numbers like 1.50 are kept.
    for (const auto& c : cases) {
        auto r = merge_json(c.base, c.patch);
        ASSERT_TRUE(r.ok()) << c.base;
        EXPECT_EQ(*r, c.want) << c.base << " + " << c.patch;
    }
    // A base that does not parse fails the merge.
    EXPECT_FALSE(merge_json("{", "{}").ok());
}

}  // namespace
}  // namespace vexamoor::platformapi
