// The readiness test of the secret service over the session bus, through
// libdbus loaded with dlopen. The connection is private to one test and
// closed on every path; no bus is ever started (no autolaunch).
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/keyring/keyring.h"
#include "adapters/keyring/secret_service.h"

namespace vexamoor::keyring {
namespace {

// The libdbus functions this file calls, each resolved with dlsym.
#define VX_DBUS_FNS(X) \
    X(dbus_error_init) \
    X(dbus_error_free) \
    X(dbus_connection_set_change_sigpipe) \
    X(dbus_connection_open_private) \
    X(dbus_connection_set_exit_on_disconnect) \
    X(dbus_connection_close) \
    X(dbus_connection_unref) \
    X(dbus_connection_send_with_reply) \
    X(dbus_connection_read_write_dispatch) \
    X(dbus_pending_call_get_completed) \
    X(dbus_pending_call_steal_reply) \
    X(dbus_pending_call_cancel) \
    X(dbus_pending_call_unref) \
    X(dbus_message_new_method_call) \
    X(dbus_message_append_args) \
    X(dbus_message_unref) \
    X(dbus_message_get_type) \
    X(dbus_message_iter_init) \
    X(dbus_message_iter_get_arg_type) \
    X(dbus_message_iter_recurse) \
    X(dbus_message_iter_get_basic) \
    X(dbus_message_iter_next)

struct DBusApi {
    bool ok = false;
#define VX_DECLARE(name) decltype(&::name) name = nullptr;
    VX_DBUS_FNS(VX_DECLARE)
#undef VX_DECLARE
};

const DBusApi& api() {
    static DBusApi a;
    static std::once_flag once;
    std::call_once(once, [] {
        void* h = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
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
        a.ok = true;
    });
    return a;
}

errs::Error unavailable(std::string why) { return errs::make("secret service unavailable: " + errs::outside(why)); }

// The session bus address from the environment, or the conventional socket
// in the runtime directory; empty when neither is there.
std::string session_bus_address() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (!rt || rt[0] != '/') return {};
    std::string path = std::string(rt) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return "unix:path=" + path;
}

class Connection {
public:
    explicit Connection(DBusConnection* c) : c_(c) {}
    ~Connection() {
        if (c_) {
            api().dbus_connection_close(c_);
            api().dbus_connection_unref(c_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    DBusConnection* get() const { return c_; }

private:
    DBusConnection* c_;
};

struct MessageRef {
    DBusMessage* m = nullptr;
    ~MessageRef() {
        if (m) api().dbus_message_unref(m);
    }
};

// Sends a method call and waits for its reply, watching the context every 20 ms.
errs::Status call(const ctx::Context& c, DBusConnection* conn, DBusMessage* msg, MessageRef& reply) {
    const auto& d = api();
    int timeout_ms = DBUS_TIMEOUT_INFINITE;
    if (auto rem = c.remaining()) {
        timeout_ms = int(std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*rem).count(),
                                               1, 600000));
    }
    DBusPendingCall* pending = nullptr;
    if (!d.dbus_connection_send_with_reply(conn, msg, &pending, timeout_ms) || !pending) {
        return unavailable("the bus connection is closed");
    }
    while (!d.dbus_pending_call_get_completed(pending)) {
        if (c.done()) {
            d.dbus_pending_call_cancel(pending);
            d.dbus_pending_call_unref(pending);
            return c.err();
        }
        if (!d.dbus_connection_read_write_dispatch(conn, 20)) break;
    }
    if (!d.dbus_pending_call_get_completed(pending)) {
        d.dbus_pending_call_cancel(pending);
        d.dbus_pending_call_unref(pending);
        return unavailable("the bus connection was lost");
    }
    reply.m = d.dbus_pending_call_steal_reply(pending);
    d.dbus_pending_call_unref(pending);
    if (!reply.m) return unavailable("no reply");
    if (d.dbus_message_get_type(reply.m) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return unavailable("call refused");
    return {};
}

// Properties.Get of one property; `reply` keeps the message and `value`
// points into it at the variant's content.
errs::Status get_property(const ctx::Context& c, DBusConnection* conn, const char* object, const char* iface,
                          const char* prop, MessageRef& reply, DBusMessageIter& value) {
    const auto& d = api();
    MessageRef msg;
    msg.m = d.dbus_message_new_method_call("org.freedesktop.secrets", object, "org.freedesktop.DBus.Properties", "Get");
    if (!msg.m) return unavailable("out of memory");
    if (!d.dbus_message_append_args(msg.m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID)) {
        return unavailable("out of memory");
    }
    VX_RETURN_IF_ERROR(call(c, conn, msg.m, reply));
    DBusMessageIter top;
    if (!d.dbus_message_iter_init(reply.m, &top) || d.dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT) {
        return unavailable("property reply is not a variant");
    }
    d.dbus_message_iter_recurse(&top, &value);
    return {};
}

}  // namespace

errs::Status SecretServiceReady(const ctx::Context& c) {
    if (c.done()) return c.err();
    const auto& d = api();
    if (!d.ok) return unavailable("libdbus could not be loaded");
    const std::string address = session_bus_address();
    if (address.empty()) return unavailable("no session bus");
    if (address.find("autolaunch:") != std::string::npos) return unavailable("the session bus is not running");

    DBusError err;
    d.dbus_error_init(&err);
    Connection conn(d.dbus_connection_open_private(address.c_str(), &err));
    d.dbus_error_free(&err);
    if (!conn.get()) return unavailable("cannot connect to the session bus");
    d.dbus_connection_set_exit_on_disconnect(conn.get(), FALSE);

    {
        MessageRef hello, reply;
        hello.m = d.dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                 "Hello");
        if (!hello.m) return unavailable("out of memory");
        VX_RETURN_IF_ERROR(call(c, conn.get(), hello.m, reply));
    }

    std::vector<std::string> collections;
    {
        MessageRef reply;
        DBusMessageIter v;
        VX_RETURN_IF_ERROR(get_property(c, conn.get(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                        "Collections", reply, v));
        if (d.dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_ARRAY) return unavailable("collections are not a list");
        DBusMessageIter it;
        d.dbus_message_iter_recurse(&v, &it);
        int t;
        while ((t = d.dbus_message_iter_get_arg_type(&it)) != DBUS_TYPE_INVALID) {
            if (t != DBUS_TYPE_OBJECT_PATH) return unavailable("collections are not object paths");
            const char* p = nullptr;
            d.dbus_message_iter_get_basic(&it, &p);
            collections.emplace_back(p ? p : "");
            d.dbus_message_iter_next(&it);
        }
    }
    const bool has_login = std::find(collections.begin(), collections.end(), kLoginCollection) != collections.end();
    const std::string target(has_login ? kLoginCollection : kDefaultAlias);

    MessageRef reply;
    DBusMessageIter v;
    VX_RETURN_IF_ERROR(
        get_property(c, conn.get(), target.c_str(), "org.freedesktop.Secret.Collection", "Locked", reply, v));
    if (d.dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_BOOLEAN) return unavailable("locked flag is not a boolean");
    dbus_bool_t locked = TRUE;
    d.dbus_message_iter_get_basic(&v, &locked);
    if (locked) return unavailable("the collection is locked");
    return {};
}

}  // namespace vexamoor::keyring

#undef VX_DBUS_FNS
