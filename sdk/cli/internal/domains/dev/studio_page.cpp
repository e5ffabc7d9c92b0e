/*
 * Serves the Local Studio page from the bundle compiled into the executable. An asset request is
 * checked for the announced host, a "/studio/" prefix and a clean relative path before any file is
 * read. The index is served with the loop's current frame origins written into a meta element and
 * sent with no-store, while every other file is cached as immutable. The same origins drive the
 * page's Content-Security-Policy. The session directory route answers only the page itself,
 * reporting the running loop as its single live session.
 */
#include "domains/dev/studio_page.h"

#include <mutex>

#include "domains/dev/access.h"
#include "domains/dev/frame_check.h"
#include "domains/dev/loop.h"
#include "domains/dev/service.h"
#include "domains/dev/session_record.h"
#include "domains/dev/studio_auth.h"
#include "httprouter/router.h"
#include "text/text.h"
#include "urlx/url.h"

namespace vexamoor::dev {

namespace {

// & ' < > and the double quote as character references.
std::string escapeAttribute(std::string_view s) {
    // Every other byte, multi-byte UTF-8 included, is copied unchanged; only these five characters
    // could end or break out of an attribute value.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            default: out += c;
        }
    }
    return out;
}

// The same text for every refusal, so a missing file and a rejected path cannot be told apart.
void notFound(ports::ResponseWriter& w) { httprouter::write_text(w, 404, "404 page not found"); }

// What a POST to the session directory names.
struct sessionChoice {
    std::string StudioInstanceID;
    // Maps the JSON key "studio_instance_id" to the field; decodeJSONBody fills it.
    VX_FIELDS(sessionChoice, VX_F(StudioInstanceID, "studio_instance_id"))
};

}  // namespace

