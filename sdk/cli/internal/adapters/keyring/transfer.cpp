/*
 * Carries out this side of a Diffie-Hellman agreement and then decrypts secrets with the key
 * derived from it. Begin draws the private exponent from getrandom, brings it into 2 .. p-2 and
 * keeps 2^x mod p as the public value. The private numbers, the key and the fetched algorithms
 * live in State, whose destructor wipes the key. Agree must succeed before Open returns anything:
 * it checks the peer value, raises it to the private exponent, runs the padded result through HKDF
 * into the key and sets agreed only on success. Prepare fetches the algorithms once and Agree
 * calls it itself.
 */
#include "adapters/keyring/transfer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace vexamoor::keyring {
namespace {

// Agree pads the shared value to exactly this width and refuses any peer value longer than it.
constexpr size_t kGroupBytes = 128;  // the 1024-bit group
constexpr size_t kKeyBytes = 16;     // AES-128
constexpr size_t kBlockBytes = 16;

// Wipes the number's digits before freeing it, so private values are not left behind in freed
// memory.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Writes big-endian bytes without leading zeros, so the result can be shorter than kGroupBytes
// when the top byte is zero; Begin uses it for the public value.
std::string to_bytes(const BIGNUM* b) {
    std::string out(size_t(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// `n` bytes from the kernel's random source. The private value is drawn here
// rather than from the library's generator, whose first use (seeding, loading
// its configuration) costs a helper more than the whole agreement.
bool random_bytes(unsigned char* out, size_t n) {
    // getrandom may return fewer bytes than asked, hence the loop; an interrupted call is retried,
    // while an error or a zero-byte read gives up.
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= size_t(got);
    }
    return true;
}

// HKDF-SHA256 of `ikm` without salt or information, `n` bytes.
bool hkdf_sha256(EVP_KDF* kdf, std::string_view ikm, unsigned char* out, size_t n) {
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    if (!kctx) return false;
    // The digest name sits in a writable array because OSSL_PARAM_construct_utf8_string takes a
    // non-const pointer; its size argument of 0 makes the library measure the string.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
        OSSL_PARAM_construct_end(),
    };
    // The context is freed whatever the outcome, and only a return of 1 counts as success.
    const bool ok = EVP_KDF_derive(kctx, out, n, params) == 1;
    EVP_KDF_CTX_free(kctx);
    return ok;
}

}  // namespace

// Begin fills prime and secret, Agree fills key and agreed, and Prepare fills kdf and cipher,
// which stay null until then.
struct TransferSession::State {
    Bn prime, secret;
    std::array<unsigned char, kKeyBytes> key{};
    bool agreed = false;
    EVP_KDF* kdf = nullptr;
    EVP_CIPHER* cipher = nullptr;
    ~State() {
        OPENSSL_cleanse(key.data(), key.size());
        EVP_KDF_free(kdf);
        EVP_CIPHER_free(cipher);
    }
};

TransferSession::TransferSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
TransferSession::~TransferSession() = default;

std::unique_ptr<TransferSession> TransferSession::Begin() {
    auto st = std::make_unique<State>();
    std::unique_ptr<BN_CTX, CtxFree> bctx(BN_CTX_secure_new());
    st->prime.reset(BN_get_rfc2409_prime_1024(nullptr));
    st->secret.reset(BN_secure_new());
    Bn two(BN_new()), pub(BN_new()), range(BN_new()), drawn(BN_secure_new());
    if (!bctx || !st->prime || !st->secret || !two || !pub || !range || !drawn || !BN_set_word(two.get(), 2)) {
        return nullptr;
    }
    // The private value: in 2 .. p-2, reduced from 64 bits more than the
    // group's size, so that no value is noticeably likelier than another.
    std::array<unsigned char, kGroupBytes + 8> raw{};
    const bool drew = random_bytes(raw.data(), raw.size()) &&
                      BN_bin2bn(raw.data(), int(raw.size()), drawn.get()) != nullptr;
    // The raw bytes are wiped whether or not the draw succeeded.
    OPENSSL_cleanse(raw.data(), raw.size());
    // range becomes p-2 and then p-3, so drawn mod (p-3) lies in 0 .. p-4 and adding 2 moves it to
    // 2 .. p-2.
    if (!drew || !BN_sub(range.get(), st->prime.get(), two.get()) || !BN_sub_word(range.get(), 1) ||
        !BN_mod(st->secret.get(), drawn.get(), range.get(), bctx.get()) || !BN_add_word(st->secret.get(), 2)) {
        return nullptr;
    }
    // The exponent is marked for constant-time handling before BN_mod_exp uses it.
    BN_set_flags(st->secret.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp(pub.get(), two.get(), st->secret.get(), st->prime.get(), bctx.get())) return nullptr;
    std::unique_ptr<TransferSession> s(new TransferSession(std::move(st)));
    // public_ is set after construction because the constructor takes only the state.
    s->public_ = to_bytes(pub.get());
    return s;
}

void TransferSession::Prepare() {
    State& st = *state_;
    // Each fetch runs only while its pointer is null, so a failed fetch is tried again on the next
    // call; meanwhile Agree and Open fail on the null.
    if (!st.kdf) st.kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!st.cipher) st.cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
}

