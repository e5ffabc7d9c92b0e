// Whether an App preview can be shown in the Local Studio page's frame: the
// origins the page may frame (one per supervised App dev server), and the
// check that fetches a preview once and reads its X-Frame-Options and
// Content-Security-Policy frame-ancestors answers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ctx/context.h"
#include "domains/dev/loop.h"

namespace vexamoor::dev {

// How long the frame check may take in all.
inline constexpr std::chrono::seconds kFrameCheckTimeout{2};

// The dev origin of each distinct port of the supervised Apps, in byte order
// (taken under the loop lock).
std::vector<std::string> localStudioFrameSources(loop& l);

// Why the preview at url cannot be framed by the Local Studio page; empty
// when it can. One GET without following a redirect, bounded to 2 seconds,
// whose body is never read.
std::string localStudioFrameDenial(const ctx::Context& c, loop& l, const std::string& url);

// Whether an X-Frame-Options value forbids framing ("deny" or "sameorigin"
// among its comma-separated tokens, in any letter case).
bool xFrameOptionsDenies(const std::vector<std::string>& values);

// Whether a frame-ancestors directive in any of the Content-Security-Policy
// values fails to admit the Studio at studioURL framing the App at appOrigin.
bool frameAncestorsDenies(const std::vector<std::string>& values, std::string_view studioURL,
                          std::string_view appOrigin);

// Whether one frame-ancestors source expression admits the Studio.
bool frameAncestorAllows(std::string_view source, std::string_view studioURL, std::string_view appOrigin);

}  // namespace vexamoor::dev
