// Rejection records: the catalogue lookup, the sanitising of every context
// value (a hostile or malformed server value is dropped, never shown), the
// code-specific rewrites and the composed message line.
#include "workspace-model/rejection/rejection.h"

#include <algorithm>
#include <memory>

#include "text/text.h"
#include "workspace-model/rejection/catalogue.h"

namespace vexamoor::rejection {
namespace {

// The code New falls back to for any code outside the catalogue. New dereferences the second
// lookup without checking it, so this code must be a row in rows().
constexpr std::string_view kFallback = "source_admission_rejected";
constexpr std::string_view kDash = " \xE2\x80\x94 ";  // an em dash between single spaces

// The rows by code, sorted once.
const std::vector<const Row*>& byCode() {
    // Built on the first call and kept for the program's life. It holds pointers into the span
    // rows() returns, not copies of the rows.
    static const std::vector<const Row*> sorted = [] {
        std::vector<const Row*> out;
        for (const Row& r : rows()) out.push_back(&r);
        // Byte order of code. The binary search in find and the ascending order Codes promises
        // both depend on it.
        std::sort(out.begin(), out.end(), [](const Row* a, const Row* b) { return a->code < b->code; });
        return out;
    }();
    return sorted;
}

const Row* find(std::string_view code) {
    const auto& rs = byCode();
    // lower_bound gives the first row whose code is not less than code, so the equality test turns
    // a near miss into nullptr. For example, "git_conflict " lands on the row after
    // "git_conflict", and "" lands on the first row; neither matches.
    auto it = std::lower_bound(rs.begin(), rs.end(), code, [](const Row* r, std::string_view c) { return r->code < c; });
    return it != rs.end() && (*it)->code == code ? *it : nullptr;
}

// s unchanged, or empty when it holds a control character, a format
// character or a line or paragraph separator. Bytes that are not UTF-8 count
// as U+FFFD, which is allowed.
std::string safeText(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto r = text::decode_rune(s, i);
        i += size_t(r.len);
        const char32_t cp = r.cp;
        // The whole string is dropped rather than stripped. This covers C0 controls (tab and line
        // feed included), DEL, C1 controls, U+2028, U+2029 and format characters such as a
        // zero-width space or a soft hyphen.
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || text::is_format(cp)) return {};
    }
    return std::string(s);
}

// A clean relative path that stays inside: what lexical cleaning would not
// change, never climbing out, without backslashes, line ends or NUL.
std::string safePath(std::string_view p) {
    // Comparing with the cleaned form rejects anything cleaning would rewrite, such as "a//b",
    // "a/" or "a/../b". "." survives because cleaning leaves it as it is.
    if (p.empty() || p.size() > 4096 || p.front() == '/' || text::clean_path(p) != p) return {};
    // Once the path equals its cleaned form, a leading ".." is the only way left to climb out.
    if (p == ".." || p.starts_with("../")) return {};
    // The explicit length of 4 keeps the NUL in the set; a plain literal would end before it.
    if (p.find_first_of(std::string_view("\\\r\n\0", 4)) != std::string_view::npos) return {};
    return safeText(p);
}

std::string safeRef(std::string_view r) {
    // The 1024-byte cap counts the prefix, and "refs/" on its own passes.
    if (r.size() > 1024 || !r.starts_with("refs/")) return {};
    return safeText(r);
}

bool asciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool asciiDigit(char ch) { return ch >= '0' && ch <= '9'; }

std::string safeToken(std::string_view s) {
    if (s.size() > 128) return {};
    for (char ch : s) {
        if (!asciiLetter(ch) && !asciiDigit(ch) && ch != '-' && ch != '_') return {};
    }
    return std::string(s);
}

// Must start with a letter or underscore, with no hyphen, so "1st" and "run-input" are dropped.
std::string safeIdentifier(std::string_view s) {
    if (s.empty() || s.size() > 128 || !(asciiLetter(s[0]) || s[0] == '_')) return {};
    for (char ch : s) {
        if (!asciiLetter(ch) && !asciiDigit(ch) && ch != '_') return {};
    }
    return std::string(s);
}

