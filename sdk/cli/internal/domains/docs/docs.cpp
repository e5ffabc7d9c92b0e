/*
 * Serves Markdown topics from a read-only embedded tree by listing the entries directly under
 * "content" and matching names without regard to case. Topics keeps only non-directory entries
 * ending in ".md", strips that extension and sorts the result. Read lists the same directory and
 * takes the first non-directory entry whose name, minus any ".md", equals the topic under
 * equal_fold. It then reads that entry's whole text. Both methods read the index on each call, and
 * neither keeps state between calls.
 */
#include "domains/docs/docs.h"

#include <algorithm>

#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::docs {

namespace {

// Topics live only directly under this directory. Nested directories are never searched.
constexpr std::string_view kDir = "content";
constexpr std::string_view kExt = ".md";

// Used by Read to strip the extension only when present, so an entry without one is compared
// whole.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The canonical form of a code point under the folding that equal_fold uses.
char32_t fold(char32_t c) {
    // Only ASCII uppercase is lowered; other letters such as É stay as they are, so "é" and "É"
    // compare unequal.
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    if (c == 0x017F) return 's';
    if (c == 0x212A) return 'k';
    return c;
}

}  // namespace

// Walks both strings one decoded code point at a time, so a two-byte long s can match a one-byte s
// and the byte lengths may differ. It returns true only if both strings are used up together:
// "abc" against "abcd" stops with j at 3 of 4 and gives false.
bool equal_fold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ra = text::decode_rune(a, i);
        const auto rb = text::decode_rune(b, j);
        if (fold(ra.cp) != fold(rb.cp)) return false;
        i += ra.len;
        j += rb.len;
    }
    return i == a.size() && j == b.size();
}

// Byte order puts uppercase names first, so "SKILL" sorts before "agents".
errs::Result<std::vector<std::string>> Service::Topics() const {
    auto entries = tree_->ReadDir(kDir);
    if (!entries.ok()) return errs::wrap_prefix("read embedded documentation index", entries.error());
    std::vector<std::string> names;
    for (const auto& e : *entries) {
        if (e.is_dir) continue;
        const auto dot = e.name.rfind('.');
        // A name without a dot, such as "README", is not a topic here, although Read can still
        // find it.
        if (dot == std::string::npos || std::string_view(e.name).substr(dot) != kExt) continue;
        names.push_back(e.name.substr(0, e.name.size() - kExt.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

errs::Result<std::optional<std::string>> Service::Read(std::string_view topic) const {
    // Empty names and any path separator are refused before the index is read, so "../x" or "a\\b"
    // can never reach ReadFile and give nullopt rather than an error.
    if (topic.empty() || topic.find_first_of("/\\") != std::string_view::npos) {
        return std::optional<std::string>();
    }
    auto entries = tree_->ReadDir(kDir);
    if (!entries.ok()) return errs::wrap_prefix("read embedded documentation index", entries.error());
    const embedfs::DirEntry* match = nullptr;
    for (const auto& e : *entries) {
        if (e.is_dir) continue;
        std::string_view name = e.name;
        // Entries without ".md" are compared by their full name, which is why "readme" finds
        // "README".
        if (ends_with(name, kExt)) name.remove_suffix(kExt.size());
        // The loop stops at the first match in directory order, so of "Dup.md" and "dup.md" the
        // earlier entry wins.
        if (equal_fold(name, topic)) {
            match = &e;
            break;
        }
    }
    if (!match) return std::optional<std::string>();
    auto data = tree_->ReadFile(std::string(kDir) + "/" + match->name);
    if (!data.ok()) {
        // A listed entry that then cannot be opened counts as an absent topic. Any other read
        // error is returned, prefixed with the quoted topic.
        if (errs::is_not_exist(data.error())) return std::optional<std::string>();
        return errs::wrap_prefix("read embedded topic " + errs::outside(text::quote(topic)), data.error());
    }
    return std::optional<std::string>(std::string(*data));
}

}  // namespace vexamoor::docs
