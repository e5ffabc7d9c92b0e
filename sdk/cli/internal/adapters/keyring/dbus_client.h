// The package's session-bus client: libdbus loaded with dlopen on first use,
// a private connection that never starts a bus (no autolaunch), and method
// calls that wait for their reply while watching a context. Included only by
// the sources built with libdbus's headers.
#pragma once

#include <dbus/dbus.h>

#include <string>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"

namespace vexamoor::keyring {

// The libdbus functions the package calls, each resolved with dlsym.
#define VX_DBUS_FNS(X)                          \
    X(dbus_error_init)                          \
    X(dbus_error_free)                          \
    X(dbus_connection_set_change_sigpipe)       \
    X(dbus_connection_open_private)             \
    X(dbus_connection_set_exit_on_disconnect)   \
    X(dbus_connection_close)                    \
    X(dbus_connection_unref)                    \
    X(dbus_connection_send_with_reply)          \
    X(dbus_connection_read_write_dispatch)      \
    X(dbus_pending_call_get_completed)          \
    X(dbus_pending_call_steal_reply)            \
    X(dbus_pending_call_cancel)                 \
    X(dbus_pending_call_unref)                  \
    X(dbus_message_new_method_call)             \
    X(dbus_message_append_args)                 \
    X(dbus_message_unref)                       \
    X(dbus_message_get_type)                    \
    X(dbus_message_iter_init)                   \
    X(dbus_message_iter_init_append)            \
    X(dbus_message_iter_open_container)         \
    X(dbus_message_iter_close_container)        \
    X(dbus_message_iter_abandon_container_if_open) \
    X(dbus_message_iter_append_basic)           \
    X(dbus_message_iter_get_arg_type)           \
    X(dbus_message_iter_recurse)                \
    X(dbus_message_iter_get_basic)              \
    X(dbus_message_iter_get_fixed_array)        \
    X(dbus_message_iter_next)

struct BusApi {
    bool ok = false;
#define VX_DECLARE(name) decltype(&::name) name = nullptr;
    VX_DBUS_FNS(VX_DECLARE)
#undef VX_DECLARE
};

// The loaded library (loaded once; `ok` is false when it or a function is missing).
const BusApi& bus_api();

// "secret service unavailable: " and the reason.
errs::Error bus_unavailable(std::string why);

// One message reference, released with its owner.
struct BusMessage {
    DBusMessage* m = nullptr;
    BusMessage() = default;
    BusMessage(const BusMessage&) = delete;
    BusMessage& operator=(const BusMessage&) = delete;
    ~BusMessage();
};

// A method call to the secret service ("org.freedesktop.secrets").
errs::Status new_secret_call(const char* object, const char* iface, const char* method, BusMessage& msg);

// A private connection to the session bus, closed with its owner.
class BusConnection {
public:
    BusConnection() = default;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
    ~BusConnection();

    // Connects to the session bus named by the environment (never starting
    // one) and registers with it.
    errs::Status open(const ctx::Context& c);
    // Sends a method call and waits for its return, watching the context
    // every 20 ms; an error reply is a failure.
    errs::Status call(const ctx::Context& c, DBusMessage* msg, BusMessage& reply);
    // Properties.Get of one property of the secret service's object;
    // `reply` keeps the message and `value` points into it at the variant's
    // content.
    errs::Status get_property(const ctx::Context& c, const char* object, const char* iface, const char* prop,
                              BusMessage& reply, DBusMessageIter& value);
    // The object paths of the secret service's collections.
    errs::Result<std::vector<std::string>> collections(const ctx::Context& c);

private:
    DBusConnection* c_ = nullptr;
};

}  // namespace vexamoor::keyring
