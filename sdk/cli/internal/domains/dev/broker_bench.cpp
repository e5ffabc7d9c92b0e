// The broker benchmark's own peers, over plain sockets so that neither holds
// a body in memory (bench/broker.sh):
//   dev_broker_bench function
//       a Function serve process: prints its port, then reads and drops each
//       request's body and answers 32 MiB;
//   dev_broker_bench proxy BROKER-PORT TOKEN SLUG BYTES
//       sends BYTES through the broker's Function route and reads the answer;
//       prints "sent N received M status S";
//   dev_broker_bench status BROKER-PORT ORIGIN RUN-ID CONNECTIONS RATE SECONDS
//       mints a dev session from ORIGIN, then GETs the run's status over
//       CONNECTIONS keep-alive connections, RATE requests a second in all;
//       prints "requests N rate R p50 A p99 B max C" (milliseconds).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Size of every answer in function mode; proxy mode reports success only when it receives exactly
// this many bytes.
constexpr long long kAnswerBytes = 32LL * 1024 * 1024;

// Reports the failing step with the current errno text and exits with status 1.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "dev_broker_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Connects to the given port on the loopback address; TCP_NODELAY keeps small requests from being
// held back by Nagle's algorithm.
int dial(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) die("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops because send may accept only part of the buffer. MSG_NOSIGNAL turns a closed peer into an
// error return that ends in die, instead of a SIGPIPE.
void sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) die("send");
        p += k;
        n -= size_t(k);
    }
}
void sendAll(int fd, const std::string& s) { sendAll(fd, s.data(), s.size()); }

// A buffered reader of one connection.
class conn {
public:
    explicit conn(int fd) : fd_(fd) {}
    // Refills only once every buffered byte has been consumed, reading up to 64 KiB. The buffer is
    // then shrunk to the count received, so buf_.size() - at_ is always the unread count. Returns
    // false on end of stream or error.
    bool fill() {
        if (at_ < buf_.size()) return true;
        buf_.resize(64 * 1024);
        const ssize_t k = ::recv(fd_, buf_.data(), buf_.size(), 0);
        if (k <= 0) return false;
        buf_.resize(size_t(k));
        at_ = 0;
        return true;
    }
    // Returns the line without its "\n" or "\r\n"; at end of stream it returns what was read so
    // far, which is empty for a closed connection and so ends readHead's header loop.
    std::string line() {
        std::string out;
        while (fill()) {
            const char c = buf_[at_++];
            if (c == '\n') {
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return out;
            }
            out += c;
        }
        return out;
    }
    // Reads and drops n bytes; false when the connection ends first.
    bool skip(long long n) {
        while (n > 0) {
            if (!fill()) return false;
            const long long k = std::min<long long>(n, (long long)(buf_.size() - at_));
            at_ += size_t(k);
            n -= k;
        }
        return true;
    }
    // Returns fewer than n bytes when the connection ends first.
    std::string take(size_t n) {
        std::string out;
        while (out.size() < n && fill()) {
            const size_t k = std::min(n - out.size(), buf_.size() - at_);
            out.append(buf_.data() + at_, k);
            at_ += k;
        }
        return out;
    }
    int fd() const { return fd_; }

private:
    int fd_;
    std::string buf_;
    size_t at_ = 0;
};

struct head {
    int status = 0;
    // -1 means the head had no Content-Length.
    long long length = -1;
    bool chunked = false;
};

// In answer mode, the status is parsed from offset 9 of a line such as "HTTP/1.1 200 OK"; a
// request leaves status at 0. Headers are matched case-insensitively until the blank line that
// ends the head.
head readHead(conn& c, bool request) {
    head h;
    const std::string first = c.line();
    if (!request && first.size() > 12) h.status = std::atoi(first.c_str() + 9);
    for (std::string l = c.line(); !l.empty(); l = c.line()) {
        std::string lower = l;
        for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // The offset 15 skips "content-length:" in the original line; atoll also skips any spaces
        // after the colon.
        if (lower.rfind("content-length:", 0) == 0) h.length = std::atoll(l.c_str() + 15);
        if (lower.rfind("transfer-encoding:", 0) == 0 && lower.find("chunked") != std::string::npos) h.chunked = true;
    }
    return h;
}

// Reads a body and drops it; returns its size.
long long dropBody(conn& c, const head& h) {
    // Without chunking, a missing length (-1) reads nothing and counts as 0, so a body delimited
    // by connection close is not drained.
    if (!h.chunked) {
        if (h.length > 0 && !c.skip(h.length)) return -1;
        return std::max(h.length, 0LL);
    }
    long long total = 0;
    for (;;) {
        // strtoll in base 16 stops at a ';', so chunk extensions are ignored; an empty or
        // unparsable size line reads as 0 and ends the body.
        const long long n = std::strtoll(c.line().c_str(), nullptr, 16);
        if (n == 0) {
            // After the last chunk, the trailer lines are consumed up to the blank line, so the
            // next response on a keep-alive connection starts cleanly.
            while (!c.line().empty()) {
            }
            return total;
        }
        if (!c.skip(n)) return -1;
        total += n;
        // Consumes the CRLF that follows each chunk's data.
        c.line();
    }
}

