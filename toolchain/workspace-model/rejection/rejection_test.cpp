// The catalogue, the sanitising of context values, the code-specific
// rewrites, the message line and the record's JSON and YAML form.
#include "workspace-model/rejection/rejection.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "errs/result.h"
#include "iox/io.h"
#include "presentation/renderer.h"
#include "testsupport/golden.h"
#include "workspace-model/rejection/catalogue.h"

namespace vexamoor::rejection {
namespace {

// The same separator New writes, used to build the expected lines.
const std::string kDash = " \xE2\x80\x94 ";

TEST(Catalogue, CodesAndKinds) {
    const auto codes = Codes();
    // The count matches the catalogue header. Sorted order with no adjacent repeats shows the
    // codes are unique.
    ASSERT_EQ(codes.size(), 74u);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
    EXPECT_EQ(codes.front(), "app_capability_unresolved");
    EXPECT_EQ(codes.back(), "workspace_contract_regression");
    std::map<std::string, int> by_kind;
    for (const auto& c : codes) {
        const auto r = Explain(c);
        ASSERT_TRUE(r) << c;
        EXPECT_EQ(r->Code, c);
        ++by_kind[r->Kind];
    }
    // The kind tallies must add up to all 74 codes.
    EXPECT_EQ(by_kind, (std::map<std::string, int>{
                           {"authorization", 6}, {"conflict", 2}, {"internal", 5}, {"limit", 1}, {"source_admission", 60}}));
    // An unknown code, the empty string, a different case and a trailing space each return
    // nothing.
    for (const char* unknown : {"no_such_code", "", "Git_conflict", "git_conflict "}) {
        EXPECT_FALSE(Explain(unknown)) << unknown;  // no fallback, exact match
    }
}

// Each what starts with a capital and has no final period, because New appends "; allowed targets:
// …" to it and the message adds a dash after it. Each fix is a full sentence ending with a period.
TEST(Catalogue, RowTextsFollowTheirStyle) {
    for (const Row& r : rows()) {
        ASSERT_FALSE(r.what.empty()) << r.code;
        ASSERT_FALSE(r.fix.empty()) << r.code;
        EXPECT_NE(r.what.back(), '.') << r.code;
        EXPECT_TRUE(r.what[0] >= 'A' && r.what[0] <= 'Z') << r.code;
        EXPECT_EQ(r.fix.back(), '.') << r.code;
        EXPECT_TRUE(r.fix[0] >= 'A' && r.fix[0] <= 'Z') << r.code;
    }
}

// Every code's message line with an empty context, one per line, in code
// order (testdata/messages.golden; VX_UPDATE_GOLDEN=1 rewrites it).
TEST(Catalogue, MessageLinesMatchTheirGolden) {
    std::string lines;
    for (const auto& c : Codes()) lines += Explain(c)->Message + "\n";
    // VX_TEST_DATA picks the directory, and "testdata" is used when it is unset.
    const char* dir = std::getenv("VX_TEST_DATA");
    // Passes only when CheckGolden returns an empty string for the joined lines.
    EXPECT_EQ(testsupport::CheckGolden(std::string(dir ? dir : "testdata") + "/messages.golden", lines), "");
}

TEST(New, MessageLineAndFallback) {
    // With an empty context the location is "Workspace", no correlation segment appears, and the
    // catalogue fix stays.
    const Rejection r = New("git_non_fast_forward");
    EXPECT_EQ(r.Kind, "conflict");
    EXPECT_EQ(r.Message, "rejected: The push would replace remote history" + kDash + "where: Workspace" + kDash +
                             "fix: Run git fetch origin, integrate the remote branch, then retry without --force." + kDash +
                             "more: vexamoor explain git_non_fast_forward [code=git_non_fast_forward]");
    EXPECT_EQ(r.Error(), r.Message);
    EXPECT_EQ(r.String(), r.Message);
    // New never sets cause.
    EXPECT_EQ(r.Unwrap(), nullptr);

    const Rejection unknown = New("git_made_up", {.CorrelationID = "c-1"});
    EXPECT_EQ(unknown.Code, "source_admission_rejected");
    EXPECT_EQ(unknown.Kind, "source_admission");
    EXPECT_EQ(unknown.More, "vexamoor explain source_admission_rejected");
    // The raw unknown code must not leak into the line.
    EXPECT_EQ(unknown.Message.find("git_made_up"), std::string::npos);
    EXPECT_NE(unknown.Message.find(kDash + "more: vexamoor explain source_admission_rejected" + kDash +
                                   "correlation: c-1 [code=source_admission_rejected]"),
              std::string::npos)
        << unknown.Message;
}

TEST(New, SanitisedContextAndLocation) {
    // A zero-width space, a format character that safeText rejects.
    const std::string zwsp = "\xE2\x80\x8B";
    struct Case {
        const char* name;
        Context in;
        std::string where;
        Context kept;
    };
    const Case cases[] = {
        {"ref, path and line", {.Path = "apps/sales/vexamoor.toml", .Line = 12, .Ref = "refs/heads/main"},
         "refs/heads/main apps/sales/vexamoor.toml:12",
         {.Path = "apps/sales/vexamoor.toml", .Line = 12, .Ref = "refs/heads/main"}},
        {"path alone", {.Path = "queries/a.sql"}, "queries/a.sql", {.Path = "queries/a.sql"}},
        {"a single dot is a path", {.Path = "."}, ".", {.Path = "."}},
        {"leading slash", {.Path = "/etc/x", .Line = 3, .Ref = "refs/heads/main"}, "refs/heads/main",
         {.Line = 3, .Ref = "refs/heads/main"}},
        {"leading ../", {.Path = "../x", .Ref = "refs/heads/main"}, "refs/heads/main", {.Ref = "refs/heads/main"}},
        {"doubled slash", {.Path = "a//b"}, "Workspace", {}},
        {"trailing slash", {.Path = "a/"}, "Workspace", {}},
        {"inner ..", {.Path = "a/../b"}, "Workspace", {}},
        {"two dots", {.Path = ".."}, "Workspace", {}},
        {"backslash", {.Path = "a\\b"}, "Workspace", {}},
        {"line feed", {.Path = "a\nb"}, "Workspace", {}},
        {"soft hyphen in path", {.Path = "a\xC2\xAD" "b"}, "Workspace", {}},
        {"line without path", {.Line = 7, .Ref = "refs/heads/x"}, "refs/heads/x", {.Line = 7, .Ref = "refs/heads/x"}},
        {"negative line", {.Path = "a", .Line = -4}, "a", {.Path = "a"}},
        {"ref without prefix", {.Ref = "heads/main"}, "Workspace", {}},
        {"bare prefix", {.Ref = "refs/"}, "refs/", {.Ref = "refs/"}},
        {"long ref", {.Ref = "refs/" + std::string(1020, 'a')}, "Workspace", {}},
        {"zero-width space in ref", {.Ref = "refs/heads/ma" + zwsp + "in"}, "Workspace", {}},
        {"paragraph separator in ref", {.Ref = "refs/heads/\xE2\x80\xA9"}, "Workspace", {}},
        {"C1 control in ref", {.Ref = "refs/heads/\xC2\x85"}, "Workspace", {}},
        {"invalid UTF-8 is allowed", {.Ref = "refs/heads/\xff"}, "refs/heads/\xff", {.Ref = "refs/heads/\xff"}},
        {"correlation ID", {.CorrelationID = "Req-1_a"}, "Workspace", {.CorrelationID = "Req-1_a"}},
        {"correlation with a space", {.CorrelationID = "a b"}, "Workspace", {}},
        {"correlation too long", {.CorrelationID = std::string(129, 'a')}, "Workspace", {}},
        {"parameter", {.Parameter = "_run_input2"}, "Workspace", {.Parameter = "_run_input2"}},
        {"parameter with a digit first", {.Parameter = "1st"}, "Workspace", {}},
        {"parameter with a hyphen", {.Parameter = "run-input"}, "Workspace", {}},
    };
    for (const auto& c : cases) {
        // path_reserved has no rewrite, so only sanitising and the location are exercised.
        const Rejection r = New("path_reserved", c.in);
        const auto& k = r.Context;
        EXPECT_EQ(k.Path, c.kept.Path) << c.name;
        EXPECT_EQ(k.Line, c.kept.Line) << c.name;
        EXPECT_EQ(k.Ref, c.kept.Ref) << c.name;
        EXPECT_EQ(k.CorrelationID, c.kept.CorrelationID) << c.name;
        EXPECT_EQ(k.Parameter, c.kept.Parameter) << c.name;
        // The location must sit between the two dashes, just before the fix.
        EXPECT_NE(r.Message.find(kDash + "where: " + c.where + kDash + "fix: "), std::string::npos)
            << c.name << ": " << r.Message;
        const bool correlated = r.Message.find(kDash + "correlation: ") != std::string::npos;
        // The correlation segment must appear exactly when the ID survived.
        EXPECT_EQ(correlated, !c.kept.CorrelationID.empty()) << c.name;
    }
}

TEST(New, CodeSpecificRewrites) {
    const Rejection param = New("function_handler_signature_unsupported", {.Parameter = "run_input"});
    EXPECT_EQ(param.What, "Function input parameter has a default value");
    EXPECT_EQ(param.Fix, "Remove the default value from parameter run_input.");
    // The hyphenated name is dropped, so the catalogue text stays.
    const Rejection badParam = New("function_handler_signature_unsupported", {.Parameter = "run-input"});
    EXPECT_EQ(badParam.What, "The Function handler input cannot be delivered by the runtime");

    const Rejection drafts = New("git_ref_not_allowed", {.AllowedRefs = {"refs/heads/main", "refs/heads/drafts/workspace",
                                                                         "refs/heads/main", "heads/other"}});
    EXPECT_EQ(drafts.Context.AllowedRefs, (std::vector<std::string>{"refs/heads/drafts/workspace", "refs/heads/main"}));
    EXPECT_EQ(drafts.What,
              "This credential cannot push this ref; allowed targets: refs/heads/drafts/workspace, refs/heads/main");
    EXPECT_EQ(drafts.Fix, "Save this revision with git push origin HEAD:drafts/workspace.");
    const Rejection other = New("git_ref_not_allowed", {.AllowedRefs = {"refs/heads/release"}});
    EXPECT_EQ(other.Fix, "Push to an allowed target using its exact ref name.");
    // "main" lacks refs/, so the list empties and no rewrite happens.
    const Rejection none = New("git_ref_not_allowed", {.AllowedRefs = {"main"}});
    EXPECT_EQ(none.What, "This credential cannot push this ref");
    EXPECT_TRUE(none.Context.AllowedRefs.empty());

    const Rejection quoted = New("git_conflict", {.Ref = "refs/heads/it's"});
    EXPECT_EQ(quoted.Fix, "Run git fetch origin 'refs/heads/it'\\''s', integrate FETCH_HEAD, then retry the push.");
    const Rejection nff = New("git_non_fast_forward", {.Ref = "refs/heads/main"});
    EXPECT_EQ(nff.Fix, "Run git fetch origin 'refs/heads/main', integrate FETCH_HEAD, then retry the push.");
    // Only git_conflict and git_non_fast_forward rewrite the fix from the ref.
    EXPECT_EQ(New("git_size_limit", {.Ref = "refs/heads/main"}).Fix,
              "Remove large generated files from the commits being pushed or split the ref updates into smaller pushes.");
}

// Renders through the presentation layer and expects a successful status.
std::string render(const Rejection& r, const std::string& format) {
    iox::StringWriter out;
    auto st = presentation::Renderer{out, format}.value(r);
    EXPECT_TRUE(st.ok());
    return out.str();
}

TEST(Record, ContextKeysStandBesideTheFixedOnes) {
    // Line -1 becomes 0, which kOmitEmpty leaves out, so only the six fixed keys appear.
    const Rejection bare = New("git_size_limit", {.Line = -1});
    EXPECT_EQ(json::compact(json::to_json(bare)),
              R"({"kind":"limit","code":"git_size_limit","message":")" + bare.Message +
                  R"(","what":"The push exceeds the server's size or ref-count limit","fix":")" + bare.Fix +
                  R"(","more":"vexamoor explain git_size_limit"})");