bool safeLocalStudioAssetPath(std::string_view path) {
    if (path.empty() || path == "." || path == "..") return false;
    // A leading slash would make the path absolute, and a backslash is refused outright.
    if (path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
    // Clean form: every element is a name other than "." and "..", so no
    // empty element (repeated or trailing slash) either.
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string_view element =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Examples: "assets/index.js" passes; "assets//index.js", "assets/" (empty last element)
        // and "a/../b" fail.
        if (element.empty() || element == "." || element == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string localStudioIndexWithFrameOrigins(std::string_view page, const std::vector<std::string>& frameSources) {
    constexpr std::string_view head = "<head>";
    const size_t at = page.find(head);
    // Only the first, exactly lower-case "<head>" is matched; a page without it is served as it
    // is, without the meta element.
    if (at == std::string_view::npos) return std::string(page);
    const size_t after = at + head.size();
    std::string out;
    // The extra 96 bytes only size the buffer ahead of time; the output does not depend on them.
    out.reserve(page.size() + 96);
    out.append(page.substr(0, after));
    out += "<meta name=\"";
    out += kLocalStudioFrameOriginsMeta;
    out += "\" content=\"";
    out += escapeAttribute(text::join(frameSources, " "));
    out += "\">";
    out.append(page.substr(after));
    return out;
}

std::string localStudioContentSecurityPolicy(const std::vector<std::string>& frameSources) {
    const std::string frame =
        frameSources.empty() ? std::string("frame-src 'none'") : "frame-src " + text::join(frameSources, " ");
    return "default-src 'self'; base-uri 'none'; connect-src 'self'; " + frame +
           "; frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; script-src 'self'; style-src 'self' " +
           std::string(localStudioInlineStyleSource()) + "; style-src-attr 'unsafe-inline'";
}

void applyLocalStudioHeaders(ports::ResponseWriter& w, const std::vector<std::string>& frameSources) {
    auto& h = w.Header();
    h.set("Content-Security-Policy", localStudioContentSecurityPolicy(frameSources));
    h.set("Cross-Origin-Opener-Policy", "same-origin");
    h.set("Cross-Origin-Resource-Policy", "same-origin");
    h.set("Referrer-Policy", "no-referrer");
    h.set("X-Content-Type-Options", "nosniff");
}

std::string localStudioMediaType(std::string_view name) {
    // Only the last path element is examined, so a dot in a directory name cannot supply the
    // extension.
    const size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    // The extension is lowered, so "App.JS" is served as JavaScript; "x.tar.gz" gives "gz", which
    // is not in the table, so the result is empty.
    const std::string ext = text::ascii_lower(last.substr(dot + 1));
    static constexpr struct {
        std::string_view ext, type;
    } kTypes[] = {
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain; charset=utf-8"},
    };
    for (const auto& t : kTypes) {
        if (t.ext == ext) return std::string(t.type);
    }
    return {};
}

json::Value localStudioSessionDirectory(loop& l) {
    std::string origin;
    std::string instance;
    timeutil::Time started;
    {
        // The three fields are copied under l.mu; the JSON is built after the lock is released.
        std::lock_guard lk(l.mu);
        origin = l.brokerOrigin;
        instance = l.instanceID;
        started = l.startedAt;
    }
    json::Value session = json::Value::object();
    // pid is read outside the lock, unlike the three fields copied above.
    session.set("pid", static_cast<long long>(l.pid));
    session.set("protocol_version", kStudioProtocolVersion);
    // reason, problem and selected_session_id are always JSON null here.
    session.set("reason", nullptr);
    session.set("started_at", started.utc().rfc3339_nano());
    session.set("state", "live");
    session.set("studio_instance_id", instance);
    session.set("url", origin);

    json::Value directory = json::Value::object();
    directory.set("current_session_id", instance);
    directory.set("problem", nullptr);
    directory.set("selected_session_id", nullptr);
    directory.set("selection", "automatic");
    json::Value sessions = json::Value::array();
    sessions.push_back(std::move(session));
    directory.set("sessions", std::move(sessions));
    return directory;
}

void announceLocalStudio(const ctx::Context& c, loop& l) {
    const std::string url = localStudioURL(l);
    l.output->line("studio: " + url);
    // The URL line is printed first, whether or not a browser is asked for.
    if (!l.options.OpenBrowser) return;
    // A missing browser and one whose Open fails get the same message.
    if (l.browser == nullptr || !l.browser->Open(c, url)) {
        l.output->line("studio: browser did not open; open " + url);
    }
}

void handleLocalStudioRedirect(const ctx::Context&, ports::ServerRequest& req, ports::ResponseWriter& w) {
    constexpr std::string_view to = "/studio/";
    // Every method gets the Location header; only GET and HEAD also get a Content-Type.
    w.Header().set("Location", std::string(to));
    if (req.Method == "GET" || req.Method == "HEAD") {
        w.Header().set("Content-Type", "text/html; charset=utf-8");
        w.WriteHeader(307);
        // Only GET gets the short link body; HEAD gets the same headers without it.
        if (req.Method == "GET") (void)w.Write("<a href=\"" + std::string(to) + "\">Temporary Redirect</a>.\n\n");
        return;
    }
    // Any other method gets a bare 307 with no body.
    w.WriteHeader(307);
}

void handleLocalStudioSessions(loop& l, const ctx::Context&, ports::ServerRequest& req, ports::ResponseWriter& w) {
    // Only the page itself: a Studio token does not open this route.
    if (!requireStudioBrowserOrigin(l, w, req)) return;
    if (req.Method == "POST") {
        sessionChoice choice;
        if (!decodeJSONBody(w, req, choice)) return;
        std::string current;
        {
            std::lock_guard lk(l.mu);
            current = l.instanceID;
        }
        // A POST naming any other instance, including an empty one, gets 404 dev_session_stale. A
        // matching POST falls through to the same directory a GET receives.
        if (choice.StudioInstanceID != current) {
            writeBrokerError(w, 404, "dev_session_stale", "the selected dev session %q is not served by this loop",
                             choice.StudioInstanceID);
            return;
        }
    }
    writeJSON(w, 200, localStudioSessionDirectory(l));
}

void handleLocalStudioAsset(loop& l, const ctx::Context&, ports::ServerRequest& req, ports::ResponseWriter& w) {
    const std::string host = announcedStudioHost(l);
    // The host is checked before the path, so a request through another host is refused with 403
    // even for a missing file.
    if (host.empty() || req.Host != host) {
        std::string origin;
        {
            std::lock_guard lk(l.mu);
            origin = l.brokerOrigin;
        }
        writeBrokerError(w, 403, "studio_host_required", "open Local Studio through its announced origin %s", origin);
        return;
    }

    constexpr std::string_view prefix = "/studio/";
    std::string path;
    // The prefix is checked on the raw path and stays intact after unescaping, so the substr below
    // cuts exactly "/studio/". A path that does not unescape is a 404.
    if (req.Path.compare(0, prefix.size(), prefix) != 0 || !urlx::unescape(req.Path, path)) {
        notFound(w);
        return;
    }
    std::string rest = path.substr(prefix.size());
    if (rest.empty()) rest = "index.html";
    // The rule runs on the unescaped text, so "%2e%2e" and "%2F" sequences are judged as the dots
    // and slashes they stand for.
    if (rest != "index.html" && !safeLocalStudioAssetPath(rest)) {
        notFound(w);
        return;
    }
    auto file = localStudioBundle().ReadFile(rest);
    if (!file.ok()) {
        notFound(w);
        return;
    }

    // The sources are fetched on every request, so the index always carries the current frame
    // origins and matches the policy header.
    const std::vector<std::string> sources = localStudioFrameSources(l);
    applyLocalStudioHeaders(w, sources);
    std::string indexed;
    std::string_view body = *file;
    if (rest == "index.html") {
        indexed = localStudioIndexWithFrameOrigins(body, sources);
        body = indexed;
        w.Header().set("Cache-Control", "no-store");
    } else {
        w.Header().set("Cache-Control", "public, max-age=31536000, immutable");
    }
    // A file with an unknown extension gets no Content-Type header from this route.
    if (const std::string type = localStudioMediaType(rest); !type.empty()) w.Header().set("Content-Type", type);
    // Content-Length is the size of the body actually sent, which is larger than the bundled index
    // once the meta element is inserted.
    w.Header().set("Content-Length", std::to_string(body.size()));
    w.WriteHeader(200);
    // HEAD gets the same headers and length as GET, but no body.
    if (req.Method != "HEAD") (void)w.Write(body);
}

}  // namespace vexamoor::dev
