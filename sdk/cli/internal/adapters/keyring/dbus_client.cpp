/*
 * Loads libdbus at run time and wraps the few calls the secret-service code makes over the session
 * bus. bus_api resolves every listed function once per process and marks the table usable only
 * when all of them are found; each other function reads that shared table. BusConnection::open
 * must succeed first: it finds the bus address, opens a private connection and sends the bus's
 * Hello. call sends one message and pumps the connection until its reply arrives, and get_property
 * and collections build on it. BusMessage and BusConnection drop their libdbus references in their
 * destructors.
 */
#include "adapters/keyring/dbus_client.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace vexamoor::keyring {
namespace {

// The session bus address from the environment, or the conventional socket
// in the runtime directory; empty when neither is there.
std::string session_bus_address() {
    // An empty variable counts as unset and falls through to the runtime directory.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    // A relative runtime directory is rejected rather than resolved against the working directory.
    if (!rt || rt[0] != '/') return {};
    std::string path = std::string(rt) + "/bus";
    struct stat st {};
    // Only an existing socket counts, so a stale regular file named bus yields no address.
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    // For example, XDG_RUNTIME_DIR=/run/user/1000 gives "unix:path=/run/user/1000/bus".
    return "unix:path=" + path;
}

}  // namespace

const BusApi& bus_api() {
    static BusApi a;
    static std::once_flag once;
    std::call_once(once, [] {
        void* h = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
        // `ok` stays false, so every caller reports libdbus as unavailable.
        if (!h) return;
        bool all = true;
#define VX_LOAD(name)                                              \
    a.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); \
    all = all && a.name != nullptr;
        VX_DBUS_FNS(VX_LOAD)
#undef VX_LOAD
        if (!all) return;
        // Keep libdbus from changing the process's SIGPIPE disposition; it
        // writes to its sockets without raising the signal anyway.
        a.dbus_connection_set_change_sigpipe(FALSE);
        // Set last, so a table with any unresolved function is never marked usable.
        a.ok = true;
    });
    return a;
}

errs::Error bus_unavailable(std::string why) { return errs::make("secret service unavailable: " + errs::outside(why)); }

BusMessage::~BusMessage() {
    if (m) bus_api().dbus_message_unref(m);
}

errs::Status new_secret_call(const char* object, const char* iface, const char* method, BusMessage& msg) {
    msg.m = bus_api().dbus_message_new_method_call("org.freedesktop.secrets", object, iface, method);
    if (!msg.m) return bus_unavailable("out of memory");
    return {};
}

BusConnection::~BusConnection() {
    if (c_) {
        bus_api().dbus_connection_close(c_);
        bus_api().dbus_connection_unref(c_);
    }
}

errs::Status BusConnection::open(const ctx::Context& c) {
    if (c.done()) return c.err();
    const auto& d = bus_api();
    if (!d.ok) return bus_unavailable("libdbus could not be loaded");
    const std::string address = session_bus_address();
    if (address.empty()) return bus_unavailable("no session bus");
    // An autolaunch address would make libdbus start a bus, which this client refuses to do.
    if (address.find("autolaunch:") != std::string::npos) return bus_unavailable("the session bus is not running");

    DBusError err;
    d.dbus_error_init(&err);
    c_ = d.dbus_connection_open_private(address.c_str(), &err);
    // The libdbus error text is dropped; only the null connection decides the outcome.
    d.dbus_error_free(&err);
    if (!c_) return bus_unavailable("cannot connect to the session bus");
    // Without this, libdbus would exit the process when the bus disconnects.
    d.dbus_connection_set_exit_on_disconnect(c_, FALSE);

    BusMessage hello, reply;
    hello.m =
        d.dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
    if (!hello.m) return bus_unavailable("out of memory");
    // A private connection is not registered with the bus until Hello returns, and other calls
    // need that registration.
    return call(c, hello.m, reply);
}

errs::Status BusConnection::call(const ctx::Context& c, DBusMessage* msg, BusMessage& reply) {
    const auto& d = bus_api();
    int timeout_ms = DBUS_TIMEOUT_INFINITE;
    if (auto rem = c.remaining()) {
        // The remaining time becomes the call's timeout: 250 ms stays 250, a deadline already past
        // becomes 1, and two hours is capped at 600000.
        timeout_ms = int(std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*rem).count(),
                                               1, 600000));
    }
    DBusPendingCall* pending = nullptr;
    if (!d.dbus_connection_send_with_reply(c_, msg, &pending, timeout_ms) || !pending) {
        return bus_unavailable("the bus connection is closed");
    }
    while (!d.dbus_pending_call_get_completed(pending)) {
        if (c.done()) {
            d.dbus_pending_call_cancel(pending);
            d.dbus_pending_call_unref(pending);
            return c.err();
        }
        // Returns false once the connection is gone; the check after the loop turns that into an
        // error.
        if (!d.dbus_connection_read_write_dispatch(c_, 20)) break;
    }
    if (!d.dbus_pending_call_get_completed(pending)) {
        d.dbus_pending_call_cancel(pending);
        d.dbus_pending_call_unref(pending);
        return bus_unavailable("the bus connection was lost");
    }
    // Stealing hands the reply's reference to `reply`, whose destructor releases it.
    reply.m = d.dbus_pending_call_steal_reply(pending);
    d.dbus_pending_call_unref(pending);
    if (!reply.m) return bus_unavailable("no reply");
    if (d.dbus_message_get_type(reply.m) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return bus_unavailable("call refused");
    return {};
}

errs::Status BusConnection::get_property(const ctx::Context& c, const char* object, const char* iface,
                                         const char* prop, BusMessage& reply, DBusMessageIter& value) {
    const auto& d = bus_api();
    BusMessage msg;
    VX_RETURN_IF_ERROR(new_secret_call(object, "org.freedesktop.DBus.Properties", "Get", msg));
    // libdbus takes the address of each string pointer, not the string itself.
    if (!d.dbus_message_append_args(msg.m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID)) {
        return bus_unavailable("out of memory");
    }
    VX_RETURN_IF_ERROR(call(c, msg.m, reply));
    DBusMessageIter top;
    if (!d.dbus_message_iter_init(reply.m, &top) || d.dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT) {
        return bus_unavailable("property reply is not a variant");
    }
    // `value` points into reply.m and is only valid while `reply` holds it.
    d.dbus_message_iter_recurse(&top, &value);
    return {};
}

errs::Result<std::vector<std::string>> BusConnection::collections(const ctx::Context& c) {
    const auto& d = bus_api();
    BusMessage reply;
    DBusMessageIter v;
    VX_RETURN_IF_ERROR(
        get_property(c, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Collections", reply, v));
    if (d.dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_ARRAY) return bus_unavailable("collections are not a list");
    std::vector<std::string> out;
    DBusMessageIter it;
    d.dbus_message_iter_recurse(&v, &it);
    int t;
    while ((t = d.dbus_message_iter_get_arg_type(&it)) != DBUS_TYPE_INVALID) {
        if (t != DBUS_TYPE_OBJECT_PATH) return bus_unavailable("collections are not object paths");
        const char* p = nullptr;
        d.dbus_message_iter_get_basic(&it, &p);
        // A null path is kept as an empty entry so that the list keeps its order.
        out.emplace_back(p ? p : "");
        d.dbus_message_iter_next(&it);
    }
    return out;
}

}  // namespace vexamoor::keyring
