// Agent turns: the event mapping as a table with no socket, then whole turns
// through the real WebSocket dialer against a scripted loopback server, and
// turns whose platform echoes the turn's credentials over a scripted socket.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "adapters/websocket/dialer.h"
#include "clierr/clierr.h"
#include "domains/agent/agent.h"
#include "domains/agent/agent_testing.h"
#include "redact/redact.h"
#include "testsupport/http_server.h"

namespace vexamoor::agent {
namespace {

using std::nullopt;

// Each row is one raw socket message and the event MapEvent should make of it, where nullopt means
// the message is skipped; an agent_event envelope is unwrapped only when its event member is an
// object, so the string and missing forms below give nothing.
TEST(MapEvent, OneRowPerPlatformShape) {
    const struct {
        std::string message;
        std::optional<StreamEvent> want;
    } cases[] = {
        // Connection chatter and envelopes.
        {R"({"type":"connected"})", nullopt},
        {R"({"type":"heartbeat","ts":1})", nullopt},
        {R"({"type":"agent_event","event":{"type":"heartbeat"}})", nullopt},
        {R"({"type":"agent_event","event":"message_end"})", nullopt},
        {R"({"type":"agent_event"})", nullopt},
        {R"({"type":"agent_event","event":{"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Hel"}}})",
         StreamEvent{"assistant_delta", "Hel", "", false}},
        // Not an event at all.
        {"not json", nullopt},
        {R"(["type","aborted"])", nullopt},
        {R"("aborted")", nullopt},
        {"null", nullopt},
        {R"({"message":"no type"})", nullopt},
        {R"({"type":"","message":"empty type"})", nullopt},
        {R"({"type":7,"message":"numeric type"})", nullopt},
        // agent_end: retry, or the terminal answer (the last assistant text, possibly empty).
        {R"({"type":"agent_end","willRetry":true,"messages":[{"role":"assistant","content":"x"}]})",
         StreamEvent{"retry", "Agent retrying...", "", false}},
        {R"({"type":"agent_end","willRetry":"true","messages":[{"role":"assistant","content":"first"},)"
         R"({"role":"assistant","content":[]},{"role":"user","content":"later"},"junk"]})",
         StreamEvent{"assistant", "first", "", true}},
        {R"({"type":"agent_end","messages":[{"role":"user","content":"q"}]})", StreamEvent{"assistant", "", "", true}},
        {R"({"type":"agent_end","messages":{"role":"assistant"}})", StreamEvent{"assistant", "", "", true}},
        // message_end of an assistant message only, with text.
        {R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"text","text":"A"},)"
         R"({"type":"image","text":"skip"},{"type":"text","text":""},{"type":"text","text":"B"}]}})",
         StreamEvent{"assistant", "A\nB", "", false}},
        {R"({"type":"message_end","message":{"role":"assistant","content":"","errorMessage":"quota hit"}})",
         StreamEvent{"assistant", "quota hit", "", false}},
        {R"({"type":"message_end","message":{"role":"assistant","content":7}})", nullopt},
        {R"({"type":"message_end","message":{"role":"user","content":"hello"}})", nullopt},
        {R"({"type":"message_end","message":"assistant"})", nullopt},
        // message_update: text deltas only.
        {R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":"hmm"}})", nullopt},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":""}})", nullopt},
        // backend_status: terminal only when ready is the boolean false.
        {R"({"type":"backend_status","ready":false})", StreamEvent{"status", "", "", true}},
        {R"({"type":"backend_status","ready":true,"message":"warming up"})",
         StreamEvent{"status", "warming up", "", false}},
        {R"({"type":"backend_status","ready":"false"})", nullopt},
        // Tools.
        {R"({"type":"tool_execution_start"})", StreamEvent{"tool_start", "", "tool", false}},
        {R"({"type":"tool_execution_start","toolName":"","tool_name":7,"name":"sql"})",
         StreamEvent{"tool_start", "", "sql", false}},
        {R"({"type":"tool_execution_result","tool_name":"read_file"})",
         StreamEvent{"tool_end", "", "read_file", false}},
        {R"({"type":"tool_execution_end","toolName":"sql","output":"ignored"})",
         StreamEvent{"tool_end", "", "sql", false}},
        {R"({"type":"tool_execution_update","toolName":"sql","output":"50%"})",
         StreamEvent{"tool_update", "50%", "sql", false}},
        {R"({"type":"tool_execution_update","toolName":"sql"})", nullopt},
        // Failures end the turn.
        {R"({"type":"aborted","error":"model overloaded"})",
         StreamEvent{"error", "aborted: model overloaded", "", true}},
        {R"({"type":"agent_exit"})", StreamEvent{"error", "", "", true}},
        {R"({"type":"backend_error","detail":"sandbox lost"})",
         StreamEvent{"error", "backend_error: sandbox lost", "", true}},
        // Anything else with text is a status line; a non-string member is skipped.
        {R"({"type":"compaction","log":"started"})", StreamEvent{"status", "compaction: started", "", false}},
        {R"({"type":"note","message":5,"text":"","delta":"d"})", StreamEvent{"status", "note: d", "", false}},
        {R"({"type":"compaction","ready":false})", nullopt},
    };
    // The message is streamed with each failure so that a failing row can be found in the output.
    for (const auto& c : cases) EXPECT_EQ(MapEvent(c.message), c.want) << c.message;
}

