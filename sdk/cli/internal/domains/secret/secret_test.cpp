// The secret service over recording fakes: id checks before selection, the
// canonical id, optional and required selection, and the values file.
#include "domains/secret/secret.h"

#include <gtest/gtest.h>

#include "clierr/clierr.h"

namespace vexamoor::secret {
namespace {

// Tests the secret Service through two fakes that append to one shared call log. The Selector fake
// records each selection with its reference and whether "none" was allowed. The Platform fake
// records each API call with its Workspace id and arguments. A table of cases checks the exact
// sequence of recorded calls and the exit code. That sequence shows id validation happens before
// selection, and that Rename and Delete send the lowercase canonical id.
const std::string kWs = "11111111-1111-4111-8111-111111111111";

// Lets Result-returning operations share the Status-typed case table: it keeps the error and drops
// any value.
template <class T>
errs::Status st(const errs::Result<T>& r) {
    if (!r.ok()) return r.error();
    return {};
}

// Returns kWs unless the reference is empty and "none" is allowed; that case yields an empty id,
// which matches the real optional selection.
class Selector final : public workspace::Selector {
public:
    std::vector<std::string>& calls;
    explicit Selector(std::vector<std::string>& c) : calls(c) {}
    errs::Result<workspace::Selection> Select(const ctx::Context&, const std::string& ref, const std::string&,
                                              bool allow_none) override {
        calls.push_back("select " + ref + (allow_none ? " (or none)" : ""));
        workspace::Selection s;
        // An empty ref with allow_none gives ""; every other ref, including empty without
        // allow_none, gives kWs.
        s.WorkspaceID = ref.empty() && allow_none ? "" : kWs;
        return s;
    }
    errs::Result<workspace::Selection> SelectOptional(const ctx::Context& c, const std::string& ref,
                                                      const std::string& p) override {
        return Select(c, ref, p, true);
    }
    errs::Status VerifySelection(const ctx::Context&, const workspace::Selection&) override { return {}; }
};

// Each method logs one line and returns an empty record, so tests inspect only what was sent.
class Platform final : public API {
public:
    std::vector<std::string>& calls;
    explicit Platform(std::vector<std::string>& c) : calls(c) {}
    errs::Result<ports::Secret> CreateSecret(const ctx::Context&, const std::string&, const std::string&,
                                             const std::string& ws, const std::string& name,
                                             const std::map<std::string, std::string>& fields) override {
        calls.push_back("create ws=" + ws + " name=" + name + " fields=" + std::to_string(fields.size()));
        return ports::Secret{};
    }
    errs::Status DeleteSecret(const ctx::Context&, const std::string&, const std::string&, const std::string& ws,
                              const std::string& id) override {
        calls.push_back("delete ws=" + ws + " " + id);
        return {};
    }
    errs::Result<std::vector<ports::Secret>> ListSecrets(const ctx::Context&, const std::string&, const std::string&,
                                                         const std::string& ws) override {
        calls.push_back("list ws=" + ws);
        return std::vector<ports::Secret>{};
    }
    errs::Result<ports::Secret> RenameSecret(const ctx::Context&, const std::string&, const std::string&,
                                             const std::string& ws, const std::string& id,
                                             const std::string& name) override {
        calls.push_back("rename ws=" + ws + " " + id + " " + name);
        return ports::Secret{};
    }
};

// Every case that fails expects exit code 2 and the message quoting "service-key", since both
// failing cases use that slug.
TEST(Service, CallsAndIdChecks) {
    const std::string upper = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
    const std::string lower = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    struct Case {
        const char* what;
        std::function<errs::Status(Service&)> op;
        std::vector<std::string> calls;
        int code;
    };
    const auto bg = ctx::Context::background();
    // The double space in "select  (or none)" comes from an empty reference. "list ws=" with
    // nothing after it shows the empty Workspace id was forwarded.
    const Case cases[] = {
        {"list without a reference: no Workspace filter",
         [&](Service& s) { return st(s.List(bg, "p", "")); }, {"select  (or none)", "list ws="}, 0},
        {"list in a Workspace", [&](Service& s) { return st(s.List(bg, "p", "finance")); },
         {"select finance (or none)", "list ws=" + kWs}, 0},
        {"create selects a Workspace, empty name as given",
         [&](Service& s) { return st(s.Create(bg, "p", "", "", {{"k", "v"}})); },
         {"select ", "create ws=" + kWs + " name= fields=1"}, 0},
        {"rename by slug fails before selection",
         [&](Service& s) { return st(s.Rename(bg, "p", "finance", "service-key", "n")); }, {}, 2},
        {"delete by slug fails before selection",
         [&](Service& s) { return s.Delete(bg, "p", "finance", "service-key"); }, {}, 2},
        {"delete sends the canonical id", [&](Service& s) { return s.Delete(bg, "p", "finance", upper); },
         {"select finance", "delete ws=" + kWs + " " + lower}, 0},
        {"rename sends the canonical id", [&](Service& s) { return st(s.Rename(bg, "p", "", upper, "n")); },
         {"select ", "rename ws=" + kWs + " " + lower + " n"}, 0},
    };
    // A fresh log and fakes per case keep one case's calls out of the next.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::vector<std::string> calls;
        Selector selector(calls);
        Platform platform(calls);
        Service svc = New(&platform, {WithWorkspaceSelector(&selector)});
        errs::Status st = tc.op(svc);
        // An empty expected log proves no selection or platform call happened before the id check
        // failed.
        EXPECT_EQ(calls, tc.calls);
        if (tc.code == 0) {
            EXPECT_TRUE(st.ok());
        } else {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(clierr::ExitCode(st.error()), tc.code);
            EXPECT_EQ(st.error()->message(), "invalid secret id \"service-key\"");
        }
    }
}

// Without WithFileReader, reading the values file must fail with code 2 rather than touch the file
// system.
TEST(Service, ValuesFileWithoutOpener) {
    Service svc = New(nullptr);
    auto got = svc.ReadValuesFile(ctx::Context::background(), "/x", 1048576);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(clierr::ExitCode(got.error()), 2);
    EXPECT_EQ(got.error()->message(), "values file access is unavailable");
}

}  // namespace
}  // namespace vexamoor::secret
