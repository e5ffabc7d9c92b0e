// UUIDs: parsing in the accepted spellings (canonical 36 characters, 32 hex
// digits, braced, "urn:uuid:" prefixed; any letter case) and the canonical
// 36-character lower-case form; random version 4 generation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::uuid {

struct UUID {
    std::array<uint8_t, 16> bytes{};
    std::string str() const;  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case
    friend bool operator==(const UUID&, const UUID&) = default;
};

errs::Result<UUID> parse(std::string_view s);

// Whether s is already the canonical 36-character form (lower or upper case hex).
bool is_canonical(std::string_view s);

// size bytes from the kernel's cryptographic random source.
void random_bytes(uint8_t* out, size_t size);

// A random (version 4) UUID from the kernel's random source.
UUID random();
std::string random_string();

}  // namespace vexamoor::uuid