bool TransferSession::Agree(std::string_view service_public) {
    Prepare();
    State& st = *state_;
    // Cleared first, so a failed second agreement also stops Open from using a key from an earlier
    // one.
    st.agreed = false;
    // Any value longer than 128 bytes exceeds the prime, and an empty value would read as zero.
    if (service_public.empty() || service_public.size() > kGroupBytes) return false;
    std::unique_ptr<BN_CTX, CtxFree> bctx(BN_CTX_secure_new());
    Bn peer(BN_bin2bn(reinterpret_cast<const unsigned char*>(service_public.data()), int(service_public.size()),
                      nullptr));
    Bn limit(BN_dup(st.prime.get())), shared(BN_secure_new());
    // limit is p-1, the upper bound the check below refuses.
    if (!bctx || !peer || !limit || !shared || !BN_sub_word(limit.get(), 1)) return false;
    // 1, p-1 and anything outside the group would give a key an observer knows.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), limit.get()) >= 0) return false;
    if (!BN_mod_exp(shared.get(), peer.get(), st.secret.get(), st.prime.get(), bctx.get())) return false;
    // The shared value keeps its leading zeros: always the group's size.
    std::array<unsigned char, kGroupBytes> ikm{};
    // BN_bn2binpad returns the width it wrote, or -1 when the value does not fit, so equality with
    // 128 confirms the full padded form.
    const bool ok = BN_bn2binpad(shared.get(), ikm.data(), int(ikm.size())) == int(ikm.size()) &&
                    st.kdf != nullptr &&
                    hkdf_sha256(st.kdf, std::string_view(reinterpret_cast<const char*>(ikm.data()), ikm.size()),
                                st.key.data(), st.key.size());
    OPENSSL_cleanse(ikm.data(), ikm.size());
    st.agreed = ok;
    return ok;
}

std::optional<std::string> TransferSession::Open(std::string_view iv, std::string_view ciphertext) const {
    const State& st = *state_;
    // Padded CBC ciphertext is always made of whole blocks, at least one of them.
    if (!st.agreed || !st.cipher || iv.size() != kBlockBytes || ciphertext.empty() || ciphertext.size() % kBlockBytes != 0) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!cctx) return std::nullopt;
    // The output gets one block of extra room because the update step may write up to a block more
    // than its input.
    std::string out(ciphertext.size() + kBlockBytes, '\0');
    int n = 0, tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // EVP_DecryptFinal_ex checks and strips the PKCS#7 padding; a wrong key or damaged data
    // usually fails here.
    const bool ok =
        EVP_DecryptInit_ex(cctx.get(), st.cipher, nullptr, st.key.data(),
                           reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
        EVP_DecryptUpdate(cctx.get(), o, &n, reinterpret_cast<const unsigned char*>(ciphertext.data()),
                          int(ciphertext.size())) == 1 &&
        EVP_DecryptFinal_ex(cctx.get(), o + n, &tail) == 1;
    if (!ok) {
        // The partly decrypted bytes are wiped before the buffer is dropped.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    // The plaintext moves out; the rest of the buffer is wiped first.
    OPENSSL_cleanse(out.data() + n + tail, out.size() - size_t(n + tail));
    out.resize(size_t(n + tail));
    return out;
}

}  // namespace vexamoor::keyring
