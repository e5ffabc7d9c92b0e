// Where the development loop listens and how it spells its addresses: the
// --host, --port and --app-port-base checks, stable App ports, dev origins
// and URLs, which hosts count as loopback, the risk note, and the host and
// origin tests the broker applies to browser requests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domains/dev/options.h"
#include "errs/result.h"
#include "urlx/url.h"

namespace vexamoor::dev {

// The options with Host trimmed and canonical (an IP literal in its shortest
// form, an IPv4-mapped address as dotted IPv4, a name lower-cased without one
// trailing dot) and AppPortBase 4301 for a host beyond loopback that named
// none. Failures are code-2 ports::Failure records.
errs::Result<Options> normalizeAddressOptions(const Options& options);

// The i-th slug in byte order gets base + i; "App port range %d-%d exceeds
// 65535" when the range does not fit.
errs::Result<std::map<std::string, int>> stableAppPorts(std::vector<std::string> slugs, int base);

// "host:port", an IPv6 host in brackets.
std::string hostPort(std::string_view host, int port);
// "http://" and hostPort.
std::string devOrigin(std::string_view host, int port);
// The origin and the path, which always begins with "/".
std::string devURL(std::string_view host, int port, std::string_view path);

// "localhost" in any case, or an IP address in 127.0.0.0/8 or ::1.
bool isLoopbackDevHost(std::string_view host);

// The Host option, or 127.0.0.1 when it is empty.
std::string devHost(const Options& options);

// What the loop tells the user about running Workspace code (empty in
// managed mode); beyond loopback it adds the remote-access warning.
std::string riskNote(const Options& options);

// Whether a browser Origin's host name may reach the loop configured with
// options.Host.
bool allowedAppHostname(const Options& options, std::string_view hostname);

// The URL of origin when it is a plain http origin: a host, no user
// information, path, query or fragment.
std::optional<urlx::URL> plainDevOrigin(std::string_view origin);

}  // namespace vexamoor::dev