    const Rejection full = New("git_ref_not_allowed", {.Path = "apps/a/vexamoor.toml",
                                                       .Line = 2,
                                                       .Ref = "refs/heads/x",
                                                       .CorrelationID = "c-9",
                                                       .Parameter = "p",
                                                       .AllowedRefs = {"refs/heads/main"}});
    const json::Value v = json::to_json(full);
    std::vector<std::string> keys;
    for (const auto& m : v.as_object()) keys.push_back(m.key);
    // The fixed keys come first, then the embedded context keys in their declared order.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "code", "message", "what", "fix", "more", "path", "line", "ref",
                                              "correlation_id", "parameter", "allowed_refs"}));
    const std::string yaml = render(full, "yaml");
    EXPECT_NE(yaml.find("\ncorrelation_id: c-9\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("\nallowed_refs:\n"), std::string::npos) << yaml;
    // The context is embedded, so no nested "context" key appears.
    EXPECT_EQ(yaml.find("context"), std::string::npos) << yaml;
    // rfind at position 0 tests that the YAML starts with the kind line.
    EXPECT_EQ(yaml.rfind("kind: authorization\n", 0), 0u) << yaml;
    EXPECT_EQ(render(bare, "json"), json::compact(json::to_json(bare)) + "\n");
}

TEST(Record, AnErrorValue) {
    Rejection r = New("git_conflict");
    // Set after New, since New leaves cause empty.
    r.cause = errs::make("underlying");
    const errs::Error err = AsError(r);
    EXPECT_EQ(errs::text(err), r.Message);
    // errs::as must find the record through the prefix wrapper.
    const Rejection* back = errs::as<Rejection>(errs::wrap_prefix("push", err));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Code, "git_conflict");
    EXPECT_EQ(back->Unwrap(), r.cause);
    ASSERT_EQ(err->causes().size(), 1u);
    EXPECT_EQ(errs::text(err->causes()[0]), "underlying");
}

}  // namespace
}  // namespace vexamoor::rejection
