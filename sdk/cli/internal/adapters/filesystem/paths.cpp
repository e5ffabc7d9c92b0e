// Lexical path helpers of the file adapter.
#include "adapters/filesystem/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "errs/syserr.h"
#include "text/text.h"

namespace vexamoor::filesystem::paths {

std::string clean(std::string_view p) { return text::clean_path(p); }

// An empty a yields b cleaned, and two empty parts yield "" rather than the "." that clean("")
// gives. Otherwise the join is cleaned as a whole, so join("x/", "../y") becomes "x//../y" and
// then "y".
std::string join(std::string_view a, std::string_view b) {
    if (a.empty()) return b.empty() ? std::string() : clean(b);
    if (b.empty()) return clean(a);
    std::string s(a);
    s += '/';
    s += b;
    return clean(s);
}

// The slash is kept in the substring, so "/a" gives "/" and not "", while "a/b" gives "a/", which
// cleaning turns into "a".
std::string dir(std::string_view p) {
    const size_t i = p.rfind('/');
    if (i == std::string_view::npos) return ".";
    return clean(p.substr(0, i + 1));
}

// Trailing slashes are stripped down to one character, so "a/b/" gives "b" and "///" shrinks to
// "/" and returns "/".
std::string base(std::string_view p) {
    if (p.empty()) return ".";
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return "/";
    const size_t i = p.rfind('/');
    if (i != std::string_view::npos) p = p.substr(i + 1);
    return std::string(p);
}

bool is_abs(std::string_view p) { return !p.empty() && p[0] == '/'; }

// Both paths are cleaned first, so "a/./b" and "a/b" compare equal and give ".". A base of "." is
// emptied so that every element of targ counts as unmatched.
errs::Result<std::string> rel(std::string_view basepath, std::string_view targpath) {
    std::string b = clean(basepath);
    const std::string t = clean(targpath);
    if (t == b) return std::string(".");
    if (b == ".") b.clear();
    const bool bslash = !b.empty() && b[0] == '/';
    const bool tslash = !t.empty() && t[0] == '/';
    if (bslash != tslash) {
        return errs::make("Rel: can't make " + errs::outside(std::string(targpath)) + " relative to " +
                          errs::outside(std::string(basepath)));
    }
    // The loop compares base and targ element by element, and b0/t0 end at the start of the first
    // element that differs. The earlier t == b return ensures that a mismatch is reached, even if
    // it is only an empty element against a non-empty one.
    const size_t bl = b.size(), tl = t.size();
    size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    for (;;) {
        while (bi < bl && b[bi] != '/') ++bi;
        while (ti < tl && t[ti] != '/') ++ti;
        if (std::string_view(t).substr(t0, ti - t0) != std::string_view(b).substr(b0, bi - b0)) break;
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    // A remaining base element of ".." cannot be undone lexically. For example, base "../a"
    // against targ "b" fails here.
    if (std::string_view(b).substr(b0, bi - b0) == "..") {
        return errs::make("Rel: can't make " + errs::outside(std::string(targpath)) + " relative to " +
                          errs::outside(std::string(basepath)));
    }
    // Each slash left in base adds one more "..". For rel("a/x/y", "a/z"), the rest "x/y" has one
    // slash, which gives "../.." and then "../../z".
    if (b0 != bl) {
        size_t seps = 0;
        for (size_t k = b0; k < bl; ++k) seps += b[k] == '/';
        std::string out = "..";
        for (size_t k = 0; k < seps; ++k) out += "/..";
        if (t0 != tl) {
            out += '/';
            out += t.substr(t0);
        }
        return out;
    }
    // Base was fully consumed, so the rest of targ is the answer. For example, rel("a", "a/b")
    // gives "b".
    return t.substr(t0);
}

errs::Result<std::string> abs(std::string_view p) {
    if (is_abs(p)) return clean(p);
    // getcwd fails with ERANGE when the buffer is too small. The buffer starts at 4096 bytes and
    // doubles until the path fits, and any other errno is reported.
    std::string buf(4096, '\0');
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return errs::path_error("getwd", ".", errno);
        buf.resize(buf.size() * 2);
    }
    // getcwd writes a NUL-terminated string, so the buffer is cut at the first NUL before joining.
    buf.resize(buf.find('\0'));
    return join(buf, p);
}

}  // namespace vexamoor::filesystem::paths
