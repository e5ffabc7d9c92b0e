// The server side of an upgraded WebSocket connection over any Beast stream
// (plain TCP or TLS), for the loopback servers of testsupport. Include only
// from their .cpp files: it brings in Beast.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "testsupport/http_server.h"

namespace vexamoor::testsupport {

// Adapts a Beast WebSocket stream to the WebSocketPeer interface. It holds only a reference, so
// the stream must outlive the peer. Every call blocks and uses the error_code overloads, so
// failures come back as false or nullopt instead of exceptions.
template <class Next>
class BeastPeer final : public WebSocketPeer {
public:
    using Stream = boost::beast::websocket::stream<Next>;
    explicit BeastPeer(Stream& ws) : ws_(ws) {}
    // Text and binary sends share send(), which sets the frame type before each write.
    bool send_text(std::string_view data) override { return send(false, data); }
    bool send_binary(std::string_view data) override { return send(true, data); }
    bool send_ping(std::string_view data) override {
        boost::beast::error_code ec;
        ws_.ping(boost::beast::websocket::ping_data(data.data(), data.size()), ec);
        return !ec;
    }
    std::optional<Message> read() override {
        boost::beast::flat_buffer buf;
        boost::beast::error_code ec;
        ws_.read(buf, ec);
        // A failed read records the close code and reason only when the other side sent a close
        // frame (a reason code other than none) or the stream reports closed. Other errors, such
        // as a reset or end of stream, leave the earlier values, which stay 0 and empty when no
        // close ever arrived.
        if (ec) {
            if (ws_.reason().code != boost::beast::websocket::close_code::none ||
                ec == boost::beast::websocket::error::closed) {
                close_code_ = static_cast<int>(ws_.reason().code);
                close_reason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
            }
            return std::nullopt;
        }
        Message m;
        m.binary = ws_.got_binary();
        // After a read the flat_buffer holds the whole message as one contiguous span, so it is
        // copied in a single step.
        m.data = std::string(static_cast<const char*>(buf.data().data()), buf.data().size());
        return m;
    }
    bool close(int code, std::string_view reason) override {
        boost::beast::error_code ec;
        // The int code is cast to a close_code as given; nothing here checks its range.
        ws_.close(boost::beast::websocket::close_reason(static_cast<boost::beast::websocket::close_code>(code),
                                                        boost::beast::string_view(reason.data(), reason.size())),
                  ec);
        return !ec;
    }
    int received_close_code() const override { return close_code_; }
    std::string received_close_reason() const override { return close_reason_; }

private:
    bool send(bool binary, std::string_view data) {
        boost::beast::error_code ec;
        // The binary flag stays on the stream between writes, so it is set again before every
        // write.
        ws_.binary(binary);
        ws_.write(boost::asio::buffer(data.data(), data.size()), ec);
        return !ec;
    }
    Stream& ws_;
    // 0 until a close frame has been received.
    int close_code_ = 0;
    std::string close_reason_;
};

}  // namespace vexamoor::testsupport
