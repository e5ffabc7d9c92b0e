// The helper's read of one secret with libdbus alone: a "plain" session, the
// collection the items belong to (the login collection when the service
// lists it, else the default alias), a search by the two attributes and the
// secret of the first match. Loading libsecret and GLib costs a helper more
// than the whole read, so the read goes without them; whatever it cannot
// settle (a locked item, a refused call, an answer of an unexpected shape) is
// left to the libsecret path, which also unlocks.
#include <chrono>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "adapters/keyring/dbus_client.h"
#include "adapters/keyring/secret_service.h"

namespace vexamoor::keyring {
namespace {

// As long as the bus itself lets a call run by default.
constexpr auto kCallLimit = std::chrono::seconds(25);
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";

// Appends a container of `type` (signature `sig`) filled by `fill`.
template <class Fill>
bool append_container(DBusMessageIter& into, int type, const char* sig, Fill fill) {
    const auto& d = bus_api();
    DBusMessageIter sub;
    if (!d.dbus_message_iter_open_container(&into, type, sig, &sub)) return false;
    if (!fill(sub)) {
        d.dbus_message_iter_abandon_container_if_open(&into, &sub);
        return false;
    }
    return d.dbus_message_iter_close_container(&into, &sub);
}

bool append_string(DBusMessageIter& into, int type, const std::string& s) {
    const char* p = s.c_str();
    return bus_api().dbus_message_iter_append_basic(&into, type, &p);
}

// The object path a reply's argument at `it` holds; empty when it holds another type.
std::string object_path_at(DBusMessageIter& it) {
    const auto& d = bus_api();
    if (d.dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH) return {};
    const char* p = nullptr;
    d.dbus_message_iter_get_basic(&it, &p);
    return p ? p : "";
}

// OpenSession with the "plain" algorithm: the session's object path.
std::string open_plain_session(const ctx::Context& c, BusConnection& conn) {
    const auto& d = bus_api();
    BusMessage msg, reply;
    if (!new_secret_call(kServicePath, kServiceInterface, "OpenSession", msg).ok()) return {};
    DBusMessageIter args;
    d.dbus_message_iter_init_append(msg.m, &args);
    const bool built = append_string(args, DBUS_TYPE_STRING, "plain") &&
                       append_container(args, DBUS_TYPE_VARIANT, "s", [](DBusMessageIter& v) {
                           return append_string(v, DBUS_TYPE_STRING, "");
                       });
    if (!built || !conn.call(c, msg.m, reply).ok()) return {};
    DBusMessageIter it;
    if (!d.dbus_message_iter_init(reply.m, &it) || d.dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT ||
        !d.dbus_message_iter_next(&it)) {
        return {};
    }
    return object_path_at(it);
}

// The collection's object path; empty when there is none.
std::string collection_path(const ctx::Context& c, BusConnection& conn) {
    auto listed = conn.collections(c);
    if (!listed.ok()) return {};
    for (const auto& p : *listed) {
        if (p == kLoginCollection) return p;
    }
    const auto& d = bus_api();
    BusMessage msg, reply;
    const char* name = "default";
    if (!new_secret_call(kServicePath, kServiceInterface, "ReadAlias", msg).ok() ||
        !d.dbus_message_append_args(msg.m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
        !conn.call(c, msg.m, reply).ok()) {
        return {};
    }
    DBusMessageIter it;
    if (!d.dbus_message_iter_init(reply.m, &it)) return {};
    const std::string path = object_path_at(it);
    return path == "/" ? "" : path;
}

// SearchItems of the collection: the matching items' paths, or nothing when
// the search failed.
std::optional<std::vector<std::string>> search(const ctx::Context& c, BusConnection& conn,
                                               const std::string& collection, const HelperRequest& req) {
    const auto& d = bus_api();
    BusMessage msg, reply;
    if (!new_secret_call(collection.c_str(), "org.freedesktop.Secret.Collection", "SearchItems", msg).ok()) {
        return std::nullopt;
    }
    DBusMessageIter args;
    d.dbus_message_iter_init_append(msg.m, &args);
    const std::pair<std::string, std::string> attributes[] = {{"username", req.account}, {"service", req.service}};
    const bool built = append_container(args, DBUS_TYPE_ARRAY, "{ss}", [&](DBusMessageIter& dict) {
        for (const auto& kv : attributes) {
            const bool added = append_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, [&](DBusMessageIter& e) {
                return append_string(e, DBUS_TYPE_STRING, kv.first) && append_string(e, DBUS_TYPE_STRING, kv.second);
            });
            if (!added) return false;
        }
        return true;
    });
    if (!built || !conn.call(c, msg.m, reply).ok()) return std::nullopt;
    DBusMessageIter it, items;
    if (!d.dbus_message_iter_init(reply.m, &it) || d.dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    d.dbus_message_iter_recurse(&it, &items);
    while (d.dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID) {
        std::string path = object_path_at(items);
        if (path.empty()) return std::nullopt;
        out.push_back(std::move(path));
        d.dbus_message_iter_next(&items);
    }
    return out;
}

// GetSecrets of one item in the session: its secret's bytes, or nothing when
// the answer leaves the item out (it is locked) or cannot be read.
std::optional<std::string> secret_of(const ctx::Context& c, BusConnection& conn, const std::string& item,
                                     const std::string& session) {
    const auto& d = bus_api();
    BusMessage msg, reply;
    if (!new_secret_call(kServicePath, kServiceInterface, "GetSecrets", msg).ok()) return std::nullopt;
    DBusMessageIter args;
    d.dbus_message_iter_init_append(msg.m, &args);
    const bool built = append_container(args, DBUS_TYPE_ARRAY, "o",
                                        [&](DBusMessageIter& a) { return append_string(a, DBUS_TYPE_OBJECT_PATH, item); }) &&
                       append_string(args, DBUS_TYPE_OBJECT_PATH, session);
    if (!built || !conn.call(c, msg.m, reply).ok()) return std::nullopt;

    // a{o(oayays)}: item -> (session, parameters, value, content type)
    DBusMessageIter it, entries;
    if (!d.dbus_message_iter_init(reply.m, &it) || d.dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    d.dbus_message_iter_recurse(&it, &entries);
    for (; d.dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; d.dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, secret, bytes;
        d.dbus_message_iter_recurse(&entries, &entry);
        if (object_path_at(entry) != item || !d.dbus_message_iter_next(&entry) ||
            d.dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRUCT) {
            continue;
        }
        d.dbus_message_iter_recurse(&entry, &secret);
        // Past the session and the parameters (empty in a plain session) to the value.
        if (!d.dbus_message_iter_next(&secret) || !d.dbus_message_iter_next(&secret) ||
            d.dbus_message_iter_get_arg_type(&secret) != DBUS_TYPE_ARRAY) {
            return std::nullopt;
        }
        d.dbus_message_iter_recurse(&secret, &bytes);
        const char* data = nullptr;
        int n = 0;
        if (d.dbus_message_iter_get_arg_type(&bytes) == DBUS_TYPE_BYTE) {
            d.dbus_message_iter_get_fixed_array(&bytes, &data, &n);
        } else if (d.dbus_message_iter_get_arg_type(&bytes) != DBUS_TYPE_INVALID) {
            return std::nullopt;
        }
        return std::string(data ? data : "", data ? size_t(n) : 0);
    }
    return std::nullopt;
}

}  // namespace

std::optional<HelperResponse> ReadSecretOverBus(const HelperRequest& req) {
    const ctx::Context c = ctx::Context::background().with_timeout(kCallLimit);
    BusConnection conn;
    if (!conn.open(c).ok()) return std::nullopt;
    const std::string session = open_plain_session(c, conn);
    if (session.empty()) return std::nullopt;
    const std::string collection = collection_path(c, conn);
    if (collection.empty()) return std::nullopt;
    auto items = search(c, conn, collection, req);
    if (!items) return std::nullopt;
    if (items->empty()) return HelperResponse{kProtocolVersion, "not_found", {}};
    auto secret = secret_of(c, conn, items->front(), session);
    if (!secret) return std::nullopt;
    return HelperResponse{kProtocolVersion, "ok", std::move(*secret)};
}

}  // namespace vexamoor::keyring
