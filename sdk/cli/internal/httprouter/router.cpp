/*
 * Handle parses a pattern into an optional method and a list of literal, wildcard and rest
 * segments, refuses malformed patterns and those of the same method and shape as one already held,
 * and appends the route to routes_. Serve first redirects to the cleaned path (except for
 * CONNECT), splits and decodes the request path, then scans every route. Matching routes whose
 * method serves the request compete by path specificity (compare_paths) and then by method rank,
 * and the earlier route keeps a full tie. Matching routes of other methods feed the Allow list.
 * Without a winner the answer is 405, a redirect to the path with a slash added, or 404.
 */
#include "httprouter/router.h"

#include <algorithm>

#include "urlx/url.h"

namespace vexamoor::httprouter {

namespace {

// Ranks of segment kinds: a literal is more specific than a wildcard, which
// is more specific than the rest of the path.
enum class Kind { Rest = 1, Wild = 2, Literal = 3 };

// A Rest with empty text comes from a trailing "/"; a Literal with empty text comes from "{$}" and
// matches only the empty final segment, so "GET /exact/{$}" serves "/exact/" but not "/exact/x".
struct Segment {
    Kind kind;
    std::string text;  // the literal, or the wildcard's name ("" for a trailing "/")
};

// Only capitals A to Z, so "get" is refused.
bool valid_method(std::string_view m) {
    if (m.empty()) return false;
    return std::all_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Letters and "_" anywhere, digits only after the first character, so "1id" is refused.
bool valid_name(std::string_view n) {
    if (n.empty()) return false;
    for (size_t i = 0; i < n.size(); ++i) {
        const char c = n[i];
        const bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// The path's segments after the leading "/", decoded; a trailing "/" gives
// a final empty segment. False when an escape is malformed.
bool split_path(std::string_view path, std::vector<std::string>& out) {
    // "/a/b/" gives ["a","b",""] and "/" gives [""].
    if (path.empty() || path[0] != '/') return false;
    size_t start = 1;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string_view raw =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        std::string seg;
        // Splitting happens before decoding, so decoded text stays within its own segment.
        if (!urlx::unescape(raw, seg)) return false;
        out.push_back(std::move(seg));
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

// An empty method serves every request method, at the lowest method rank.
struct Router::Route {
    std::string method;  // "" for any
    std::vector<Segment> segments;
    ports::HTTPHandler handler;
};

namespace {

using Route = Router::Route;

// Whether the route's path matches; fills the wildcard values.
bool match_path(const Route& r, const std::vector<std::string>& segs,
                std::vector<std::pair<std::string, std::string>>* values) {
    // "/studio/" is [Literal "studio", Rest ""]: "/studio" gives ["studio"] and fails, since a
    // Rest needs one more segment, even an empty one; "/studio/" gives ["studio",""] and matches.
    size_t i = 0;
    for (const auto& s : r.segments) {
        if (s.kind == Kind::Rest) {
            if (i >= segs.size()) return false;
            if (values && !s.text.empty()) {
                std::string rest;
                // For "{rest...}" over segments "x","y" the value is "x/y".
                for (size_t k = i; k < segs.size(); ++k) {
                    if (k > i) rest += '/';
                    rest += segs[k];
                }
                values->emplace_back(s.text, std::move(rest));
            }
            return true;
        }
        if (i >= segs.size()) return false;
        if (s.kind == Kind::Literal) {
            if (segs[i] != s.text) return false;
        } else {
            // A wildcard needs a non-empty segment, so "/runs/" does not match "/runs/{id}".
            if (segs[i].empty()) return false;
            if (values) values->emplace_back(s.text, segs[i]);
        }
        ++i;
    }
    // Every request segment must be consumed, unless a Rest took the remainder.
    return i == segs.size();
}

// Negative when a is more specific than b, positive when b is, 0 when their
// paths have the same shape.
int compare_paths(const Route& a, const Route& b) {
    // The first position whose kinds differ decides, the higher kind being more specific: [Literal
    // "a", Wild] against [Literal "a", Literal "b"] gives 2 - 3... kb - ka = 1, so b wins.
    // Literals that differ return 0, a tie.
    const size_t n = std::min(a.segments.size(), b.segments.size());
    for (size_t i = 0; i < n; ++i) {
        const int ka = int(a.segments[i].kind), kb = int(b.segments[i].kind);
        if (ka != kb) return kb - ka;
        if (ka == int(Kind::Literal) && a.segments[i].text != b.segments[i].text) return 0;
    }
    // With an equal prefix, the route with more segments is the more specific.
    return int(b.segments.size()) - int(a.segments.size());
}

// Wildcard names are ignored, so "/x/{a}" and "/x/{b}" have the same shape.
bool same_shape(const Route& a, const Route& b) {
    if (a.segments.size() != b.segments.size()) return false;
    for (size_t i = 0; i < a.segments.size(); ++i) {
        if (a.segments[i].kind != b.segments[i].kind) return false;
        if (a.segments[i].kind == Kind::Literal && a.segments[i].text != b.segments[i].text) return false;
    }
    return true;
}

// How well a route's method serves the request's: 3 exact, 2 GET for HEAD,
// 1 any method, 0 not at all.
int method_rank(const std::string& route_method, const std::string& method) {
    if (route_method == method) return 3;
    if (route_method == "GET" && method == "HEAD") return 2;
    if (route_method.empty()) return 1;
    return 0;
}

// The request's query is kept on the Location. GET and HEAD also get a small HTML body with the
// path's markup characters escaped; other methods get the 301 alone.
void redirect(ports::ResponseWriter& w, const ports::ServerRequest& req, std::string path) {
    if (!req.RawQuery.empty()) path += "?" + req.RawQuery;
    w.Header().set("Location", path);
    if (req.Method == "GET" || req.Method == "HEAD") {
        w.Header().set("Content-Type", "text/html; charset=utf-8");
        w.WriteHeader(301);
        std::string shown;
        for (char c : path) {
            switch (c) {
                case '<': shown += "&lt;"; break;
                case '>': shown += "&gt;"; break;
                case '&': shown += "&amp;"; break;
                case '"': shown += "&#34;"; break;
                case '\'': shown += "&#39;"; break;
                default: shown += c;
            }
        }
        (void)w.Write("<a href=\"" + shown + "\">Moved Permanently</a>.\n\n");
        return;
    }
    w.WriteHeader(301);
}

}  // namespace

errs::Status Router::Handle(std::string_view pattern, ports::HTTPHandler handler) {
    const std::string shown(pattern);
    // Both the pattern and the reason are marked as coming from outside.
    auto bad = [&](std::string_view why) {
        return errs::make("invalid route pattern \"" + errs::outside(shown) + "\": " + errs::outside(std::string(why)));
    };
    if (!handler) return bad("no handler");
    auto r = std::make_shared<Route>();
    r->handler = std::move(handler);
    std::string_view path = pattern;
    // The method is the text before the first space; further spaces before the path are skipped.
    if (const size_t sp = pattern.find(' '); sp != std::string_view::npos) {
        r->method = std::string(pattern.substr(0, sp));
        path = pattern.substr(sp + 1);
        while (!path.empty() && path.front() == ' ') path.remove_prefix(1);
        if (!valid_method(r->method)) return bad("bad method");
    }
    if (path.empty() || path[0] != '/') return bad("the path must begin with \"/\"");
    std::vector<std::string> names;
    size_t start = 1;
    for (;;) {
        const size_t slash = path.find('/', start);
        const bool last = slash == std::string_view::npos;
        const std::string_view seg = path.substr(start, last ? std::string_view::npos : slash - start);
        // An empty segment is allowed only last, where it stands for the whole subtree; "//" is
        // refused.
        if (seg.empty()) {
            if (!last) return bad("empty segment");
            r->segments.push_back({Kind::Rest, ""});  // a trailing "/": the whole subtree
            break;
        }
        if (seg == "{$}") {
            if (!last) return bad("{$} must end the pattern");
            if (path.substr(0, start).back() != '/') return bad("{$} must follow a slash");
            r->segments.push_back({Kind::Literal, ""});
            break;
        }
        // "{id}" becomes Wild "id" and "{rest...}" becomes Rest "rest"; "{...}" keeps the name
        // "..." (the suffix is stripped only from longer names) and is refused as a bad name.
        if (seg.front() == '{') {
            if (seg.back() != '}') return bad("a wildcard must be a whole segment");
            std::string_view name = seg.substr(1, seg.size() - 2);
            const bool rest = name.size() > 3 && name.substr(name.size() - 3) == "...";
            if (rest) name.remove_suffix(3);
            if (!valid_name(name)) return bad("bad wildcard name");
            if (std::find(names.begin(), names.end(), name) != names.end()) return bad("duplicate wildcard name");
            names.emplace_back(name);
            if (rest) {
                if (!last) return bad("{name...} must end the pattern");
                r->segments.push_back({Kind::Rest, std::string(name)});
                break;
            }
            r->segments.push_back({Kind::Wild, std::string(name)});
        } else {
            // A literal is decoded here as request segments are, so the two compare equal.
            if (seg.find_first_of("{}") != std::string_view::npos) return bad("a wildcard must be a whole segment");
            std::string lit;
            if (!urlx::unescape(seg, lit)) return bad("bad escape");
            r->segments.push_back({Kind::Literal, std::move(lit)});
        }
        if (last) break;
        start = slash + 1;
    }
    // Methods compare as written, so "GET /a" and "/a" can both be registered.
    for (const auto& other : routes_) {
        if (other->method == r->method && same_shape(*other, *r)) return bad("registered already");
    }
    routes_.push_back(std::move(r));
    return errs::ok();
}

void Router::Serve(const ctx::Context& c, ports::ServerRequest& req, ports::ResponseWriter& w) const {
    // A CONNECT path is never cleaned or redirected; an empty or relative path then fails the
    // split below with 400.
    if (req.Method != "CONNECT") {
        const std::string cleaned = clean_path(req.Path);
        // "/a/../b" redirects to "/b"; an empty path redirects to "/".
        if (cleaned != req.Path) return redirect(w, req, cleaned);
    }
    std::vector<std::string> segs;
    if (!split_path(req.Path, segs)) return write_text(w, 400, "400 Bad Request");

    const Route* best = nullptr;
    int best_rank = 0;
    bool path_matched = false;
    std::vector<std::string> allowed;
    for (const auto& r : routes_) {
        if (!match_path(*r, segs, nullptr)) continue;
        path_matched = true;
        const int rank = method_rank(r->method, req.Method);
        // Only a route with another named method ranks 0, and it lists its method for Allow, a GET
        // route adding HEAD.
        if (rank == 0) {
            allowed.push_back(r->method);
            if (r->method == "GET") allowed.push_back("HEAD");
            continue;
        }
        if (!best) {
            best = r.get();
            best_rank = rank;
            continue;
        }
        // A more specific path always wins; on an equal shape the better method rank wins, so "GET
        // /x" beats "/x" for GET.
        const int cmp = compare_paths(*r, *best);
        if (cmp < 0 || (cmp == 0 && rank > best_rank)) {
            best = r.get();
            best_rank = rank;
        }
    }
    if (best) {
        // Values are filled only for the winner, after clearing any left from before.
        req.PathValues.clear();
        match_path(*best, segs, &req.PathValues);
        return best->handler(c, req, w);
    }
    if (path_matched) {
        // Sorted and deduplicated, e.g. "GET, HEAD, POST".
        std::sort(allowed.begin(), allowed.end());
        allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
        std::string allow;
        for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
        w.Header().set("Allow", allow);
        return write_text(w, 405, "Method Not Allowed");
    }
    // Routed with a slash after it, and not only as somewhere deeper below.
    if (!segs.empty() && !segs.back().empty()) {
        // An empty final segment stands for the added slash. "/v1/functions/a/routes" matches
        // "/v1/functions/{slug}/routes/{rest...}" this way with five segments each, so it
        // redirects; a Rest that would swallow more than that slash does not count.
        std::vector<std::string> with_slash = segs;
        with_slash.emplace_back();
        for (const auto& r : routes_) {
            if (method_rank(r->method, req.Method) > 0 && match_path(*r, with_slash, nullptr) &&
                (r->segments.back().kind != Kind::Rest || r->segments.size() == with_slash.size())) {
                return redirect(w, req, req.Path + "/");
            }
        }
    }
    w.Header().set("X-Content-Type-Options", "nosniff");
    write_text(w, 404, "404 page not found");
}

// "/a/./b/../c//" gives "/a/c/", "/../x" gives "/x" (".." stops at the root) and "a" gives "/a".
std::string clean_path(std::string_view p) {
    if (p.empty()) return "/";
    std::vector<std::string_view> kept;
    size_t start = 0;
    // "<=" lets the piece after the last slash be seen, even when it is empty.
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        if (slash == std::string_view::npos) slash = p.size();
        const std::string_view seg = p.substr(start, slash - start);
        if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& s : kept) {
        out += '/';
        out += s;
    }
    // When nothing is left, "/" is returned with no slash added, so "/./" gives "/".
    if (out.empty()) return "/";
    if (p.back() == '/') out += '/';
    return out;
}

// Any Content-Length already set is dropped, since the body written here is its own; the text is
// followed by a newline.
void write_text(ports::ResponseWriter& w, int status, std::string_view text) {
    w.Header().del("Content-Length");
    w.Header().set("Content-Type", "text/plain; charset=utf-8");
    w.Header().set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(status);
    (void)w.Write(std::string(text) + "\n");
}

}  // namespace vexamoor::httprouter
