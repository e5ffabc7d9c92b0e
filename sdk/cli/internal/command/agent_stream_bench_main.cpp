// agent_stream_bench: one `agent send` turn of 10,000 small delta frames and
// the terminal event, through the real command, agent service and WebSocket
// dialer against a loopback server, written to a pipe that another thread
// drains. For each delta it measures from the moment the dialer hands the
// frame over to the moment its bytes were written on the pipe, in the plain
// view and in the typed JSON stream. Budget: p99 under 2 ms and at least
// 20,000 events a second; exits 1 when either is missed.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "adapters/websocket/dialer.h"
#include "command/agent_commands.h"
#include "command/input.h"
#include "domains/agent/agent_testing.h"
#include "iox/io.h"
#include "redact/redact.h"
#include "testsupport/http_server.h"

namespace vexamoor {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDeltas = 10000;

// Stamps the moment each message leaves the dialer.
class TimingDialer final : public ports::WebSocketDialer {
public:
    std::vector<Clock::time_point> received;
    ports::DialResult Dial(const ctx::Context& c, const std::string& url, const ports::Headers& h) override {
        auto r = real_.Dial(c, url, h);
        if (r.socket) r.socket = std::make_unique<Socket>(std::move(r.socket), received);
        return r;
    }

private:
    class Socket final : public ports::WebSocket {
    public:
        Socket(std::unique_ptr<ports::WebSocket> inner, std::vector<Clock::time_point>& stamps)
            : inner_(std::move(inner)), stamps_(stamps) {}
        errs::Status Close(int code, const std::string& reason) override { return inner_->Close(code, reason); }
        errs::Result<std::pair<ports::MessageType, std::string>> Read(const ctx::Context& c) override {
            auto m = inner_->Read(c);
            stamps_.push_back(Clock::now());
            return m;
        }
        errs::Status Write(const ctx::Context& c, ports::MessageType t, std::string_view d) override {
            return inner_->Write(c, t, d);
        }

    private:
        std::unique_ptr<ports::WebSocket> inner_;
        std::vector<Clock::time_point>& stamps_;
    };
    websocket::Dialer real_;
};

// Stamps the moment each write to the pipe returned.
class TimingWriter final : public iox::Writer {
public:
    explicit TimingWriter(int fd) : out_(fd) {}
    std::vector<Clock::time_point> written;
    errs::Status write(std::string_view data) override {
        auto st = out_.write(data);
        written.push_back(Clock::now());
        return st;
    }

private:
    iox::FdWriter out_;
};

struct Result {
    double p50_us = 0, p99_us = 0, events_per_second = 0;
    bool ok = false;
};

Result run_turn(testsupport::HttpServer& server, bool typed) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::atomic<size_t> drained{0};
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) drained += size_t(n);
    });

    std::vector<std::string> calls;
    agent::testing::RecordingSelector selector(calls);
    agent::testing::RecordingAPI api(calls);
    api.session.SessionID = "sess-bench";
    api.session.Status = "running";
    api.session.WSURL = server.ws_url("/ws");
    api.session.WSToken = "bench-token";
    TimingDialer dialer;
    // As in the program, every event is checked for the turn's credentials.
    redact::Registry held;
    agent::Service service{&selector, &api, &dialer, &held};

    TimingWriter out(fds[1]);
    iox::StringWriter errors;
    iox::StringReader no_input("");
    command::InputReader input(no_input);
    command::RuntimeContext rt{.flags = {},
                               .context = ctx::Context::background(),
                               .operation_context = std::nullopt,
                               .overall_context = std::nullopt,
                               .input = input,
                               .output = out,
                               .errors = errors};
    rt.flags.workspace_ref = "finance";
    if (typed) {
        rt.flags.output = "json";
        rt.flags.result_schema = "v1";
    }
    const auto st = command::run_agent_send(rt, service, {.prompt = "go"});
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    if (!st.ok()) {
        std::fprintf(stderr, "the turn failed: %s\n", errs::text(st.error()).c_str());
        return {};
    }
    // Deltas are the reads 0..kDeltas-1; in the plain view write 0 is the
    // header, in the typed stream it is the "started" event.
    if (dialer.received.size() < size_t(kDeltas) || out.written.size() < size_t(kDeltas) + 1) return {};
    std::vector<double> latencies;
    latencies.reserve(kDeltas);
    for (int i = 0; i < kDeltas; ++i) {
        latencies.push_back(
            std::chrono::duration<double, std::micro>(out.written[size_t(i) + 1] - dialer.received[size_t(i)]).count());
    }
    std::sort(latencies.begin(), latencies.end());
    Result r;
    r.p50_us = latencies[latencies.size() / 2];
    r.p99_us = latencies[latencies.size() * 99 / 100];
    const double seconds =
        std::chrono::duration<double>(out.written[size_t(kDeltas)] - dialer.received.front()).count();
    r.events_per_second = kDeltas / seconds;
    r.ok = true;
    return r;
}

}  // namespace
}  // namespace vexamoor

int main() {
    using namespace vexamoor;
    testsupport::HttpServer server;
    server.route("GET", "/ws", [](testsupport::Exchange& ex) {
        ex.accept_websocket([](testsupport::WebSocketPeer& peer) {
            if (!peer.read()) return;  // the prompt
            char frame[160];
            for (int i = 0; i < kDeltas; ++i) {
                std::snprintf(frame, sizeof frame,
                              R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"w%05d "}})",
                              i);
                peer.send_text(frame);
            }
            peer.send_text(R"({"type":"agent_end","messages":[{"role":"assistant","content":"done"}]})");
            while (peer.read()) {
            }
        });
    });
    bool ok = true;
    for (bool typed : {false, true}) {
        const Result r = run_turn(server, typed);
        const bool within = r.ok && r.p99_us < 2000 && r.events_per_second >= 20000;
        ok = ok && within;
        std::printf("%-12s %d deltas: frame to pipe p50 %.0f us, p99 %.0f us (budget 2000); %.0f events/s (budget "
                    "20000): %s\n",
                    typed ? "v1 json" : "plain", kDeltas, r.p50_us, r.p99_us, r.events_per_second,
                    within ? "ok" : "OVER");
    }
    return ok ? 0 : 1;
}