TEST(PromptFrame, FreshIdThenMessageThenType) {
    const std::string a = PromptFrame("say \"hi\"\n");
    const std::string b = PromptFrame("");
    // A hyphen-free UUID has 32 characters, so the frame is exactly the frame with an empty id
    // plus 32; the literal also shows that the quote and the newline in the prompt are escaped.
    ASSERT_EQ(a.size(), std::string(R"({"id":"","message":"say \"hi\"\n","type":"prompt"})").size() + 32) << a;
    // `{"id":"` is 7 characters long, so the id sits at [7, 39) and the rest of the frame starts
    // at 39.
    EXPECT_EQ(a.substr(0, 7), R"({"id":")");
    for (char c : a.substr(7, 32)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a;
    EXPECT_EQ(a.substr(39), R"(","message":"say \"hi\"\n","type":"prompt"})");
    EXPECT_EQ(b.substr(39), R"(","message":"","type":"prompt"})");
    // Two calls must not share an id, so the id cannot be fixed or taken from the prompt.
    EXPECT_NE(a.substr(7, 32), b.substr(7, 32));
}

// One scripted turn on the loopback server: what the client sent and how it
// closed, for the test to read after the turn.
struct Turn {
    // The fields are written by the server's WebSocket handler and read by the test, so both sides
    // take this mutex.
    std::mutex mu;
    std::string frame;
    int close_code = 0;
    std::string close_reason;
};

using Script = std::function<void(testsupport::WebSocketPeer&)>;

struct Loopback {
    testsupport::HttpServer server;
    websocket::Dialer dialer;
    // Only the dialer is given; the last argument is the credential registry, so a null one here
    // means the redactor gets an empty secret list and events pass unchanged.
    Service service{nullptr, nullptr, &dialer, nullptr};
    Turn turn;
    std::vector<StreamEvent> events;

    // Serves /ws: reads the prompt frame, plays the script, then waits for
    // the client's close.
    explicit Loopback(Script script) {
        // Every dial to /ws gets a new handler run on the same Turn, so after several turns the
        // fields hold what the last connection did.
        server.route("GET", "/ws", [this, script](testsupport::Exchange& ex) {
            ex.accept_websocket([this, script](testsupport::WebSocketPeer& peer) {
                // The first message the client sends is the prompt frame; an empty read records
                // "".
                auto frame = peer.read();
                {
                    std::lock_guard lk(turn.mu);
                    turn.frame = frame ? frame->data : "";
                }
                script(peer);
                // Drains until the client's close arrives, so the close code and reason below are
                // the client's, not ones the script made up.
                while (peer.read()) {
                }
                std::lock_guard lk(turn.mu);
                turn.close_code = peer.received_close_code();
                turn.close_reason = peer.received_close_reason();
            });
        });
    }
    // The token in the query only shows that the URL passes through to the dialer unchanged.
    PreparedSend prepared() { return {.WebSocketURL = server.ws_url("/ws?token=t"), .Prompt = "hi"}; }
    EventCallback collect() {
        return [this](const StreamEvent& e) -> errs::Status {
            events.push_back(e);
            return {};
        };
    }
    // The close the server saw, once the turn's handler finished.
    std::pair<int, std::string> closed() {
        server.stop();
        std::lock_guard lk(turn.mu);
        return {turn.close_code, turn.close_reason};
    }
};

// Maps to {"assistant_delta","Hi","",false}.
const std::string kDelta =
    R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Hi"}})";
// Maps to the terminal {"assistant","Hi","",true}, which ends any turn that reads it.
const std::string kEnd = R"({"type":"agent_end","messages":[{"role":"assistant","content":"Hi"}]})";

