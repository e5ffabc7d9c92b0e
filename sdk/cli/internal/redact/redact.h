// Keeping secrets out of what the process shows: the credentials the process
// holds (tokens it was given, loaded, received or refreshed), gathered in one
// registry as they arrive, and the replacement of every occurrence of a
// secret by "[redacted]" in a text meant for people or machines, also where
// the program wrote the secret escaped or arriving in pieces.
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
// another. A secret is found as it is and in the escaped forms the program
// writes outside values in (inside the double quotes of a message, or with
// its controls made visible as in a table). Empty secrets are ignored.
std::string Replace(std::string_view text, const std::vector<std::string>& secrets);

// The same, for a text of the program's own words with values from outside
// written into it: only occurrences that reach into one of the `outside`
// stretches ([begin, end) byte offsets, in order) are replaced, so that the
// program's own words stay as they are whatever the secrets are.
std::string Replace(std::string_view text, const std::vector<std::pair<size_t, size_t>>& outside,
                    const std::vector<std::string>& secrets);

// Replace for a text that arrives in pieces (a reply streamed in deltas): a
// secret split over several pieces is still replaced whole. The end of the
// text so far that could begin a secret is held back until a later piece
// shows whether it does, or until Flush.
class StreamReplacer {
public:
    explicit StreamReplacer(const std::vector<std::string>& secrets);
    // What of the text so far may be shown now, redacted; possibly empty.
    std::string Push(std::string_view piece);
    // The text held back, redacted; the stream starts over.
    std::string Flush();

private:
    std::vector<std::string> forms_;
    std::string held_;
};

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
