/*
 * Splits the path at each slash and keeps a stack of elements, where ".." pops a named element,
 * then joins the stack back with a leading slash if the input had one.
 */
#include "slashpath/slashpath.h"

#include <vector>

namespace vexamoor::slashpath {

std::string clean(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view el = p.substr(i, j - i);
        i = j + 1;
        if (el.empty() || el == ".") continue;
        if (el == "..") {
            // A ".." cancels only a named element; one above a rooted path's root is dropped, and
            // otherwise it is kept, so "a/../../b" cleans to "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(el);
            }
            continue;
        }
        parts.push_back(el);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    // An unrooted path whose elements all cancel, such as "a/..", cleans to ".".
    if (out.empty()) return ".";
    return out;
}

}  // namespace vexamoor::slashpath
