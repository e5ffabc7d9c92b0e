// WebSocket ports: dial with headers; read, write and close messages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ctx/context.h"
#include "errs/result.h"
#include "ports/http.h"

namespace vexamoor::ports {

enum class MessageType : int { Text = 1, Binary = 2 };

class WebSocket {
public:
    virtual ~WebSocket() = default;
    virtual errs::Status Close(int status_code, const std::string& reason) = 0;
    virtual errs::Result<std::pair<MessageType, std::string>> Read(const ctx::Context& c) = 0;
    virtual errs::Status Write(const ctx::Context& c, MessageType type, std::string_view data) = 0;
};

struct DialResult {
    std::unique_ptr<WebSocket> socket;       // set on success
    std::optional<HTTPResponse> handshake;   // the HTTP answer of the handshake, when there was one
    errs::Error error;
};

class WebSocketDialer {
public:
    virtual ~WebSocketDialer() = default;
    virtual DialResult Dial(const ctx::Context& c, const std::string& url, const Headers& headers) = 0;
};

}  // namespace vexamoor::ports
