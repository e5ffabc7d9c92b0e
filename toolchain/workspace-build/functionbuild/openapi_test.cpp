// Captured OpenAPI documents: the canonical form, the version and shape
// checks, local references only, and the structural rules.
#include "workspace-build/functionbuild/openapi.h"

#include <gtest/gtest.h>

namespace vexamoor::functionbuild {
namespace {

// Returns the canonical bytes, or '!' followed by the error text, so one string compare covers
// both; canonical output begins with '{', so a success never starts with '!'.
std::string canonical_or_error(std::string_view doc) {
    auto r = canonicalOpenAPI(doc);
    return r.ok() ? r->bytes : "!" + errs::text(r.error());
}

// A minimal valid document around the given members (written after "info").
std::string doc_with(std::string_view more) {
    // more is appended after the "paths" member with one comma; an empty more gives the minimal
    // valid document.
    return R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":{})" +
           (more.empty() ? std::string() : std::string(",") + std::string(more)) + "}";
}

// The input mixes out-of-order keys, escapes, a repeated key and unusual number forms; the
// expected output has sorted keys, the last "k" kept, numbers such as 1.50, 1e3, -0 and a 30-digit
// integer unchanged, U+2028 and é as raw UTF-8, and only the control character U+0007 still
// escaped.
TEST(CanonicalOpenAPI, SortedKeysNumbersAsWrittenAndRawCharacters) {
    const std::string in =
        "{\"paths\":{},\"info\":{\"version\":\"1\",\"title\":\"<Report> & \\u2028 \\u00e9 \\u0007\"},"
        "\"x-b\":[1.50,1e3,-0,123456789012345678901234567890,{\"z\":true,\"a\":null}],"
        "\"openapi\":\"3.1.0\",\"x-a\":{\"k\":1,\"k\":2},\"x-e\":{},\"x-f\":[]}";
    EXPECT_EQ(canonical_or_error(in),
              "{\n"
              "  \"info\": {\n"
              "    \"title\": \"<Report> & \xE2\x80\xA8 \xC3\xA9 \\u0007\",\n"
              "    \"version\": \"1\"\n"
              "  },\n"
              "  \"openapi\": \"3.1.0\",\n"
              "  \"paths\": {},\n"
              "  \"x-a\": {\n"
              "    \"k\": 2\n"
              "  },\n"
              "  \"x-b\": [\n"
              "    1.50,\n"
              "    1e3,\n"
              "    -0,\n"
              "    123456789012345678901234567890,\n"
              "    {\n"
              "      \"a\": null,\n"
              "      \"z\": true\n"
              "    }\n"
              "  ],\n"
              "  \"x-e\": {},\n"
              "  \"x-f\": []\n"
              "}\n");
    // Byte order, not letter order: upper case before lower, "/a" before "/b".
    auto r = canonicalOpenAPI(doc_with(R"("x-Z":1,"x-a":2,"x-\u00e9":3)"));
    // Byte order puts 'Z' (0x5A) before 'a' (0x61), and 'a' before the UTF-8 lead byte 0xC3 of é.
    ASSERT_TRUE(r.ok());
    EXPECT_LT(r->bytes.find("x-Z"), r->bytes.find("x-a"));
    EXPECT_LT(r->bytes.find("x-a"), r->bytes.find("x-\xC3\xA9"));
    // The same document twice gives the same bytes.
    EXPECT_EQ(canonical_or_error(in), canonical_or_error(in));
}

TEST(CanonicalOpenAPI, VersionInfoAndPaths) {
    // Every version failure shares this one message, whether the value is a wrong string, a number
    // or missing.
    const std::string version = "!openapi must declare an exact supported 3.1.x version";
    struct Case {
        std::string doc, want;  // want: "" for success
    };
    // Case order only affects which failure is reported first for each document; each doc is
    // checked on its own.
    const std::vector<Case> cases = {
        {R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":{}})", ""},
        {R"({"openapi":"3.1.12","info":{"title":"t","version":"1"},"paths":{}})", ""},
        {R"({"openapi":"3.0.3","info":{"title":"t","version":"1"},"paths":{}})", version},
        {R"({"openapi":"3.1","info":{"title":"t","version":"1"},"paths":{}})", version},
        {R"({"openapi":"3.1.0-rc1","info":{"title":"t","version":"1"},"paths":{}})", version},
        {R"({"openapi":"3.1.x","info":{"title":"t","version":"1"},"paths":{}})", version},
        {R"({"openapi":3.1,"info":{"title":"t","version":"1"},"paths":{}})", version},
        {"null", version},
        {"[]", "!json: cannot unmarshal array into value of type object"},
        {R"({"openapi":"3.1.0","paths":{}})", "!info must be an object"},
        {R"({"openapi":"3.1.0","info":[],"paths":{}})", "!info must be an object"},
        {R"({"openapi":"3.1.0","info":{"title":"","version":"1"},"paths":{}})", "!info.title must be a non-empty string"},
        {R"({"openapi":"3.1.0","info":{"title":"t"},"paths":{}})", "!info.version must be a non-empty string"},
        {R"({"openapi":"3.1.0","info":{"title":"t","version":1},"paths":{}})",
         "!info.version must be a non-empty string"},
        {R"({"openapi":"3.1.0","info":{"title":"t","version":"1"}})", "!paths must be an object"},
        {R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":[]})", "!paths must be an object"},
        {R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":{}} {})", "!multiple JSON values"},
        {R"({"openapi":"3.1.0",)", "!unexpected end of JSON input"},
    };
    for (const auto& c : cases) {
        const std::string got = canonical_or_error(c.doc);
        // A success maps to "", so only error texts are compared, and the failing document is
        // printed with the mismatch.
        EXPECT_EQ(got.starts_with("!") ? got : "", c.want) << c.doc;
    }
}

TEST(OpenAPIReferences, LocalOnlyResolvableAndCycleSafe) {
    const std::string parse = "!parse OpenAPI 3.1 document: ";
    // Wraps the given schemas map as components.schemas inside the minimal document.
    auto with_schemas = [](std::string_view schemas) {
        return doc_with(std::string(R"("components":{"schemas":)") + std::string(schemas) + "}");
    };
    struct Case {
        std::string name, doc, want;
    };
    // Builds s0 as a plain object and s1..s33 each referring to the one before, so s33 needs 33
    // hops, one more than the limit, and the error names s0, the target of s1 on the last allowed
    // hop.
    std::string chain = R"({"s0":{"type":"object"})";
    for (int i = 1; i <= 33; ++i) {
        chain += ",\"s" + std::to_string(i) + "\":{\"$ref\":\"#/components/schemas/s" + std::to_string(i - 1) + "\"}";
    }
    chain += "}";
    const std::vector<Case> cases = {
        {"recursive schema", with_schemas(R"({"Node":{"type":"object","properties":{"next":{"$ref":"#/components/schemas/Node"}}}})"), ""},
        {"escaped pointer", with_schemas(R"({"a/b~c":{"type":"string"},"u":{"$ref":"#/components/schemas/a~1b~0c"}})"), ""},
        {"percent in pointer", with_schemas(R"({"a b":{"type":"string"},"u":{"$ref":"#/components/schemas/a%20b"}})"), ""},
        {"array index", with_schemas(R"({"o":{"allOf":[{"type":"object"}]},"u":{"$ref":"#/components/schemas/o/allOf/0"}})"), ""},
        {"whole document", with_schemas(R"({"u":{"$ref":"#"}})"), ""},
        {"absolute URL", with_schemas(R"({"u":{"$ref":"https://example.com/s.json#/x"}})"),
         parse + "external reference \"https://example.com/s.json#/x\" is not allowed"},
        {"relative file", with_schemas(R"({"u":{"$ref":"other.json"}})"),
         parse + "external reference \"other.json\" is not allowed"},
        {"external under an odd key", doc_with(R"("x-data":{"default":{"$ref":"./d.json"}})"),
         parse + "external reference \"./d.json\" is not allowed"},
        {"missing target", with_schemas(R"({"u":{"$ref":"#/components/schemas/none"}})"),
         parse + "reference \"#/components/schemas/none\" does not resolve"},
        {"index out of range", with_schemas(R"({"o":{"allOf":[]},"u":{"$ref":"#/components/schemas/o/allOf/0"}})"),
         parse + "reference \"#/components/schemas/o/allOf/0\" does not resolve"},
        {"not a string", with_schemas(R"({"u":{"$ref":7}})"), parse + "reference must be a string"},
        {"two-step cycle",
         with_schemas(R"({"a":{"$ref":"#/components/schemas/b"},"b":{"$ref":"#/components/schemas/a"}})"),
         parse + "reference cycle through \"#/components/schemas/b\""},
        {"self", with_schemas(R"({"a":{"$ref":"#/components/schemas/a"}})"),
         parse + "reference cycle through \"#/components/schemas/a\""},
        {"chain of 33", with_schemas(chain), parse + "reference chain through \"#/components/schemas/s0\" is too long"},
    };
    for (const auto& c : cases) {
        const std::string got = canonical_or_error(c.doc);
        EXPECT_EQ(got.starts_with("!") ? got : "", c.want) << c.name;
    }
}

TEST(OpenAPIStructure, RulesTheEngineReliesOn) {
    // Every structural failure carries this prefix, which sets it apart from reference errors
    // reported at load.
    const std::string v = "!validate OpenAPI 3.1 document: ";
    auto paths = [](std::string_view p) {
        return std::string(R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":)") + std::string(p) + "}";
    };
    struct Case {
        std::string name, doc, want;
    };
    const std::vector<Case> cases = {
        {"full operation",
         paths(R"({"/run/{id}":{"parameters":[{"name":"id","in":"path","required":true,"schema":{"type":"string"}}],
                   "post":{"requestBody":{"content":{"application/json":{"schema":{"type":["object","null"]}}}},
                           "responses":{"200":{"description":"ok","content":{"application/json":{"schema":true}}}}}}})"),
         ""},
        {"path without slash", paths(R"({"run":{}})"), v + "path \"run\" does not begin with \"/\""},
        {"path item not an object", paths(R"({"/run":[]})"), v + "path item \"/run\" is not an object"},
        {"operation not an object", paths(R"({"/run":{"get":"x"}})"), v + "operation get /run is not an object"},
        {"body without content", paths(R"({"/run":{"post":{"requestBody":{}}}})"),
         v + "request body of post /run has no content object"},
        {"media type not an object", paths(R"({"/run":{"post":{"requestBody":{"content":{"text/plain":1}}}}})"),
         v + "media type \"text/plain\" of post /run is not an object"},
        {"parameter without location", paths(R"({"/run":{"get":{"parameters":[{"name":"q"}]}}})"),
         v + "parameter \"q\" of get /run has no valid location"},
        {"parameter without name", paths(R"({"/run":{"get":{"parameters":[{"in":"query"}]}}})"),
         v + "a parameter of get /run has no name"},
        {"parameters not a list", paths(R"({"/run":{"parameters":{}}})"), v + "parameters of /run must be an array"},
        {"responses not an object", paths(R"({"/run":{"get":{"responses":[]}}})"),
         v + "responses of get /run must be an object"},
        {"unknown schema type",
         paths(R"({"/run":{"post":{"requestBody":{"content":{"application/json":{"schema":{"type":"objekt"}}}}}}})"),
         v + "schema type \"objekt\" is not a JSON Schema type"},
        {"nested schema type",
         doc_with(R"("components":{"schemas":{"A":{"type":"object","properties":{"n":{"items":{"type":["string",5]}}}}}})"),
         v + "schema type [\"string\",5] is not a JSON Schema type"},
        {"schema not an object", doc_with(R"("components":{"schemas":{"A":3}})"),
         v + "a schema must be an object or a boolean"},
        {"components not an object", doc_with(R"("components":[])"), v + "components must be an object"},
        {"servers without url", doc_with(R"("servers":[{}])"), v + "every server must have a url"},
    };
    for (const auto& c : cases) {
        const std::string got = canonical_or_error(c.doc);
        EXPECT_EQ(got.starts_with("!") ? got : "", c.want) << c.name;
    }
}

TEST(OperationHasObjectRequestBody, JsonObjectBodiesThroughReferences) {
    // Builds a document whose post operation is the given JSON, alongside a requestBodies entry B
    // whose schema refers to O (an object schema) and an extra string schema S; the document must
    // pass canonicalOpenAPI first, otherwise the check fails the test and returns false.
    auto check = [](std::string_view post) {
        const std::string doc =
            R"({"openapi":"3.1.0","info":{"title":"t","version":"1"},"paths":{"/run":{"post":)" + std::string(post) +
            R"(}},"components":{"requestBodies":{"B":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/O"}}}}},
                 "schemas":{"O":{"type":"object"},"S":{"type":"string"}}}})";
        auto r = canonicalOpenAPI(doc);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : errs::text(r.error()));
        if (!r.ok()) return false;
        // The chain of find calls relies on the document having loaded, which the early return
        // above ensures.
        const json::Value* op = r->document.root().find("paths")->find("/run")->find("post");
        return operationHasObjectRequestBody(r->document, op);
    };
    EXPECT_TRUE(check(R"({"requestBody":{"content":{"application/json":{"schema":{"type":"object"}}}}})"));
    EXPECT_TRUE(check(R"({"requestBody":{"content":{"application/json":{"schema":{"type":["object","null"]}}}}})"));
    // True through two references: requestBody → B, then its schema → O with type "object".
    EXPECT_TRUE(check(R"({"requestBody":{"$ref":"#/components/requestBodies/B"}})"));
    // No requestBody at all gives false.
    EXPECT_FALSE(check(R"({})"));
    EXPECT_FALSE(check(R"({"requestBody":{"content":{"application/x-www-form-urlencoded":{"schema":{"type":"object"}}}}})"));
    EXPECT_FALSE(check(R"({"requestBody":{"content":{"application/json; charset=utf-8":{"schema":{"type":"object"}}}}})"));
    // A media type with no schema gives false.
    EXPECT_FALSE(check(R"({"requestBody":{"content":{"application/json":{}}}})"));
    EXPECT_FALSE(check(R"({"requestBody":{"content":{"application/json":{"schema":{"allOf":[{"type":"object"}]}}}}})"));
    // A schema reference that resolves to type "string" gives false.
    EXPECT_FALSE(check(R"({"requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/S"}}}}})"));
    // A null operation gives false without the document being consulted.
    EXPECT_FALSE(operationHasObjectRequestBody(OpenAPIDocument(json::Value::object()), nullptr));
}

}  // namespace
}  // namespace vexamoor::functionbuild