TEST(Turn, EventsArriveInOrderAndTheSocketClosesWithTurnComplete) {
    // The connected message is skipped, the ping is not a message the reader sees, the binary
    // delta maps like text, and the last delta is never read because the turn returns at kEnd.
    Loopback b([](testsupport::WebSocketPeer& peer) {
        peer.send_text(R"({"type":"connected"})");
        peer.send_ping("keepalive");
        peer.send_binary(kDelta);  // the message type is not looked at
        peer.send_text(R"({"type":"agent_event","event":{"type":"tool_execution_start","toolName":"sql"}})");
        peer.send_text(kEnd);
        peer.send_text(kDelta);  // after the terminal event: never read
    });
    // Both modes must give the same three events, since a terminal assistant event is not a
    // failure even in strict mode.
    for (bool strict : {false, true}) {
        b.events.clear();
        auto st = strict ? b.service.StreamUntilTerminal(ctx::Context::background(), b.prepared(), b.collect())
                         : b.service.Stream(ctx::Context::background(), b.prepared(), b.collect());
        ASSERT_TRUE(st.ok()) << errs::text(st.error());
        EXPECT_EQ(b.events, (std::vector<StreamEvent>{{"assistant_delta", "Hi", "", false},
                                                      {"tool_start", "", "sql", false},
                                                      {"assistant", "Hi", "", true}}));
    }
    std::string frame;
    {
        std::lock_guard lk(b.turn.mu);
        frame = b.turn.frame;
    }
    // substr(39) skips the random id; the frame checked is the one from the last turn.
    EXPECT_EQ(frame.substr(39), R"(","message":"hi","type":"prompt"})");
    // Closer sends this close whichever way the turn ends.
    EXPECT_EQ(b.closed(), std::make_pair(1000, std::string("turn complete")));
}

// Each case runs with a new Loopback per mode; an expected failure is written as exit code, space,
// then text, so for example 6 goes with the disconnect and 1 with a failed turn.
TEST(Turn, EndingsInBothModes) {
    const ctx::Context bg = ctx::Context::background();
    const struct {
        std::string name;
        Script script;
        std::string lenient;  // "" when the lenient turn ends without error
        std::string strict;
        size_t events;        // seen by the callback in the lenient turn
    } cases[] = {
        {"closed before the end",
         [](testsupport::WebSocketPeer& p) {
             p.send_text(kDelta);
             // After the delta (the one lenient event) the read fails without context end: the
             // lenient turn returns ok, and the strict turn returns the disconnect failure.
             p.close(1011, "bridge lost");
         },
         "", "6 Agent stream disconnected before a terminal result; inspect agent messages before retrying", 1},
        {"a failed turn",
         [](testsupport::WebSocketPeer& p) { p.send_text(R"({"type":"aborted","error":"overloaded"})"); }, "",
         "1 Agent turn failed; inspect agent messages for the recorded outcome", 1},
        {"a backend that will not start",
         [](testsupport::WebSocketPeer& p) { p.send_text(R"({"type":"backend_status","ready":false})"); }, "",
         "1 Agent turn failed; inspect agent messages for the recorded outcome", 1},
        {"a message of exactly the size limit",
         [](testsupport::WebSocketPeer& p) {
             std::string big = R"({"type":"agent_end","messages":[{"role":"assistant","content":")";
             // The closing `"}]}` is 4 bytes, so prefix + filler + suffix is exactly
             // kMaxMessageBytes and must still be read as a normal terminal answer.
             big += std::string(websocket::kMaxMessageBytes - big.size() - 4, 'x') + R"("}]})";
             p.send_text(big);
         },
         "", "", 1},
        {"a message one byte over the limit",
         [](testsupport::WebSocketPeer& p) {
             p.send_text(kDelta);
             // This read fails and closes the socket with 1009, so kEnd is never reached and the
             // lenient turn sees only the first delta.
             p.send_text(std::string(websocket::kMaxMessageBytes + 1, ' '));
             p.send_text(kEnd);
         },
         "", "6 Agent stream disconnected before a terminal result; inspect agent messages before retrying", 1},
    };
    for (const auto& c : cases) {
        for (bool strict : {false, true}) {
            Loopback b(c.script);
            auto st = strict ? b.service.StreamUntilTerminal(bg, b.prepared(), b.collect())
                             : b.service.Stream(bg, b.prepared(), b.collect());
            const std::string got = st.ok() ? "" : std::to_string(clierr::ExitCode(st.error())) + " " +
                                                       errs::text(st.error());
            EXPECT_EQ(got, strict ? c.strict : c.lenient) << c.name << (strict ? " (strict)" : " (lenient)");
            if (!strict) {
                // Only the lenient count is checked, because a strict turn leaves out a terminal
                // error or status event (0 instead of 1 for "a failed turn").
                EXPECT_EQ(b.events.size(), c.events) << c.name;
            }
            // The oversized message closes the socket with 1009 before the turn's own close.
            const int want_code = c.name == "a message one byte over the limit" ? 1009 : 1000;
            // In this case the server started the close itself, so the client's close is not
            // checked.
            if (c.name != "closed before the end") {
                EXPECT_EQ(b.closed().first, want_code) << c.name;
            }
        }
    }
}

