#include "redact/redact.h"

#include <algorithm>
#include <utility>

#include "text/text.h"

namespace vexamoor::redact {

namespace {

using Span = std::pair<size_t, size_t>;

// Each secret as it may stand in a text: as it is, and in the escaped forms
// the program writes values from outside in (what stands between the quote
// marks of text::quote, and text::escape_controls). Both escape character by
// character, so a secret inside a longer escaped value reads the same.
std::vector<std::string> forms_of(const std::vector<std::string>& secrets) {
    std::vector<std::string> forms;
    auto add = [&forms](std::string f) {
        if (!f.empty() && std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(std::move(f));
    };
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        add(secret);
        const std::string quoted = text::quote(secret);
        add(quoted.substr(1, quoted.size() - 2));
        add(text::escape_controls(secret));
    }
    return forms;
}

// The stretches of text covered by an occurrence of a form, sorted; with
// `outside`, only occurrences that share a byte with one of its stretches.
std::vector<Span> occurrences(std::string_view text, const std::vector<Span>* outside,
                              const std::vector<std::string>& forms) {
    auto reaches_outside = [&](size_t begin, size_t end) {
        if (outside == nullptr) return true;
        auto it = std::lower_bound(outside->begin(), outside->end(), begin,
                                   [](const Span& s, size_t at) { return s.second <= at; });
        return it != outside->end() && it->first < end;
    };
    std::vector<Span> spans;
    for (const auto& form : forms) {
        for (size_t pos = text.find(form); pos != std::string_view::npos; pos = text.find(form, pos + 1)) {
            if (reaches_outside(pos, pos + form.size())) spans.emplace_back(pos, pos + form.size());
        }
    }
    std::sort(spans.begin(), spans.end());
    return spans;
}

// One marker per covered stretch (overlapping occurrences merge), working on
// the original text throughout.
std::string replace_spans(std::string_view text, const std::vector<Span>& spans) {
    if (spans.empty()) return std::string(text);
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
    return replace_spans(text, occurrences(text, nullptr, forms_of(secrets)));
}

std::string Replace(std::string_view text, const std::vector<std::pair<size_t, size_t>>& outside,
                    const std::vector<std::string>& secrets) {
    if (outside.empty()) return std::string(text);
    return replace_spans(text, occurrences(text, &outside, forms_of(secrets)));
}

StreamReplacer::StreamReplacer(const std::vector<std::string>& secrets) : forms_(forms_of(secrets)) {}

std::string StreamReplacer::Push(std::string_view piece) {
    held_.append(piece);
    // Hold back the longest end that a later piece could complete into a form.
    size_t keep = held_.size();
    for (const auto& form : forms_) {
        for (size_t n = std::min(form.size() - 1, held_.size()); n > 0 && held_.size() - n < keep; --n) {
            if (std::string_view(held_).substr(held_.size() - n) == std::string_view(form).substr(0, n)) {
                keep = held_.size() - n;
                break;
            }
        }
    }
    // An occurrence across that point is held whole, to be replaced as one.
    const std::vector<Span> spans = occurrences(held_, nullptr, forms_);
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [begin, end] : spans) {
            if (begin < keep && keep < end) {
                keep = begin;
                moved = true;
            }
        }
    }
    const std::string_view shown = std::string_view(held_).substr(0, keep);
    std::string out = replace_spans(shown, occurrences(shown, nullptr, forms_));
    held_.erase(0, keep);
    return out;
}

std::string StreamReplacer::Flush() {
    std::string out = replace_spans(held_, occurrences(held_, nullptr, forms_));
    held_.clear();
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
