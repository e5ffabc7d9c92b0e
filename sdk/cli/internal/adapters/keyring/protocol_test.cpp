// Frames, strict request decoding and the status rule of the helper protocol.
#include "adapters/keyring/protocol.h"

#include <gtest/gtest.h>

namespace vexamoor::keyring {
namespace {

// Builds a well-formed "set" request frame of exactly `total` bytes by padding the secret with
// 'x'. `total` must be at least the combined size of the fixed head and tail. For total =
// kFrameLimit, the x's fill whatever the head and tail leave, so the frame reaches exactly 65536
// bytes with its closing line feed.
std::string frame_of_size(size_t total) {
    // {"version":1,"operation":"set","service":"s","account":"a","secret":"xxx"}\n
    const std::string head = R"({"version":1,"operation":"set","service":"s","account":"a","secret":")";
    const std::string tail = "\"}\n";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

// The newline rule is checked before the whitespace rule. "{\n}\n" holds two line feeds, so it
// fails the newline rule. "{}\r\n" ends in one line feed with a carriage return before it, so it
// fails the whitespace rule. A lone "\n" is shorter than the two-byte minimum.
TEST(StrictFrame, RefusesAnythingButOnePayloadAndOneNewline) {
    struct Case {
        std::string frame;
        // An empty want_err marks the frame as accepted.
        std::string want_err;  // empty: accepted
    } cases[] = {
        {"{}\n", ""},
        {"{}", "native keyring helper frame must end in exactly one newline"},
        {"\n", "native keyring helper frame must end in exactly one newline"},
        {"{}\n\n", "native keyring helper frame must end in exactly one newline"},
        {"{\n}\n", "native keyring helper frame must end in exactly one newline"},
        {" {}\n", "native keyring helper frame has surrounding whitespace"},
        {"{}\r\n", "native keyring helper frame has surrounding whitespace"},
        {"{}\t\n", "native keyring helper frame has surrounding whitespace"},
    };
    for (const auto& c : cases) {
        auto r = StrictFrame(c.frame);
        if (c.want_err.empty()) {
            EXPECT_TRUE(r.ok()) << c.frame;
        } else {
            // ASSERT stops the case before error() is read from a result that unexpectedly
            // succeeded.
            ASSERT_FALSE(r.ok()) << c.frame;
            EXPECT_EQ(r.error()->message(), c.want_err) << c.frame;
        }
    }
}

TEST(RequestFrame, EncodesInFieldOrderAndOmitsEmptySecret) {
    EXPECT_EQ(EncodeRequestFrame({1, "get", "vexamoor-cli", "work", ""}),
              "{\"version\":1,\"operation\":\"get\",\"service\":\"vexamoor-cli\",\"account\":\"work\"}\n");
    EXPECT_EQ(EncodeRequestFrame({1, "set", "s", "a", "<t>\n"}),
              "{\"version\":1,\"operation\":\"set\",\"service\":\"s\",\"account\":\"a\",\"secret\":\"\\u003ct\\u003e\\n\"}\n");
    // A round trip through the decoder gives back the raw line feed inside the secret.
    auto back = DecodeRequestFrame(EncodeRequestFrame({1, "set", "s", "a", "line\nbreak"}));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->secret, "line\nbreak");
    // The time the parent still waits, when it says.
    EXPECT_EQ(EncodeRequestFrame({1, "get", "s", "a", "", 4999}),
              "{\"version\":1,\"operation\":\"get\",\"service\":\"s\",\"account\":\"a\",\"timeout_ms\":4999}\n");
    // A nonzero timeout survives encoding and strict decoding as an unsigned value.
    back = DecodeRequestFrame(EncodeRequestFrame({1, "set", "s", "a", "x", 4999}));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->timeout_ms, 4999u);
}