// Invalid refs are dropped, then the list is sorted and deduplicated. For example, {main, drafts,
// main, "heads/other"} under refs/heads becomes {refs/heads/drafts/workspace, refs/heads/main}.
std::vector<std::string> compact(const std::vector<std::string>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs) {
        if (auto safe = safeRef(r); !safe.empty()) out.push_back(std::move(safe));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Context sanitise(const Context& in) {
    Context out;
    out.Path = safePath(in.Path);
    // A negative line becomes 0, which means no line.
    out.Line = in.Line < 0 ? 0 : in.Line;
    out.Ref = safeRef(in.Ref);
    out.CorrelationID = safeToken(in.CorrelationID);
    out.Parameter = safeIdentifier(in.Parameter);
    out.AllowedRefs = compact(in.AllowedRefs);
    return out;
}

}  // namespace

std::vector<errs::Error> Rejection::causes() const {
    // Only a caller sets cause, so a fresh record from New has no causes.
    if (!cause) return {};
    return {cause};
}

Rejection New(std::string_view code, const Context& context) {
    const Row* row = find(code);
    if (!row) {
        row = find(kFallback);
        // Code is replaced as well, so the unknown input never reaches Code, More or Message.
        code = kFallback;
    }
    Rejection r;
    r.Kind = std::string(row->kind);
    r.Code = std::string(code);
    r.What = std::string(row->what);
    r.Fix = std::string(row->fix);
    r.More = "vexamoor explain " + r.Code;
    r.Context = sanitise(context);
    // The rewrites below read only the sanitised context, so a dropped value never triggers one.
    const rejection::Context& c = r.Context;

    if (r.Code == "function_handler_signature_unsupported" && !c.Parameter.empty()) {
        r.What = "Function input parameter has a default value";
        r.Fix = "Remove the default value from parameter " + c.Parameter + ".";
    }
    if (r.Code == "git_ref_not_allowed" && !c.AllowedRefs.empty()) {
        // The refs are joined in the sorted order compact produced.
        r.What += "; allowed targets: " + text::join(c.AllowedRefs, ", ");
        const bool drafts =
            std::find(c.AllowedRefs.begin(), c.AllowedRefs.end(), "refs/heads/drafts/workspace") != c.AllowedRefs.end();
        r.Fix = drafts ? "Save this revision with git push origin HEAD:drafts/workspace."
                       : "Push to an allowed target using its exact ref name.";
    }
    if ((r.Code == "git_conflict" || r.Code == "git_non_fast_forward") && !c.Ref.empty()) {
        // shell_quote keeps the ref one shell word: refs/heads/it's becomes 'refs/heads/it'\''s'.
        r.Fix = "Run git fetch origin " + text::shell_quote(c.Ref) + ", integrate FETCH_HEAD, then retry the push.";
    }

    // The location is the ref, then the path with ":line" when the line is positive. A line with
    // no path is never shown.
    std::string where = c.Ref;
    if (!c.Path.empty()) {
        if (!where.empty()) where += ' ';
        where += c.Path;
        if (c.Line > 0) where += ":" + std::to_string(c.Line);
    }
    if (where.empty()) where = "Workspace";

    std::string msg = "rejected: " + r.What;
    msg.append(kDash).append("where: ").append(where);
    msg.append(kDash).append("fix: ").append(r.Fix);
    msg.append(kDash).append("more: ").append(r.More);
    // The correlation segment appears only when an ID survived. The code tag follows a space, not
    // a dash.
    if (!c.CorrelationID.empty()) msg.append(kDash).append("correlation: ").append(c.CorrelationID);
    msg += " [code=" + r.Code + "]";
    r.Message = std::move(msg);
    return r;
}

std::vector<std::string> Codes() {
    std::vector<std::string> out;
    for (const Row* r : byCode()) out.emplace_back(r->code);
    return out;
}

std::optional<Rejection> Explain(std::string_view code) {
    // The exact lookup comes first, so New's fallback never applies here.
    if (!find(code)) return std::nullopt;
    return New(code);
}

// Shares a const copy of the record as the error value.
errs::Error AsError(Rejection r) { return std::make_shared<const Rejection>(std::move(r)); }

}  // namespace vexamoor::rejection
