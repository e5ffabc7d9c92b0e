// WebSocket connections (ws, wss) for agent sessions and managed studio
// registration. Each open socket has one I/O thread that alone touches the
// connection; reads, writes and the close are handed to it, so a read on one
// task and a write or close on another never race. Messages are read ahead
// (a few dozen at most), so a reader that keeps up never waits for the I/O
// thread. Messages are limited to 32 KiB; a longer one fails the read and
// closes the connection with 1009.
#pragma once

#include <optional>
#include <string>

#include "ports/websocket.h"

namespace vexamoor::websocket {

inline constexpr size_t kMaxMessageBytes = 32768;

class Dialer final : public ports::WebSocketDialer {
public:
    ports::DialResult Dial(const ctx::Context& c, const std::string& url, const ports::Headers& headers) override;
};

// The close status the peer sent, when err says the peer closed the connection.
std::optional<int> close_status(const errs::Error& err);

}  // namespace vexamoor::websocket
