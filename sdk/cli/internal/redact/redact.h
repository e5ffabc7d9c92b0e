// Keeping secrets out of what the process shows: the credentials the process
// holds (tokens it was given, loaded, received or refreshed), gathered in one
// registry as they arrive, and the replacement of every occurrence of a
// secret by "[redacted]" in a text meant for people or machines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexamoor::redact {

inline constexpr std::string_view kMarker = "[redacted]";

// text with every occurrence of every secret replaced by one "[redacted]" per
// covered stretch; overlapping occurrences merge, so no part of a longer
// secret survives and a short secret never matches inside the replacement of
// another. Empty secrets are ignored.
std::string Replace(std::string_view text, const std::vector<std::string>& secrets);

// The same, for a text of the program's own words with values from outside
// written into it: only occurrences that reach into one of the `outside`
// stretches ([begin, end) byte offsets, in order) are replaced, so that the
// program's own words stay as they are whatever the secrets are.
std::string Replace(std::string_view text, const std::vector<std::pair<size_t, size_t>>& outside,
                    const std::vector<std::string>& secrets);

// The credentials the process holds. Filled while a command runs (possibly
// from more than one thread) and read when a failure is presented.
class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Remembers a credential; empty texts and repeats are ignored.
    void Add(std::string_view secret);
    std::vector<std::string> Values() const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> values_;
};

}  // namespace vexamoor::redact
