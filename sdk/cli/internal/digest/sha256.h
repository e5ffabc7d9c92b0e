// The one SHA-256 of the program: streamed digests of file contents and the
// like, with the lower-case hexadecimal form every digest text uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexamoor::digest {

class Sha256 {
public:
    Sha256();
    void update(std::string_view data);
    std::array<uint8_t, 32> finish();
    // finish() as 64 lower-case hexadecimal digits.
    std::string finish_hex();
    // The digest of data in 64 lower-case hexadecimal digits.
    static std::string hex(std::string_view data);
    static std::string to_hex(const uint8_t* bytes, size_t n);

private:
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

// The block function: portable, and with the x86 SHA instructions where the
// processor has them (chosen once, at first use). Exposed for the test that
// holds the two to the same results.
namespace detail {
void compress_portable(uint32_t state[8], const uint8_t* blocks, size_t count);
bool accelerated_available();
void compress_accelerated(uint32_t state[8], const uint8_t* blocks, size_t count);
}  // namespace detail

}  // namespace vexamoor::digest