// Binds port 0 so the kernel picks a free port, and prints it so the calling script can read it.
int function() {
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 64) != 0) die("listen");
    socklen_t len = sizeof a;
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    const std::string block(64 * 1024, 'f');
    for (;;) {
        const int fd = ::accept(ls, nullptr, nullptr);
        if (fd < 0) continue;
        // Handles one request per connection on a detached thread. function never returns, so
        // `block` outlives every thread that captures it by reference.
        std::thread([fd, &block] {
            conn c(fd);
            const head h = readHead(c, true);
            dropBody(c, h);
            // The answer declares Connection: close, so the client reads exactly kAnswerBytes and
            // then the socket is closed.
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            std::to_string(kAnswerBytes) + "\r\nConnection: close\r\n\r\n");
            // Sends 32 MiB as 512 blocks of 64 KiB; the min covers a final partial block.
            for (long long left = kAnswerBytes; left > 0; left -= (long long)block.size()) {
                sendAll(fd, block.data(), size_t(std::min<long long>(left, (long long)block.size())));
            }
            ::close(fd);
        }).detach();
    }
}

// Declares the full Content-Length up front and then streams the body, so the broker receives a
// fixed-length upload of `bytes` bytes.
int proxy(int port, const std::string& token, const std::string& slug, long long bytes) {
    const int fd = dial(port);
    sendAll(fd, "PUT /v1/functions/" + slug + "/routes/sink HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    token + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(bytes) +
                    "\r\n\r\n");
    // The answer is read on its own thread: the broker may answer before it
    // has read the whole request.
    long long received = 0;
    int status = 0;
    // The reader has its own buffered conn over the same socket, while this thread only writes to
    // it.
    std::thread reader([&] {
        conn c(fd);
        const head h = readHead(c, false);
        status = h.status;
        received = dropBody(c, h);
    });
    const std::string block(64 * 1024, 'p');
    for (long long left = bytes; left > 0; left -= (long long)block.size()) {
        sendAll(fd, block.data(), size_t(std::min<long long>(left, (long long)block.size())));
    }
    // The socket is closed only after the reader has the whole answer or the connection has ended.
    reader.join();
    ::close(fd);
    std::printf("sent %lld received %lld status %d\n", bytes, received, status);
    return received == kAnswerBytes && status == 200 ? 0 : 1;
}

// Expects the compact form "key":"value" with no spaces and no escaped quotes; returns "" when the
// key is absent.
std::string field(const std::string& json, const std::string& key) {
    const std::string k = "\"" + key + "\":\"";
    const size_t at = json.find(k);
    if (at == std::string::npos) return {};
    const size_t end = json.find('"', at + k.size());
    return json.substr(at + k.size(), end - at - k.size());
}

int status(int port, const std::string& origin, const std::string& run, int connections, int rate, int seconds) {
    std::string token;
    {
        const int fd = dial(port);
        const std::string body = R"({"app":"bench"})";
        // Mints the session first, since each status request must carry both the Origin and the
        // minted bearer token.
        sendAll(fd, "POST /v1/session HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body);
        conn c(fd);
        const head h = readHead(c, false);
        // Reads exactly Content-Length bytes of the mint answer; with no length, nothing is read
        // and the token is empty.
        token = field(c.take(size_t(std::max(h.length, 0LL))), "session_token");
        ::close(fd);
        if (h.status != 200 || token.empty()) {
            std::fprintf(stderr, "dev_broker_bench: mint answered %d\n", h.status);
            return 1;
        }
    }
    const std::string request = "GET /v1/capability/functions/runs/" + run +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin + "\r\nAuthorization: Bearer " +
                                token + "\r\n\r\n";
    // Each connection sends once per `every`. For example, rate 1000 over 10 connections gives 10
    // ms per connection, and 1000 × seconds / 10 requests on each.
    const auto every = std::chrono::nanoseconds(1'000'000'000LL * connections / rate);
    // Integer division: the total sent can fall short of rate × seconds when the product does not
    // divide evenly.
    const int each = rate * seconds / connections;
    // One latency vector per connection, so the threads record without locking; only the failure
    // count is shared.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, i] {
            const int fd = dial(port);
            conn c(fd);
            // Spread the connections over one period.
            auto next = start + every * i / connections;
            for (int n = 0; n < each; ++n) {
                std::this_thread::sleep_until(next);
                // Measured from when the request was due, so that a slow
                // answer also counts against the ones queued behind it.
                const auto due = next;
                next += every;
                sendAll(fd, request);
                const head h = readHead(c, false);
                // A request counts as failed when its body ends early or the status is not 200;
                // its latency is still recorded.
                if (dropBody(c, h) < 0 || h.status != 200) ++failures;
                latencies[size_t(i)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
            }
            ::close(fd);
        });
    }
    for (auto& t : threads) t.join();
    // The achieved rate divides by wall time from the first scheduled request until every thread
    // has finished.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Takes the element at floor(p × n), capped at the last index; for n = 1000, p99 is element
    // 990 of the sorted list.
    auto pct = [&](double p) { return all[std::min(all.size() - 1, size_t(p * double(all.size())))]; };
    std::printf("requests %zu failures %d rate %.0f p50 %.3f p99 %.3f max %.3f\n", all.size(), failures.load(),
                double(all.size()) / elapsed, pct(0.50), pct(0.99), all.back());
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Each mode requires its exact argument count; anything else prints the usage and exits with
    // 2.
    if (mode == "function" && argc == 2) return function();
    if (mode == "proxy" && argc == 6) return proxy(std::atoi(argv[2]), argv[3], argv[4], std::atoll(argv[5]));
    if (mode == "status" && argc == 8) {
        return status(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
    }
    std::fprintf(stderr, "usage: dev_broker_bench function | proxy PORT TOKEN SLUG BYTES | "
                         "status PORT ORIGIN RUN-ID CONNECTIONS RATE SECONDS\n");
    return 2;
}
