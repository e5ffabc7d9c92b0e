// The readiness test of the secret service over the session bus. The
// connection is private to one test and closed on every path.
#include <algorithm>
#include <string>
#include <vector>

#include "adapters/keyring/dbus_client.h"
#include "adapters/keyring/secret_service.h"

namespace vexamoor::keyring {

errs::Status SecretServiceReady(const ctx::Context& c) {
    if (c.done()) return c.err();
    BusConnection conn;
    VX_RETURN_IF_ERROR(conn.open(c));
    VX_ASSIGN_OR_RETURN(std::vector<std::string> collections, conn.collections(c));
    const bool has_login = std::find(collections.begin(), collections.end(), kLoginCollection) != collections.end();
    const std::string target(has_login ? kLoginCollection : kDefaultAlias);

    const auto& d = bus_api();
    BusMessage reply;
    DBusMessageIter v;
    VX_RETURN_IF_ERROR(conn.get_property(c, target.c_str(), "org.freedesktop.Secret.Collection", "Locked", reply, v));
    if (d.dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_BOOLEAN) return bus_unavailable("locked flag is not a boolean");
    dbus_bool_t locked = TRUE;
    d.dbus_message_iter_get_basic(&v, &locked);
    if (locked) return bus_unavailable("the collection is locked");
    return {};
}

}  // namespace vexamoor::keyring
