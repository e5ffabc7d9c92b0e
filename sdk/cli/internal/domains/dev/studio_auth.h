// Who may speak the Studio Protocol: the loop's Studio token as a bearer
// credential, or a same-origin browser request from the announced Studio
// origin (its Host, Fetch metadata or the page's own origin header, and the
// Origin of a POST), and the addresses that rule is made of.
#pragma once

#include <string>

#include "domains/dev/loop.h"
#include "ports/http_server.h"

namespace vexamoor::dev {

// The header the Local Studio page sends with its own origin.
inline constexpr const char* kStudioOriginHeader = "VexaMoor-Studio-Origin";

// The broker origin without trailing slashes, then "/studio/".
std::string localStudioURL(loop& l);
// The host and port of the broker origin ("127.0.0.1:4312"); empty when the
// origin does not parse.
std::string announcedStudioHost(loop& l);

// Whether any header's name begins with "sec-fetch-" in any letter case.
bool hasStudioFetchMetadata(const ports::ServerRequest& r);

// The same-origin rule for browser requests (every comparison exact).
bool sameOriginStudioBrowserRequest(loop& l, const ports::ServerRequest& r);

// Both return true when the request may go on; otherwise the refusal has
// been written. The first accepts the Studio token or a browser request,
// the second a browser request only.
bool requireStudioAuth(loop& l, ports::ResponseWriter& w, const ports::ServerRequest& r);
bool requireStudioBrowserOrigin(loop& l, ports::ResponseWriter& w, const ports::ServerRequest& r);

}  // namespace vexamoor::dev
