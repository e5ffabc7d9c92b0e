// The Local Studio page's server side: the bundle compiled into the
// executable (studio-ui/), the redirect from /studio, the asset route with
// its path rules, media types and security headers, the frame origins
// written into the index, the session directory, and the announcement of the
// page's URL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "embedfs/embedfs.h"
#include "json/value.h"
#include "ports/http_server.h"

namespace vexamoor::httprouter {
class Router;
}

namespace vexamoor::dev {

struct loop;

// The name of the meta element that lists the origins the page may frame.
inline constexpr std::string_view kLocalStudioFrameOriginsMeta = "vexamoor-local-studio-frame-origins";

// The page as built: "index.html", "assets/index-<hash>.js",
// "assets/index-<hash>.css" and "local-studio-packages.json".
const embedfs::FS& localStudioBundle();
// "'sha256-' and the base64 SHA-256 of the index's one inline style", quoted:
// the style-src source that admits that style and nothing else inline.
std::string_view localStudioInlineStyleSource();

// Whether the part of an asset path after "/studio/" may name a file of the
// bundle: not "." or "..", in clean form (no empty, "." or ".." element, no
// trailing slash), not absolute, no backslash.
bool safeLocalStudioAssetPath(std::string_view path);

// The index with the frame-origins meta element right after its first
// "<head>", its content the sources joined by spaces and escaped for an
// attribute; an index without "<head>" unchanged.
std::string localStudioIndexWithFrameOrigins(std::string_view page, const std::vector<std::string>& frameSources);

// The Content-Security-Policy of the page and its assets.
std::string localStudioContentSecurityPolicy(const std::vector<std::string>& frameSources);

// Sets the Content-Security-Policy and the other security headers.
void applyLocalStudioHeaders(ports::ResponseWriter& w, const std::vector<std::string>& frameSources);

// The media type of a bundle file by the extension of its last element;
// empty when the extension is not known.
std::string localStudioMediaType(std::string_view name);

// The session directory: the running loop as its one live session, chosen
// automatically; keys in alphabetical order.
json::Value localStudioSessionDirectory(loop& l);

// The Local Studio URL, then the browser when the options ask for it; a
// browser that did not open is reported with the URL to open by hand.
void announceLocalStudio(const ctx::Context& c, loop& l);

// GET /studio: 307 to "/studio/".
void handleLocalStudioRedirect(const ctx::Context& c, ports::ServerRequest& req, ports::ResponseWriter& w);

// GET or HEAD of /studio/ and below, through the announced host only: the
// index with the current frame origins (never cached) or a bundle file
// (immutable for a year), with the security headers.
void handleLocalStudioAsset(loop& l, const ctx::Context& c, ports::ServerRequest& req, ports::ResponseWriter& w);

// GET or POST /studio/local/v1/sessions, from the page itself only: the
// session directory; a POST must name this loop's instance.
void handleLocalStudioSessions(loop& l, const ctx::Context& c, ports::ServerRequest& req, ports::ResponseWriter& w);

}  // namespace vexamoor::dev