// The cases follow the helper's check order. Type errors all read "invalid": an unknown key, a
// negative or quoted timeout, a quoted version, or a non-object. Then come trailing data, the
// version, empty service or account, a secret outside "set", and finally the operation. A "set"
// without a secret passes, so an empty secret is allowed.
TEST(RequestFrame, HelperChecksInOrder) {
    struct Case {
        std::string frame;
        std::string want_err;
    } cases[] = {
        {R"({"version":1,"operation":"get","service":"s","account":"a"})" "\n", ""},
        {R"({"version":1,"operation":"set","service":"s","account":"a"})" "\n", ""},
        {R"({"version":1,"operation":"get","service":"s","account":"a","timeout_ms":5000})" "\n", ""},
        {R"({"version":1,"operation":"get","service":"s","account":"a","extra":1})" "\n",
         "native keyring helper request is invalid"},
        {R"({"version":1,"operation":"get","service":"s","account":"a","timeout_ms":-1})" "\n",
         "native keyring helper request is invalid"},
        {R"({"version":1,"operation":"get","service":"s","account":"a","timeout_ms":"5000"})" "\n",
         "native keyring helper request is invalid"},
        {R"({"version":"1","operation":"get","service":"s","account":"a"})" "\n",
         "native keyring helper request is invalid"},
        {R"([1])" "\n", "native keyring helper request is invalid"},
        {R"({"version":1,"operation":"get","service":"s","account":"a"}{})" "\n",
         "native keyring helper request has trailing data"},
        {R"({"version":2,"operation":"get","service":"s","account":"a"})" "\n",
         "native keyring helper request version is unsupported"},
        {R"({"version":1,"operation":"get","service":"s","account":""})" "\n",
         "native keyring helper request is incomplete"},
        {R"({"version":1,"operation":"get","service":"","account":"a"})" "\n",
         "native keyring helper request is incomplete"},
        {R"({"version":1,"operation":"get","service":"s","account":"a","secret":"x"})" "\n",
         "native keyring helper request has an unexpected secret"},
        {R"({"version":1,"operation":"delete","service":"s","account":"a","secret":"x"})" "\n",
         "native keyring helper request has an unexpected secret"},
        {R"({"version":1,"operation":"list","service":"s","account":"a"})" "\n",
         "native keyring helper operation is invalid"},
    };
    // A case that should pass also prints the error text if decoding fails.
    for (const auto& c : cases) {
        auto r = DecodeRequestFrame(c.frame);
        if (c.want_err.empty()) {
            EXPECT_TRUE(r.ok()) << c.frame << errs::text(r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.frame;
            EXPECT_EQ(r.error()->message(), c.want_err) << c.frame;
        }
    }
}

// The size bound counts the closing line feed: exactly kFrameLimit bytes decode, and one byte more
// is refused.
TEST(RequestFrame, SizeBoundIncludesTheNewline) {
    const std::string exact = frame_of_size(kFrameLimit);
    ASSERT_EQ(exact.size(), kFrameLimit);
    EXPECT_TRUE(DecodeRequestFrame(exact).ok());
    auto over = DecodeRequestFrame(frame_of_size(kFrameLimit + 1));
    ASSERT_FALSE(over.ok());
    // The oversize check reports its own message rather than a frame or JSON error.
    EXPECT_EQ(over.error()->message(), "native keyring helper request is too large");
}

TEST(ResponseFrame, StrictDecodingAndStatusRule) {
    auto ok = DecodeResponseFrame("{\"version\":1,\"status\":\"ok\",\"value\":\"v\"}\n");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->value, "v");
    // An unknown key, a missing line feed, a second frame and non-JSON text all collapse into one
    // message, so the parent never shows the helper's reason.
    for (const char* bad : {"{\"version\":1,\"status\":\"ok\",\"x\":1}\n", "{\"version\":1,\"status\":\"ok\"}",
                            "{\"version\":1,\"status\":\"ok\"}\n{}\n", "nonsense\n"}) {
        auto r = DecodeResponseFrame(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error()->message(), "native keyring helper returned an invalid response");
    }

    // "ok" carries a value only for "get", and an empty value is fine there. "not_found" fits only
    // "get" and "delete" and carries no value. "unavailable" carries no value. Any other status is
    // refused.
    struct Case {
        std::string op, status, value, want_err;
    } cases[] = {
        {"get", "ok", "v", ""},
        {"get", "ok", "", ""},
        {"set", "ok", "", ""},
        {"delete", "ok", "v", "native keyring helper returned a value for a mutation"},
        {"set", "ok", "v", "native keyring helper returned a value for a mutation"},
        {"get", "not_found", "", ""},
        {"delete", "not_found", "", ""},
        {"set", "not_found", "", "native keyring helper returned an invalid not-found response"},
        {"get", "not_found", "v", "native keyring helper returned an invalid not-found response"},
        {"get", "unavailable", "", ""},
        {"get", "unavailable", "v", "native keyring helper returned a value with an error"},
        {"get", "weird", "", "native keyring helper returned an unknown status"},
    };
    for (const auto& c : cases) {
        // The response is built directly with version 1, so only the status rule is tested here,
        // not the framing.
        auto st = CheckStatus(c.op, HelperResponse{1, c.status, c.value});
        if (c.want_err.empty()) {
            EXPECT_TRUE(st.ok()) << c.op << " " << c.status;
        } else {
            ASSERT_FALSE(st.ok()) << c.op << " " << c.status;
            EXPECT_EQ(st.error()->message(), c.want_err);
        }
    }
}

}  // namespace
}  // namespace vexamoor::keyring
