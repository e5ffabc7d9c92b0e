#include "redact/redact.h"

#include <algorithm>
#include <utility>

namespace vexamoor::redact {

std::string Replace(std::string_view text, const std::vector<std::string>& secrets) {
    // Mark every byte covered by any occurrence of any secret, then write one
    // marker per covered stretch, working on the original text throughout.
    std::vector<std::pair<size_t, size_t>> spans;
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (size_t pos = text.find(secret); pos != std::string_view::npos; pos = text.find(secret, pos + 1)) {
            spans.emplace_back(pos, pos + secret.size());
        }
    }
    if (spans.empty()) return std::string(text);
    std::sort(spans.begin(), spans.end());
    std::string out;
    size_t at = 0;
    for (size_t i = 0; i < spans.size();) {
        const size_t begin = spans[i].first;
        size_t end = spans[i].second;
        for (++i; i < spans.size() && spans[i].first < end; ++i) end = std::max(end, spans[i].second);
        out.append(text.substr(at, begin - at));
        out += kMarker;
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

void Registry::Add(std::string_view secret) {
    if (secret.empty()) return;
    std::lock_guard lk(mu_);
    if (std::find(values_.begin(), values_.end(), secret) != values_.end()) return;
    values_.emplace_back(secret);
}

std::vector<std::string> Registry::Values() const {
    std::lock_guard lk(mu_);
    return values_;
}

}  // namespace vexamoor::redact
