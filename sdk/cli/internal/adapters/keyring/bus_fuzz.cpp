// Fuzz target for the session-bus client's reading of what the bus sends.
// A bus of the target's own (an abstract Unix socket) accepts the client's
// connection, answers its authentication and then sends the input as it is;
// the client asks for the secret service's collections and reads until it
// has the answer, the bus closes, or it gives up. Nothing may end the
// process, the read must end, and:
// - a collections answer lists only what the input holds;
// - a further call on the same connection ends too (answered from what the
//   input already held, or failing once the bus has closed).
// fuzz-sources: sdk/cli/internal/adapters/keyring/bus.cpp sdk/cli/internal/urlx/url.cpp sdk/cli/internal/ctx/context.cpp sdk/cli/internal/errs/error.cpp sdk/cli/internal/errs/syserr.cpp sdk/cli/internal/text/text.cpp
// fuzz-libs: -lpthread
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "adapters/keyring/bus.h"

namespace {

namespace keyring = vexamoor::keyring;
using namespace std::chrono_literals;

std::mutex mu;
std::condition_variable cv;
std::string pending;  // what the bus sends after the authentication
bool has_input = false;

// The bus: one connection per input, answered with "OK", then the input,
// then closed once the client has stopped sending.
void serve(int listener) {
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::string out;
        {
            std::unique_lock<std::mutex> g(mu);
            cv.wait(g, [] { return has_input; });
            out = "OK 0123456789abcdef0123456789abcdef\r\n" + pending;
            has_input = false;
        }
        // The client's authentication line first, so that the answer is not
        // read before it was asked for.
        char buf[4096];
        std::string got;
        while (got.find("\r\n") == std::string::npos) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        for (std::string_view rest(out); !rest.empty();) {
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            rest.remove_prefix(size_t(n));
        }
        ::shutdown(fd, SHUT_WR);
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::close(fd);
    }
}

void start_bus() {
    static const bool started = [] {
        const std::string name = "vx-bus-fuzz-" + std::to_string(::getpid());
        const int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path + 1, name.data(), name.size());
        const auto len = socklen_t(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
        if (l < 0 || ::bind(l, reinterpret_cast<struct sockaddr*>(&sa), len) != 0 || ::listen(l, 16) != 0) {
            std::abort();
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:abstract=" + name).c_str(), 1);
        std::thread(serve, l).detach();
        return true;
    }();
    (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    start_bus();
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::lock_guard<std::mutex> g(mu);
        pending = input;
        has_input = true;
    }
    cv.notify_all();
    const auto c = vexamoor::ctx::Context::background().with_timeout(10s);
    keyring::BusConnection conn;
    if (!conn.open(c).ok()) std::abort();
    const uint32_t serial = keyring::send_collections_get(conn);
    auto collections = keyring::secret_collections(c, conn, serial);
    if (c.done()) std::abort();  // the read must end on its own
    if (collections.ok()) {
        for (const auto& path : *collections) {
            if (input.find(path) == std::string::npos) std::abort();
        }
    }
    (void)conn.call(c, "org.freedesktop.secrets", "/", "org.freedesktop.DBus.Peer", "Ping");
    if (c.done()) std::abort();
    return 0;
}
