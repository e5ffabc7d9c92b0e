// SHA-256 (FIPS 180-4).
#include "digest/sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vexamoor::digest {

namespace {

// One entry per round i, added together with message word w[i]; the accelerated path reads four at
// a time from kK[4 * g].
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie in 1..31, since n = 0 would shift by 32; every call here uses 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// The hash starts from this fixed state, and each compressed block is added into it.
Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

namespace detail {

// Folds count consecutive 64-byte blocks into state; a count of 0 leaves state unchanged.
void compress_portable(uint32_t state[8], const uint8_t* p, size_t count) {
    for (; count > 0; --count, p += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            // Reads the bytes big-endian: 01 02 03 04 becomes 0x01020304.
            w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
                   p[4 * i + 3];
        }
        // Extends the 16 block words to 64, each built from four earlier words.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
                 h = state[7];
        // Unsigned arithmetic wraps modulo 2^32, which is what the rounds rely on.
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adds the working values back into the state rather than replacing it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)

// Requires SSSE3 and SSE4.1 from leaf 1 plus one more bit of leaf 7; if either query fails, the
// answer is false and the portable path is used.
bool accelerated_available() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// The state is kept as the instructions want it: ABEF and CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_accelerated(uint32_t state[8], const uint8_t* p,
                                                                       size_t count) {
    // Reverses the bytes in each 32-bit lane, so the loaded words are big-endian as in the
    // portable loop.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);
    s1 = _mm_blend_epi16(s1, tmp, 0xF0);
    for (; count > 0; --count, p += 64) {
        const __m128i abef = s0, cdgh = s1;
        __m128i w[4];
        // Sixteen groups of four rounds. The first four groups load the block, and later groups
        // derive their words from the last four vectors, kept in a ring indexed by g % 4.
        for (int g = 0; g < 16; ++g) {
            __m128i m;
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), swap);
            } else {
                m = _mm_sha256msg1_epu32(w[g % 4], w[(g + 1) % 4]);
                m = _mm_add_epi32(m, _mm_alignr_epi8(w[(g + 3) % 4], w[(g + 2) % 4], 4));
                m = _mm_sha256msg2_epu32(m, w[(g + 3) % 4]);
            }
            w[g % 4] = m;
            __m128i k = _mm_add_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kK[4 * g])));
            s1 = _mm_sha256rnds2_epu32(s1, s0, k);
            // Each rnds2 call runs two rounds; the second call takes k's upper two words for the
            // next pair.
            s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(k, 0x0E));
        }
        s0 = _mm_add_epi32(s0, abef);
        s1 = _mm_add_epi32(s1, cdgh);
    }
    // Undoes the ABEF/CDGH arrangement so the state is stored back in A..H order.
    tmp = _mm_shuffle_epi32(s0, 0x1B);
    s1 = _mm_shuffle_epi32(s1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(tmp, s1, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(s1, tmp, 8));
}

#else

bool accelerated_available() { return false; }
// Builds for other targets always take the portable path, since accelerated_available() is false.
void compress_accelerated(uint32_t state[8], const uint8_t* p, size_t count) { compress_portable(state, p, count); }

#endif

}  // namespace detail

namespace {

void compress(uint32_t state[8], const uint8_t* p, size_t count) {
    // The choice is made once, on the first call, and every later call uses the same function.
    static const auto chosen = detail::accelerated_available() ? detail::compress_accelerated
                                                                 : detail::compress_portable;
    chosen(state, p, count);
}

}  // namespace

// Tops up a partly filled buffer first, then compresses whole blocks straight from the input, then
// keeps the tail. Example: used_ 10 and 100 new bytes: 54 bytes fill and compress the buffer, then
// the remaining 46 are kept with used_ = 46.
void Sha256::update(std::string_view data) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    total_ += n;
    if (used_ > 0) {
        const size_t take = std::min(n, sizeof buf_ - used_);
        std::memcpy(buf_ + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
        // The input did not complete the buffer, so its bytes wait for the next update.
        if (used_ < sizeof buf_) return;
        compress(h_, buf_, 1);
        used_ = 0;
    }
    if (n >= 64) {
        compress(h_, p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    std::memcpy(buf_, p, n);
    used_ = n;
}

std::array<uint8_t, 32> Sha256::finish() {
    // Taken before padding, because the padding updates below also raise total_.
    const uint64_t bits = total_ * 8;
    const uint8_t pad = 0x80;
    update(std::string_view(reinterpret_cast<const char*>(&pad), 1));
    const uint8_t zero = 0;
    while (used_ != 56) update(std::string_view(reinterpret_cast<const char*>(&zero), 1));
    uint8_t len[8];
    // Writes the bit length big-endian.
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
    // This brings used_ to 64, so the last block is compressed and h_ is final.
    update(std::string_view(reinterpret_cast<const char*>(len), 8));
    std::array<uint8_t, 32> out{};
    // Each state word is emitted big-endian.
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(h_[i] >> 24);
        out[4 * i + 1] = uint8_t(h_[i] >> 16);
        out[4 * i + 2] = uint8_t(h_[i] >> 8);
        out[4 * i + 3] = uint8_t(h_[i]);
    }
    return out;
}

// Two lowercase digits per byte, high nibble first: 0xa5 becomes "a5".
std::string Sha256::to_hex(const uint8_t* bytes, size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return out;
}

std::string Sha256::finish_hex() {
    const auto d = finish();
    return to_hex(d.data(), d.size());
}

// One-shot hash of data on a fresh object.
std::string Sha256::hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.finish_hex();
}

}  // namespace vexamoor::digest
