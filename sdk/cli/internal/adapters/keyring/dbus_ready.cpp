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
    // One round trip: the collections and the locked flag of both places the
    // items may live; the answer for the place not used is left unread.
    const uint32_t collections_call = send_collections_get(conn);
    const uint32_t login_call =
        send_secret_property_get(conn, std::string(kLoginCollection).c_str(), "org.freedesktop.Secret.Collection",
                                 "Locked");
    const uint32_t alias_call =
        send_secret_property_get(conn, std::string(kDefaultAlias).c_str(), "org.freedesktop.Secret.Collection",
                                 "Locked");
    VX_ASSIGN_OR_RETURN(std::vector<std::string> collections, secret_collections(c, conn, collections_call));
    const bool has_login = std::find(collections.begin(), collections.end(), kLoginCollection) != collections.end();
    VX_ASSIGN_OR_RETURN(BusReply r, secret_property(c, conn, has_login ? login_call : alias_call));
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
