/*
 * Checks header names and values before sending and compares names case-insensitively. Headers
 * keeps its fields in insertion order in a vector, and each lookup scans the whole vector. A
 * private error type marks requests that could not be built.
 */
#include "ports/http.h"

#include <algorithm>

namespace vexamoor::ports {

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Letters are folded by OR-ing in 0x20, so 'Q' (0x51) becomes 'q' (0x71); bytes of 0x80
        // and above never fall in a to z.
        const bool tchar = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                           (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos);
        if (!tchar) return false;
    }
    return true;
}

bool valid_header_value(std::string_view value) {
    // The explicit length 3 keeps the NUL in the set; without it the literal would end before the
    // NUL.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Only ASCII A to Z are folded; other bytes, including those of 0x80 and above, must match
// exactly.
bool header_name_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The new field goes to the end of the order, not to the place of the one it replaces.
void Headers::set(const std::string& name, std::string value) {
    del(name);
    add(name, std::move(value));
}

void Headers::del(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const auto& f) { return header_name_equal(f.first, name); }),
                  fields_.end());
}

// An absent field and a field with an empty value both return "", so has tells them apart.
std::string Headers::get(std::string_view name) const {
    for (const auto& f : fields_) {
        if (header_name_equal(f.first, name)) return f.second;
    }
    return {};
}

std::vector<std::string> Headers::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : fields_) {
        if (header_name_equal(f.first, name)) out.push_back(f.second);
    }
    return out;
}

bool Headers::has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return header_name_equal(f.first, name); });
}

}  // namespace vexamoor::ports

namespace vexamoor::ports {

namespace {

// Its text is the cause's own, and causes lists that cause so it stays reachable.
class requestBuildError final : public errs::ErrorBase {
public:
    explicit requestBuildError(errs::Error cause) : cause_(std::move(cause)) {}
    std::string message() const override { return errs::text(cause_); }
    std::vector<errs::Error> causes() const override { return {cause_}; }

private:
    errs::Error cause_;
};

}  // namespace

errs::Error NewRequestBuildError(errs::Error cause) { return std::make_shared<requestBuildError>(std::move(cause)); }

// Detected by type rather than by text, because the text is the cause's.
bool IsRequestBuildError(const errs::Error& err) { return errs::as<requestBuildError>(err) != nullptr; }

}  // namespace vexamoor::ports
