/*
 * Vets an address, then runs xdg-open with it as the only argument and reports success as a bool.
 */
#include "adapters/browser/browser.h"

#include "text/text.h"

namespace vexamoor::browser {

bool openable_url(const std::string& url) {
    for (unsigned char ch : url) {
        // Bytes 0x20 and below cover space and control characters; 0x7f is DEL.
        if (ch <= 0x20 || ch == 0x7f) return false;
    }
    const auto colon = url.find("://");
    if (colon == std::string::npos) return false;
    const std::string scheme = text::ascii_lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    const std::string rest = url.substr(colon + 3);
    return !rest.empty() && rest[0] != '/';
}

bool Adapter::Open(const ctx::Context& c, const std::string& url) {
    if (!openable_url(url)) return false;
    ports::ProcessRequest req;
    req.Executable = "xdg-open";
    req.Args = {url};
    auto r = process_.Run(c, req);
    return r.ok() && r->ExitCode == 0;
}

}  // namespace vexamoor::browser