TEST(Turn, DeadlinesAndCallbackErrors) {
    // After the delta the handler just waits for the client's close, so the client's next read
    // blocks until the 300 ms deadline.
    Loopback b([](testsupport::WebSocketPeer& p) { p.send_text(kDelta); });  // then hangs
    for (bool strict : {false, true}) {
        const auto deadline = ctx::Context::background().with_timeout(std::chrono::milliseconds(300));
        // A null callback is allowed; the delta is then dropped instead of being handed on.
        auto st = strict ? b.service.StreamUntilTerminal(deadline, b.prepared(), nullptr)
                         : b.service.Stream(deadline, b.prepared(), nullptr);
        ASSERT_FALSE(st.ok());
        // When the context has ended, its error is returned in both modes, not the read failure or
        // the disconnect failure.
        EXPECT_TRUE(errs::is(st.error(), ctx::DeadlineExceeded())) << errs::text(st.error());
    }
    // A callback's error ends the turn unchanged, and the socket still closes.
    const errs::Error stop = errs::make("stdout closed");
    // The callback fails on the first event, the delta, so the turn ends there.
    auto st = b.service.Stream(ctx::Context::background(), b.prepared(),
                               [&](const StreamEvent&) -> errs::Status { return stop; });
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(errs::is(st.error(), stop));
    // closed() stops the server, so it is called only after every turn; the close it reports is
    // the last turn's.
    EXPECT_EQ(b.closed(), std::make_pair(1000, std::string("turn complete")));
}

// The text is inserted without JSON escaping, so it must not contain quotes or backslashes.
std::string delta(const std::string& text) {
    return R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":")" + text + R"("}})";
}

// A platform (or a model) that echoes the turn's credentials: every event
// shows "[redacted]" in their place, a token split over deltas included, in
// both modes; what was held back of a delta goes on before the next other
// event and when the connection drops.
TEST(Turn, EventsNeverCarryACredentialOfTheTurn) {
    // Worked trace of the first case: "token ws-se" shows "token " and holds "ws-se"; the next
    // delta completes "ws-secret", giving "[redacted] and " and holding "access-"; "tok-1."
    // completes the other token; " Bye ws-" holds "ws-", which goes out as its own delta just
    // before the tool update.
    const struct {
        std::string name;
        std::vector<std::string> messages;
        std::vector<StreamEvent> want;
        std::string strict;  // the strict turn's failure; "" when it ends well
    } cases[] = {
        {"echoes of both tokens",
         {R"({"type":"error","message":"upstream rejected Bearer access-tok-1"})", delta("token ws-se"),
          delta("cret and access-"), delta("tok-1."), delta(" Bye ws-"),
          R"({"type":"tool_execution_update","toolName":"ws-secret","output":"sent ws-secret"})",
          R"({"type":"agent_end","messages":[{"role":"assistant","content":"Bearer access-tok-1"}]})"},
         {{"status", "error: upstream rejected Bearer [redacted]", "", false},
          {"assistant_delta", "token ", "", false},
          {"assistant_delta", "[redacted] and ", "", false},
          {"assistant_delta", "[redacted].", "", false},
          {"assistant_delta", " Bye ", "", false},
          {"assistant_delta", "ws-", "", false},
          {"tool_update", "sent [redacted]", "[redacted]", false},
          {"assistant", "Bearer [redacted]", "", true}},
         ""},
        {"a drop after a possible start of a token",
         {delta("cut at ws-")},
         {{"assistant_delta", "cut at ", "", false}, {"assistant_delta", "ws-", "", false}},
         "Agent stream disconnected before a terminal result; inspect agent messages before retrying"},
    };
    for (const auto& c : cases) {
        for (bool strict : {false, true}) {
            std::vector<std::string> calls;
            // The scripted socket replaces the network; the calls it records are not checked here.
            testing::ScriptedDialer dialer(calls);
            dialer.messages = c.messages;
            redact::Registry held;
            held.Add("access-tok-1");
            held.Add("ws-secret");
            // Both tokens in the registry become the redactor's secrets.
            const Service service{nullptr, nullptr, &dialer, &held};
            std::vector<StreamEvent> events;
            auto collect = [&events](const StreamEvent& e) -> errs::Status {
                events.push_back(e);
                return {};
            };
            const PreparedSend prepared{.WebSocketURL = "wss://edge.test/ws?token=ws-secret", .Prompt = "hi"};
            auto st = strict ? service.StreamUntilTerminal(ctx::Context::background(), prepared, collect)
                             : service.Stream(ctx::Context::background(), prepared, collect);
            // Unlike the loopback tests, only the failure text is compared here, without an exit
            // code.
            EXPECT_EQ(st.ok() ? "" : errs::text(st.error()), strict ? c.strict : "") << c.name;
            EXPECT_EQ(events, c.want) << c.name << (strict ? " (strict)" : " (lenient)");
        }
    }
}

}  // namespace
}  // namespace vexamoor::agent
