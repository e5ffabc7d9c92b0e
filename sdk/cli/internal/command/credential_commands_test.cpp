// The credential, secret and static-update leaves: command lines decoded into
// leaf records in both grammars. Their runs are covered end to end against
// the fake platform (cmd/vexamoor/credential_e2e_test.cpp).
#include "command/credential_commands.h"

#include <gtest/gtest.h>

#include "command/leaf_testing.h"

namespace vexamoor::command {
namespace {
namespace credential_commands {

using testing::describe;

// Each case gives the arguments, the describe function of the expected record, its expected
// rendering and the grammar. Absent optionals render as - and lists as [...].
TEST(CredentialCommands, CommandLinesDecodeIntoRecords) {
    // The same record is reached by different words per grammar, for example legacy "credential
    // grants" and canonical "credential grant list".
    constexpr auto L = Grammar::kLegacy;
    constexpr auto C = Grammar::kCanonical;
    // describe renders a decoded record through its field table, so each pointer picks which leaf
    // record a case expects.
    const auto update = &describe<kStaticUpdateFields>;
    const auto list = &describe<kCredentialListFields>;
    const auto grant = &describe<kCredentialGrantFields>;
    const auto grants = &describe<kCredentialGrantsFields>;
    const auto revoke = &describe<kCredentialRevokeFields>;
    const auto create = &describe<kSecretCreateFields>;
    const auto slist = &describe<kSecretListFields>;
    const auto rename = &describe<kSecretRenameFields>;
    const auto del = &describe<kSecretDeleteFields>;
    // The last four cases expect "error": a missing workspace, a legacy two-argument grant under
    // the canonical grammar, a values-policy outside its choices, and a missing secret-id.
    const testing::DecodeCase cases[] = {
        {{"credential", "update", "key"}, update,
         R"(reference="key" name=- base-url=- allowed-host=[] inject-header=- field=[] values-from="")", L},
        {{"credential", "update", "key", "--name", "", "--allowed-host", "a", "--allowed-host", "b", "--field",
          "k=v", "--values-from", "-"},
         update,
         R"(reference="key" name="" base-url=- allowed-host=[a,b] inject-header=- field=[k=v] values-from="-")", L},
        {{"connection", "update", "pay", "--base-url", "https://x", "--inject-header", "X-Key"}, update,
         R"(reference="pay" name=- base-url="https://x" allowed-host=[] inject-header="X-Key" field=[] values-from="")",
         C},
        {{"credential", "list"}, list, "", L},
        {{"credential", "grant", "key", "finance"}, grant, R"(credential="key" workspace="finance")", L},
        {{"credential", "grant", "create", "key", "finance"}, grant, R"(credential="key" workspace="finance")", C},
        {{"credential", "grants", "key"}, grants, R"(credential="key")", L},
        {{"credential", "grant", "list", "key"}, grants, R"(credential="key")", C},
        {{"credential", "revoke", "key", "finance"}, revoke, R"(credential="key" workspace="finance" yes=false)", L},
        {{"credential", "grant", "delete", "key", "finance", "-y"}, revoke,
         R"(credential="key" workspace="finance" yes=true)", C},
        {{"secret", "create"}, create, R"(name="" field=[] values-policy="legacy" values-from="")", L},
        {{"secret", "create", "svc", "--field", "a=1", "--values-policy", "strict", "--values-from", "@v.json"},
         create, R"(name="svc" field=[a=1] values-policy="strict" values-from="@v.json")", C},
        {{"secret", "list"}, slist, "", L},
        {{"secret", "rename", "id", "new"}, rename, R"(secret-id="id" new-name="new")", L},
        {{"secret", "delete", "id", "--yes"}, del, R"(secret-id="id" yes=true)", C},
        // Refused by the parser before any record exists.
        {{"credential", "grant", "key"}, grant, "error", L},
        {{"credential", "grant", "key", "finance"}, grant, "error", C},
        {{"secret", "create", "--values-policy", "loose"}, create, "error", L},
        {{"secret", "delete"}, del, "error", L},
    };
    // Runs every case and compares the rendering or the refusal.
    testing::expect_decodes(cases);
}

// Every leaf defined with make_leaf in credential_commands.cpp must carry a run function. On
// failure its record name is printed.
TEST(CredentialCommands, EveryLeafIsBound) {
    for (const Leaf* l : {&kCredentialUpdate, &kConnectionUpdate, &kCredentialList, &kCredentialGrant,
                          &kCredentialGrants, &kCredentialRevoke, &kSecretCreate, &kSecretList, &kSecretRename,
                          &kSecretDelete}) {
        EXPECT_NE(l->run, nullptr) << l->record;
    }
}

}  // namespace credential_commands
}  // namespace
}  // namespace vexamoor::command
