// The readiness test of the secret service over the session bus. The
// connection is private to one test and closed on every path.
#include <algorithm>
#include <string>
#include <vector>

#include "adapters/keyring/bus.h"
#include "adapters/keyring/secret_service.h"

namespace vexamoor::keyring {

errs::Status SecretServiceReady(const ctx::Context& c) {
    if (c.done()) return c.err();
    BusConnection conn;
    VX_RETURN_IF_ERROR(conn.open(c));
    VX_ASSIGN_OR_RETURN(std::vector<std::string> collections, secret_collections(c, conn));
    const bool has_login = std::find(collections.begin(), collections.end(), kLoginCollection) != collections.end();
    const std::string target(has_login ? kLoginCollection : kDefaultAlias);

    VX_ASSIGN_OR_RETURN(BusReply r,
                        get_secret_property(c, conn, target.c_str(), "org.freedesktop.Secret.Collection", "Locked"));
    BusReader value = r.reader();
    std::string type;
    bool locked = true;
    if (!value.signature(type) || type != "b" || !value.boolean(locked)) {
        return bus_unavailable("locked flag is not a boolean");
    }
    if (locked) return bus_unavailable("the collection is locked");
    return {};
}

}  // namespace vexamoor::keyring
