// The bus client's wire format (arguments written, bodies read with every
// bound checked) and its choice among the entries of a bus address.
#include "adapters/keyring/bus.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "adapters/keyring/secret_service.h"
#include "adapters/keyring/test_support.h"

namespace vexamoor::keyring {
namespace {

using testing::PrivateBus;

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(char(v));
    return s;
}

// A 32-bit number as the host writes it.
std::string u32(uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

TEST(BusArgs, WritesAlignedArgumentsWithTheirSignature) {
    const BusArgs a = BusArgs().string("plain").string_variant("");
    EXPECT_EQ(a.signature(), "sv");
    EXPECT_EQ(a.bytes(), u32(5) + bytes({'p', 'l', 'a', 'i', 'n', 0,  // s
                                         1, 's', 0,                    // the variant's signature
                                         0, 0, 0}) +                   // padding to 4
                             u32(0) + bytes({0}));                     // the empty string

    // A variant holding bytes (a public value for the transfer session).
    const BusArgs v = BusArgs().string("x").bytes_variant(std::string("\x00\x01\xff", 3));
    EXPECT_EQ(v.signature(), "sv");
    EXPECT_EQ(v.bytes(), u32(1) + bytes({'x', 0,           // s
                                         2, 'a', 'y', 0,     // the variant's signature
                                         0, 0}) +            // padding to 4
                             u32(3) + bytes({0, 1, 0xff}));  // the bytes, no padding inside
    {
        BusReader r(v.bytes(), std::endian::native == std::endian::big);
        std::string s, type, b;
        EXPECT_TRUE(r.string(s) && r.signature(type) && r.bytes(b) && r.done());
        EXPECT_EQ(type, "ay");
        EXPECT_EQ(b, std::string("\x00\x01\xff", 3));
    }

    // What is written reads back, arrays and dictionary entries aligned.
    const BusArgs b = BusArgs()
                          .object_path("/o")
                          .object_paths({"/a", "/bc"})
                          .string_dict({{"username", "work"}, {"service", "vexamoor-cli"}})
                          .object_paths({});
    EXPECT_EQ(b.signature(), "oaoa{ss}ao");
    BusReader r(b.bytes(), std::endian::native == std::endian::big);
    std::string s;
    ASSERT_TRUE(r.object_path(s));
    EXPECT_EQ(s, "/o");
    std::vector<std::string> paths;
    ASSERT_TRUE(r.object_paths(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/bc"}));
    size_t end = 0;
    ASSERT_TRUE(r.array(8, end));
    std::vector<std::string> dict;
    while (r.more(end) && r.structure() && r.string(s)) {
        dict.push_back(s);
        ASSERT_TRUE(r.string(s));
        dict.push_back(s);
    }
    EXPECT_EQ(dict, (std::vector<std::string>{"username", "work", "service", "vexamoor-cli"}));
    paths.clear();
    ASSERT_TRUE(r.object_paths(paths));
    EXPECT_TRUE(paths.empty());
    EXPECT_TRUE(r.done());
}

TEST(BusReader, RefusesWhatRunsPastTheBodyOrBreaksTheFormat) {
    using Read = std::function<bool(BusReader&)>;
    const Read string = [](BusReader& r) {
        std::string s;
        return r.string(s);
    };
    struct Case {
        std::string name, body;
        Read read;
    } cases[] = {
        {"string longer than the body", u32(9) + bytes({'a', 'b', 0}), string},
        {"string without its NUL", u32(2) + "abc", string},
        {"length cut short", bytes({2, 0}), string},
        {"signature longer than the body", bytes({5, 'a', 'o', 0}),
         [](BusReader& r) {
             std::string s;
             return r.signature(s);
         }},
        {"boolean other than 0 or 1", u32(2),
         [](BusReader& r) {
             bool b;
             return r.boolean(b);
         }},
        {"byte array longer than the body", u32(200) + bytes({1, 2}),
         [](BusReader& r) {
             std::string s;
             return r.bytes(s);
         }},
        {"array longer than the body", u32(16) + u32(0),
         [](BusReader& r) {
             size_t end;
             return r.array(8, end);
         }},
        {"an empty body", "",
         [](BusReader& r) {
             uint32_t v;
             return r.u32(v);
         }},
    };
    for (const auto& c : cases) {
        BusReader r(c.body, std::endian::native == std::endian::big);
        EXPECT_FALSE(c.read(r)) << c.name;
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_FALSE(string(r)) << c.name << ": a failure sticks";
    }
}

// Restores the bus address when it goes.
struct AddressGuard {
    std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ~AddressGuard() { ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1); }
};

// The socket path of the private bus's address.
std::string socket_path(const std::string& address) {
    const size_t at = address.find("unix:path=");
    if (at == std::string::npos) return {};
    const std::string path = address.substr(at + 10);
    return path.substr(0, path.find_first_of(",;"));
}

TEST(BusConnection, TakesTheFirstUnixEntryThatConnects) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    AddressGuard guard;
    const std::string path = socket_path(guard.saved);
    ASSERT_FALSE(path.empty()) << guard.saved;
    std::string escaped;  // every byte as %XX, as an address may write it
    for (unsigned char ch : path) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        escaped += '%';
        escaped += kHex[ch >> 4];
        escaped += kHex[ch & 15];
    }
    const auto c = ctx::Context::background().with_timeout(std::chrono::seconds(60));
    struct Case {
        std::string address;
        bool ready;
    } cases[] = {
        {"tcp:host=127.0.0.1,port=9;unix:path=" + path + "-missing;unix:guid=x,path=" + escaped, true},
        {"unix:abstract=vx-no-such-bus-" + std::to_string(::getpid()) + ";unix:path=" + path, true},
        {"tcp:host=127.0.0.1,port=9", false},
        {"unix:path=" + path + "%zz", false},
        {"unix:path=", false},
    };
    for (const auto& tc : cases) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", tc.address.c_str(), 1);
        EXPECT_EQ(SecretServiceReady(c).ok(), tc.ready) << tc.address;
    }
}

