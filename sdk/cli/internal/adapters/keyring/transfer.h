// The encrypted transfer of a secret from the secret service: the
// "dh-ietf1024-sha256-aes128-cbc-pkcs7" session algorithm. Both sides agree a
// key over the 1024-bit MODP group of RFC 2409 (generator 2); the shared value,
// padded to the group's 128 bytes, goes through HKDF-SHA256 (no salt, no
// information) to a 16-byte AES key, and every secret then arrives as AES-128
// in CBC mode with PKCS#7 padding under a 16-byte IV of its own. Nothing here
// touches the bus: the caller carries the public values and the secret.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexamoor::keyring {

class TransferSession {
public:
    ~TransferSession();
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // A fresh private value and its public one; nothing when the random
    // source or the arithmetic fails.
    static std::unique_ptr<TransferSession> Begin();
    static constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    // This side's public value, big-endian without leading zeros (as sent
    // in OpenSession's input).
    const std::string& public_value() const { return public_; }

    // Readies the key derivation and the cipher (the library's first use of
    // them reads its configuration and loads its default provider: a few
    // milliseconds, best spent while the service computes its own side).
    // Agree and Open do it themselves when it was not done.
    void Prepare();

    // Agrees the key with the service's public value (big-endian); false for
    // a value outside 2 .. p-2 or a failed derivation.
    bool Agree(std::string_view service_public);

    // The plaintext of one transferred secret; nothing when no key was
    // agreed, the IV is not 16 bytes, or the padding does not check out.
    std::optional<std::string> Open(std::string_view iv, std::string_view ciphertext) const;

private:
    struct State;
    explicit TransferSession(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::string public_;
};

}  // namespace vexamoor::keyring
