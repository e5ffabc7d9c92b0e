// Known SHA-256 digests, whole and streamed in uneven pieces.
#include "digest/sha256.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vexamoor::digest {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Fed in uneven pieces, a million "a" gives the standard digest.
    Sha256 h;
    const std::string chunk(997, 'a');
    size_t left = 1000000;
    while (left) {
        const size_t n = std::min(left, chunk.size());
        h.update(std::string_view(chunk).substr(0, n));
        left -= n;
    }
    const auto d = h.finish();
    EXPECT_EQ(Sha256::to_hex(d.data(), d.size()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The SHA instructions, where this processor has them, give the portable
// block function's state over runs of blocks of every length up to 40.
TEST(Sha256, AcceleratedBlocksMatchPortable) {
    if (!detail::accelerated_available()) GTEST_SKIP() << "no SHA instructions on this processor";
    std::string data(64 * 40, '\0');
    uint32_t x = 2463534242u;
    for (char& ch : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = char(x);
    }
    for (size_t count = 1; count <= 40; ++count) {
        uint32_t a[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, uint32_t(count)};
        uint32_t b[8];
        std::copy(a, a + 8, b);
        const auto* p = reinterpret_cast<const uint8_t*>(data.data());
        detail::compress_portable(a, p, count);
        detail::compress_accelerated(b, p, count);
        EXPECT_TRUE(std::equal(a, a + 8, b)) << count << " blocks";
    }
}

}  // namespace
}  // namespace vexamoor::digest
