// Fuzz target for the local HTTP server's reading of requests. Each input is
// sent as it is on a fresh loopback connection to one real server, whose
// handler reads every body to its end as the development loop's routes do;
// the client then stops sending and reads until the server closes. Nothing
// may end the process (an exception escaping a connection's task would),
// and:
// - every answer begins with a status line;
// - the handler sees only requests with one Host header (none is allowed
//   before HTTP/1.1) and a path for a target ("*" for OPTIONS);
// - the server closes a connection whose client has stopped sending;
// - after every input the server still answers a plain request.
//
// Input: the bytes of the connection, where the byte 0x80 followed by a byte
// n repeats the byte before it n * 512 more times (n = 0: the byte 0x80
// itself), so that fields and trailers of any size up to a few megabytes are
// in reach.
// fuzz-sources: sdk/cli/internal/adapters/httpserver/server.cpp sdk/cli/internal/ports/http.cpp sdk/cli/internal/ctx/context.cpp sdk/cli/internal/ctx/task_group.cpp sdk/cli/internal/errs/error.cpp sdk/cli/internal/errs/syserr.cpp sdk/cli/internal/text/text.cpp
// fuzz-libs: -lpthread
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adapters/httpserver/server.h"

namespace {

namespace ports = vexamoor::ports;
using namespace std::chrono_literals;

bool valid_target(const ports::ServerRequest& r) {
    return (!r.Target.empty() && r.Target[0] == '/') || (r.Method == "OPTIONS" && r.Target == "*");
}

void handle(const vexamoor::ctx::Context&, ports::ServerRequest& r, ports::ResponseWriter& w) {
    if (r.Header.values("Host").size() > 1 || !valid_target(r)) std::abort();
    char buf[8192];
    size_t total = 0;
    for (;;) {
        auto n = r.Body->Read(buf, sizeof buf);
        if (!n.ok()) {
            w.WriteHeader(400);
            return;
        }
        if (n.value() == 0) break;
        total += n.value();
    }
    (void)w.Write("read " + std::to_string(total));
}

// The one server, started at the first input and never closed (held here
// so that it stays reachable).
vexamoor::httpserver::Factory* factory = nullptr;
ports::ServingHTTP* serving = nullptr;

int server_port() {
    static const int port = [] {
        factory = new vexamoor::httpserver::Factory;
        auto l = factory->Listen("127.0.0.1", 0);
        if (!l.ok()) std::abort();
        const int p = l.value()->Port();
        auto s = factory->Serve(vexamoor::ctx::Context::background(), std::move(l).value(), handle,
                                ports::HTTPServeOptions{.HeaderTimeout = 5000ms});
        if (!s.ok()) std::abort();
        serving = s.value().release();
        return p;
    }();
    return port;
}

// Sends the request, stops sending, and reads until the server closes.
std::string exchange(const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(server_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    std::string got;
    char buf[65536];
    size_t sent = 0;
    bool shut = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        if (!shut && sent == request.size()) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        pollfd p{fd, short(POLLIN | (shut ? 0 : POLLOUT)), 0};
        // A server that keeps a finished connection open is a fault.
        if (std::chrono::steady_clock::now() > until || ::poll(&p, 1, 1000) < 0) std::abort();
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += size_t(n);
            } else if (n < 0 && errno != EAGAIN) {
                shut = true;  // the server closed first
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
            if (n > 0) got.append(buf, size_t(n));
        }
    }
    ::close(fd);
    return got;
}

bool status_line(std::string_view answer) {
    if (answer.size() < 13 || !(answer.starts_with("HTTP/1.1 ") || answer.starts_with("HTTP/1.0 "))) return false;
    for (size_t i = 9; i < 12; ++i) {
        if (answer[i] < '0' || answer[i] > '9') return false;
    }
    return answer[9] != '0' && answer[12] == ' ';
}

std::string expand(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0x80 || i + 1 == size) {
            out += char(data[i]);
            continue;
        }
        const size_t n = data[++i];
        if (n == 0) {
            out += char(0x80);
        } else if (!out.empty()) {
            out.append(n * 512, out.back());
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer = exchange(expand(data, size));
    if (!answer.empty() && !status_line(answer)) std::abort();
    if (exchange("GET / HTTP/1.1\r\nHost: h\r\n\r\n").find("HTTP/1.1 200 ") != 0) std::abort();
    return 0;
}
