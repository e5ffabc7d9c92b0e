#include "redact/redact.h"

#include <algorithm>
#include <utility>

namespace vexamoor::redact {

namespace {

std::string replace_in(std::string_view text, const std::vector<std::pair<size_t, size_t>>* outside,
                       const std::vector<std::string>& secrets) {
    // An occurrence counts when it shares a byte with an outside stretch.
    auto reaches_outside = [&](size_t begin, size_t end) {
        if (outside == nullptr) return true;
        auto it = std::lower_bound(outside->begin(), outside->end(), begin,
                                   [](const std::pair<size_t, size_t>& s, size_t at) { return s.second <= at; });
        return it != outside->end() && it->first < end;
    };
    // Mark every byte covered by any such occurrence of any secret, then
    // write one marker per covered stretch, working on the original text
    // throughout.
    std::vector<std::pair<size_t, size_t>> spans;
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (size_t pos = text.find(secret); pos != std::string_view::npos; pos = text.find(secret, pos + 1)) {
            if (reaches_outside(pos, pos + secret.size())) spans.emplace_back(pos, pos + secret.size());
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

}  // namespace

std::string Replace(std::string_view text, const std::vector<std::string>& secrets) {
    return replace_in(text, nullptr, secrets);
}

std::string Replace(std::string_view text, const std::vector<std::pair<size_t, size_t>>& outside,
                    const std::vector<std::string>& secrets) {
    if (outside.empty()) return std::string(text);
    return replace_in(text, &outside, secrets);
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
