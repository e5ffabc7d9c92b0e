// The transfer session's refusals: public values that would give a key an
// observer knows, and secrets that cannot be the service's (its agreement
// and decryption against a real secret service are tested with the helper's
// read in secret_service_test.cpp).
#include "adapters/keyring/transfer.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <string>

namespace vexamoor::keyring {
namespace {

// The group's prime plus `delta`, big-endian.
std::string prime_plus(long delta) {
    BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
    if (delta < 0) BN_sub_word(p, static_cast<BN_ULONG>(-delta));
    if (delta > 0) BN_add_word(p, static_cast<BN_ULONG>(delta));
    std::string out(size_t(BN_num_bytes(p)), '\0');
    BN_bn2bin(p, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(p);
    return out;
}

TEST(TransferSession, TwoSidesAgreeAndPublicValuesAreFresh) {
    auto a = TransferSession::Begin();
    auto b = TransferSession::Begin();
    ASSERT_TRUE(a && b);
    EXPECT_LE(a->public_value().size(), 128u);
    EXPECT_GT(a->public_value().size(), 1u);
    EXPECT_NE(a->public_value(), b->public_value());
    EXPECT_TRUE(a->Agree(b->public_value()));
    EXPECT_TRUE(b->Agree(a->public_value()));
}

TEST(TransferSession, RefusesPublicValuesOutsideTheGroup) {
    struct Case {
        const char* name;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"zero", std::string(1, '\0')},
        {"one", std::string(1, '\1')},
        {"one with leading zeros", std::string(127, '\0') + '\1'},
        {"p-1", prime_plus(-1)},
        {"p", prime_plus(0)},
        {"p+1", prime_plus(1)},
        {"longer than the group", std::string(129, '\x7f')},
    };
    for (const auto& tc : cases) {
        auto s = TransferSession::Begin();
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->Agree(tc.value)) << tc.name;
        // Nothing agreed: nothing opens.
        EXPECT_FALSE(s->Open(std::string(16, '\0'), std::string(16, '\0'))) << tc.name;
    }
    auto s = TransferSession::Begin();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Agree(prime_plus(-2))) << "p-2 is in the group";
}

TEST(TransferSession, OpensNothingThatCannotBeAnEncryptedSecret) {
    auto a = TransferSession::Begin();
    auto b = TransferSession::Begin();
    ASSERT_TRUE(a && b && a->Agree(b->public_value()));
    struct Case {
        const char* name;
        std::string iv, ciphertext;
    } cases[] = {
        {"short IV", std::string(15, '\0'), std::string(16, '\0')},
        {"long IV", std::string(17, '\0'), std::string(16, '\0')},
        {"no ciphertext", std::string(16, '\0'), ""},
        {"partial block", std::string(16, '\0'), std::string(17, '\0')},
    };
    for (const auto& tc : cases) EXPECT_FALSE(a->Open(tc.iv, tc.ciphertext)) << tc.name;
}

}  // namespace
}  // namespace vexamoor::keyring