// Without an address in the environment, the runtime directory's "bus" socket
// is connected to as it is named: its path is no address, so the separators
// and escapes of one mean nothing in it.
TEST(BusConnection, ConnectsToTheRuntimeDirectorysSocketWhateverItsName) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    AddressGuard guard;
    const std::string path = socket_path(guard.saved);
    ASSERT_FALSE(path.empty()) << guard.saved;
    const char* old_rt = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_rt = old_rt ? old_rt : "";
    testing::TempDir dir;
    const auto c = ctx::Context::background().with_timeout(std::chrono::seconds(60));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const std::string name : {"plain", "a,b", "a;b", "a%41b", "a%zz", "guid=x,path=y"}) {
        const std::string runtime = dir.file(name);
        std::filesystem::create_directories(runtime);
        std::filesystem::create_symlink(path, runtime + "/bus");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_TRUE(SecretServiceReady(c).ok()) << runtime;
    }
    if (old_rt) {
        ::setenv("XDG_RUNTIME_DIR", saved_rt.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

// Runs spoof_replies.py: how many connections it sent its answers to, -1
// when it failed.
int spoof_replies() {
    FILE* spoofer = ::popen(("/usr/bin/python3 " + testing::test_data("spoof_replies.py")).c_str(), "r");
    if (spoofer == nullptr) return -1;
    char out[64] = {};
    const size_t n = std::fread(out, 1, sizeof out - 1, spoofer);
    if (::pclose(spoofer) != 0) return -1;
    return std::atoi(std::string(out, n).c_str());
}

std::string lines(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += p + "\n";
    return out;
}

// Another client on the bus may send method returns that nobody asked for,
// with any reply serial: only the secret service's own answer counts.
TEST(BusConnection, TakesRepliesOnlyFromTheSecretService) {
    PrivateBus bus("keyring");
    ASSERT_TRUE(bus.ok());
    const auto c = ctx::Context::background().with_timeout(std::chrono::seconds(60));
    BusConnection conn;
    ASSERT_TRUE(conn.open(c).ok());
    // A round trip to the bus: the connection has its name once it is answered.
    ASSERT_TRUE(conn.call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId").ok());
    // The spoofed answers are on their way before the question is.
    ASSERT_GT(spoof_replies(), 0) << "nobody to spoof";

    auto collections = secret_collections(c, conn, send_collections_get(conn));
    ASSERT_TRUE(collections.ok()) << errs::text(collections.error());
    const std::string listed = lines(*collections);
    EXPECT_NE(listed.find(std::string(kLoginCollection) + "\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("spoofed"), std::string::npos) << listed;
}

// The same while the bus is still starting the service: nobody owns its name
// when the call goes out, answers that come before it runs are kept until the
// bus names the owner, and only the owner's own counts.
TEST(BusConnection, TakesRepliesOnlyFromTheServiceTheBusStarted) {
    PrivateBus bus("on-demand:keyring");
    ASSERT_TRUE(bus.ok());
    bus.hold_start(true);
    const auto c = ctx::Context::background().with_timeout(std::chrono::seconds(60));
    BusConnection conn;
    ASSERT_TRUE(conn.open(c).ok());
    ASSERT_TRUE(conn.call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId").ok());
    const uint32_t serial = send_collections_get(conn);
    ASSERT_TRUE(conn.flush(c).ok());
    ASSERT_GT(spoof_replies(), 0) << "nobody to spoof";
    EXPECT_FALSE(bus.service_started()) << "the spoofed answers came first";
    bus.hold_start(false);

    auto collections = secret_collections(c, conn, serial);
    ASSERT_TRUE(collections.ok()) << errs::text(collections.error());
    const std::string listed = lines(*collections);
    EXPECT_NE(listed.find(std::string(kLoginCollection) + "\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("spoofed"), std::string::npos) << listed;
    EXPECT_TRUE(bus.service_started());
}

}  // namespace
}  // namespace vexamoor::keyring
