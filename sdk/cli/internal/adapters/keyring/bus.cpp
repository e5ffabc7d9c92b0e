#include "adapters/keyring/bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "urlx/url.h"

namespace vexamoor::keyring {
namespace {

// How long one wait on the socket lasts before the context is looked at again.
constexpr int kPollMs = 20;
// Far beyond any answer the keyring gets (a secret is at most a frame of the
// helper protocol); a longer message ends the connection.
constexpr uint32_t kMaxMessage = 4u << 20;

constexpr bool kBigEndianHost = std::endian::native == std::endian::big;

enum : uint8_t { kTypeMethodCall = 1, kTypeMethodReturn = 2, kTypeError = 3 };
// The header fields this client writes or reads.
enum : uint8_t {
    kFieldPath = 1,
    kFieldInterface = 2,
    kFieldMember = 3,
    kFieldReplySerial = 5,
    kFieldDestination = 6,
    kFieldSender = 7,
    kFieldSignature = 8
};

// The bus itself, as a destination and as the sender of its own messages
// (which no client can send under its name).
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// A unique connection name (":1.42"), as opposed to a well-known one.
bool unique_name(std::string_view name) { return name.starts_with(':'); }

// --- writing ---------------------------------------------------------------

void pad(std::string& b, size_t n) {
    while (b.size() % n != 0) b.push_back('\0');
}

void put_u32(std::string& b, uint32_t v) {
    pad(b, 4);
    char raw[4];
    std::memcpy(raw, &v, 4);
    b.append(raw, 4);
}

void put_string(std::string& b, std::string_view s) {
    put_u32(b, uint32_t(s.size()));
    b.append(s);
    b.push_back('\0');
}

void put_signature(std::string& b, std::string_view s) {
    b.push_back(char(uint8_t(s.size())));
    b.append(s);
    b.push_back('\0');
}

// Writes an array's length once its elements (aligned to `element_alignment`) are in.
template <class Fill>
void put_array(std::string& b, size_t element_alignment, Fill fill) {
    put_u32(b, 0);
    const size_t length_at = b.size() - 4;
    pad(b, element_alignment);
    const size_t start = b.size();
    fill();
    const uint32_t length = uint32_t(b.size() - start);
    std::memcpy(&b[length_at], &length, 4);
}

void put_field(std::string& b, uint8_t code, char type, std::string_view value) {
    pad(b, 8);
    b.push_back(char(code));
    put_signature(b, std::string_view(&type, 1));
    if (type == 'g') {
        put_signature(b, value);
    } else {
        put_string(b, value);
    }
}

std::string method_call(uint32_t serial, const char* destination, const char* object, const char* iface,
                        const char* member, const BusArgs& args) {
    std::string m;
    m.push_back(kBigEndianHost ? 'B' : 'l');
    m.push_back(char(kTypeMethodCall));
    m.push_back('\0');  // flags
    m.push_back('\1');  // protocol version
    put_u32(m, uint32_t(args.bytes().size()));
    put_u32(m, serial);
    put_array(m, 8, [&] {
        put_field(m, kFieldPath, 'o', object);
        put_field(m, kFieldInterface, 's', iface);
        put_field(m, kFieldMember, 's', member);
        put_field(m, kFieldDestination, 's', destination);
        if (!args.signature().empty()) put_field(m, kFieldSignature, 'g', args.signature());
    });
    pad(m, 8);
    m.append(args.bytes());
    return m;
}

// --- reading ---------------------------------------------------------------

uint32_t get_u32(std::string_view b, size_t at, bool big_endian) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return big_endian == kBigEndianHost ? v : __builtin_bswap32(v);
}

// A parsed message: its type, the serial it answers, its sender (as the bus
// wrote it), its signature and body.
struct Message {
    uint8_t type = 0;
    uint32_t reply_serial = 0;
    std::string sender;
    BusReply reply;
};

// The header's total length and the body's, once the fixed part is in;
// false for a message this client does not read (a bad start or too long).
bool message_lengths(std::string_view b, size_t& fields_end, size_t& total) {
    if ((b[0] != 'l' && b[0] != 'B') || b[3] != 1) return false;
    const bool big = b[0] == 'B';
    const uint32_t body_length = get_u32(b, 4, big);
    const uint32_t fields_length = get_u32(b, 12, big);
    if (body_length > kMaxMessage || fields_length > kMaxMessage) return false;
    fields_end = 16 + size_t(fields_length);
    total = (fields_end + 7) / 8 * 8 + body_length;
    return total <= kMaxMessage;
}

// Reads the header fields of a whole message and takes its body.
bool parse_message(std::string_view b, size_t fields_end, size_t total, Message& m) {
    const bool big = b[0] == 'B';
    m.type = uint8_t(b[1]);
    m.reply.big_endian = big;
    // The fields: an array of (code, variant) from offset 16, which is 8-aligned.
    BusReader r(b.substr(16, fields_end - 16), big);
    while (r.more(fields_end - 16)) {
        uint8_t code = 0;
        std::string type;
        if (!r.structure() || !r.byte(code) || !r.signature(type)) return false;
        if (type == "u") {
            uint32_t v = 0;
            if (!r.u32(v)) return false;
            if (code == kFieldReplySerial) m.reply_serial = v;
        } else if (type == "s" || type == "o") {
            std::string v;
            if (!r.string(v)) return false;
            if (code == kFieldSender) m.sender = std::move(v);
        } else if (type == "g") {
            std::string v;
            if (!r.signature(v)) return false;
            if (code == kFieldSignature) m.reply.signature = std::move(v);
        } else {
            return false;
        }
    }
    if (!r.ok()) return false;
    const size_t body_at = (fields_end + 7) / 8 * 8;
    m.reply.body.assign(b.substr(body_at, total - body_at));
    return true;
}

// Where the session bus is: the address in the environment, else the
// conventional socket in the runtime directory (a path, taken as it is: it is
// no address, and may hold what an address would read as separators or
// escapes). Both empty when neither is there.
struct BusLocation {
    std::string address;
    std::string path;
};

BusLocation session_bus_location() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return {a, {}};
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (!rt || rt[0] != '/') return {};
    std::string path = std::string(rt) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return {{}, std::move(path)};
}

// A connected, non-blocking socket for a Unix socket path or (`abstract`) an
// abstract name; -1 when it does not connect.
int connect_unix(std::string_view path, bool abstract) {
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL byte
    if (path.empty() || offset + path.size() >= sizeof sa.sun_path) return -1;
    std::memcpy(sa.sun_path + offset, path.data(), path.size());
    // A path's closing NUL is counted; an abstract name has none.
    const auto length =
        socklen_t(offsetof(struct sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const struct sockaddr*>(&sa), length);
    } while (r != 0 && errno == EINTR);
    if (r == 0 && ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0) return fd;
    ::close(fd);
    return -1;
}

// A connected, non-blocking socket for the first entry of a bus address
// that connects ("unix:" with "path" or "abstract"); -1 when none does.
int connect_address(std::string_view address) {
    while (!address.empty()) {
        const size_t semicolon = address.find(';');
        std::string_view entry = address.substr(0, semicolon);
        address = semicolon == std::string_view::npos ? std::string_view{} : address.substr(semicolon + 1);
        if (!entry.starts_with("unix:")) continue;
        entry.remove_prefix(5);
        std::string path;
        bool abstract = false;
        while (!entry.empty()) {
            const size_t comma = entry.find(',');
            const std::string_view kv = entry.substr(0, comma);
            entry = comma == std::string_view::npos ? std::string_view{} : entry.substr(comma + 1);
            const size_t eq = kv.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string_view key = kv.substr(0, eq);
            if (key == "path" || key == "abstract") {
                // A broken %XX escape leaves no path: the entry is skipped.
                if (!urlx::unescape(kv.substr(eq + 1), path)) path.clear();
                abstract = key == "abstract";
            }
        }
        if (const int fd = connect_unix(path, abstract); fd >= 0) return fd;
    }
    return -1;
}

// The wait for the socket: at most kPollMs, less when the context ends sooner.
int poll_ms(const ctx::Context& c) {
    int ms = kPollMs;
    if (auto rem = c.remaining()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*rem).count();
        ms = int(std::clamp<long long>(left, 0, kPollMs));
    }
    return ms;
}

}  // namespace

errs::Error bus_unavailable(std::string_view why) {
    return errs::make("secret service unavailable: " + errs::outside(std::string(why)));
}

// --- BusArgs ---------------------------------------------------------------

BusArgs& BusArgs::string(std::string_view s) {
    signature_ += 's';
    put_string(bytes_, s);
    return *this;
}

BusArgs& BusArgs::u32(uint32_t v) {
    signature_ += 'u';
    put_u32(bytes_, v);
    return *this;
}

BusArgs& BusArgs::object_path(std::string_view s) {
    signature_ += 'o';
    put_string(bytes_, s);
    return *this;
}

BusArgs& BusArgs::string_variant(std::string_view s) {
    signature_ += 'v';
    put_signature(bytes_, "s");
    put_string(bytes_, s);
    return *this;
}

BusArgs& BusArgs::bytes_variant(std::string_view b) {
    signature_ += 'v';
    put_signature(bytes_, "ay");
    put_array(bytes_, 1, [&] { bytes_.append(b); });
    return *this;
}

BusArgs& BusArgs::object_paths(const std::vector<std::string>& paths) {
    signature_ += "ao";
    put_array(bytes_, 4, [&] {
        for (const auto& p : paths) put_string(bytes_, p);
    });
    return *this;
}

BusArgs& BusArgs::string_dict(const std::vector<std::pair<std::string, std::string>>& entries) {
    signature_ += "a{ss}";
    put_array(bytes_, 8, [&] {
        for (const auto& [key, value] : entries) {
            pad(bytes_, 8);
            put_string(bytes_, key);
            put_string(bytes_, value);
        }
    });
    return *this;
}

// --- BusReader -------------------------------------------------------------

bool BusReader::align(size_t n) {
    if (!ok_) return false;
    const size_t to = (pos_ + n - 1) / n * n;
    if (to > body_.size()) return fail();
    pos_ = to;
    return true;
}

bool BusReader::byte(uint8_t& out) {
    if (!ok_ || pos_ + 1 > body_.size()) return fail();
    out = uint8_t(body_[pos_++]);
    return true;
}

bool BusReader::u32(uint32_t& out) {
    if (!align(4) || pos_ + 4 > body_.size()) return fail();
    out = get_u32(body_, pos_, big_endian_);
    pos_ += 4;
    return true;
}

bool BusReader::terminated(size_t n, std::string& out) {
    if (n >= body_.size() - pos_ || body_[pos_ + n] != '\0') return fail();
    out.assign(body_.substr(pos_, n));
    pos_ += n + 1;
    return true;
}

bool BusReader::string(std::string& out) {
    uint32_t n = 0;
    return u32(n) && terminated(n, out);
}

bool BusReader::object_path(std::string& out) { return string(out); }

bool BusReader::signature(std::string& out) {
    uint8_t n = 0;
    return byte(n) && terminated(n, out);
}

bool BusReader::boolean(bool& out) {
    uint32_t v = 0;
    if (!u32(v) || v > 1) return fail();
    out = v == 1;
    return true;
}

bool BusReader::bytes(std::string& out) {
    uint32_t n = 0;
    if (!u32(n) || n > body_.size() - pos_) return fail();
    out.assign(body_.substr(pos_, n));
    pos_ += n;
    return true;
}

bool BusReader::object_paths(std::vector<std::string>& out) {
    size_t end = 0;
    if (!array(4, end)) return false;
    while (more(end)) {
        std::string p;
        if (object_path(p)) out.push_back(std::move(p));
    }
    return ok_;
}

bool BusReader::array(size_t element_alignment, size_t& end) {
    uint32_t n = 0;
    if (!u32(n) || !align(element_alignment) || n > body_.size() - pos_) return fail();
    end = pos_ + n;
    return true;
}

bool BusReader::structure() { return align(8); }

// --- BusConnection ---------------------------------------------------------

BusConnection::~BusConnection() {
    if (fd_ >= 0) ::close(fd_);
}

errs::Status BusConnection::open(const ctx::Context& c) {
    if (c.done()) return c.err();
    const BusLocation bus = session_bus_location();
    if (bus.address.empty() && bus.path.empty()) return bus_unavailable("no session bus");
    if (bus.address.find("autolaunch:") != std::string::npos) {
        return bus_unavailable("the session bus is not running");
    }
    fd_ = bus.address.empty() ? connect_unix(bus.path, false) : connect_address(bus.address);
    if (fd_ < 0) return bus_unavailable("cannot connect to the session bus");

    // The EXTERNAL mechanism: this user's id, in decimal, hex-encoded.
    std::string auth("\0AUTH EXTERNAL ", 15);
    for (const char ch : std::to_string(::geteuid())) {
        static constexpr char kHex[] = "0123456789abcdef";
        auth += kHex[uint8_t(ch) >> 4];
        auth += kHex[uint8_t(ch) & 15];
    }
    auth += "\r\n";
    VX_RETURN_IF_ERROR(write_all(c, auth));
    size_t end;
    while ((end = in_.find("\r\n")) == std::string::npos) {
        if (in_.size() > 4096) return bus_unavailable("the session bus answered the authentication oddly");
        VX_RETURN_IF_ERROR(read_some(c));
    }
    if (!in_.starts_with("OK ")) return bus_unavailable("the session bus refused the authentication");
    in_.erase(0, end + 2);
    out_ = "BEGIN\r\n";
    (void)send(kBus, kBusPath, kBus, "Hello");
    return {};
}

uint32_t BusConnection::send(const char* destination, const char* object, const char* iface, const char* member,
                             const BusArgs& args) {
    // The owner of a well-known name is asked for ahead of the first call to
    // it: the bus answers at once, so that answer comes before the call's.
    const std::string name(destination);
    if (name != kBus && !unique_name(name) && !owner_calls_.contains(name)) {
        owner_calls_.emplace(name, queue(kBus, kBusPath, kBus, "GetNameOwner", BusArgs().string(name)));
    }
    return queue(destination, object, iface, member, args);
}

uint32_t BusConnection::queue(const char* destination, const char* object, const char* iface, const char* member,
                              const BusArgs& args) {
    out_ += method_call(++serial_, destination, object, iface, member, args);
    destinations_.emplace(serial_, destination);
    return serial_;
}

errs::Result<std::string> BusConnection::owner_named(const ctx::Context& c, const std::string& name,
                                                     uint32_t serial) {
    auto r = reply(c, serial);
    if (!r.ok() && c.done()) return r.error();
    if (r.ok() && r->signature == "s") {
        BusReader rd = r->reader();
        std::string owner;
        if (rd.string(owner) && rd.done() && unique_name(owner)) return owner;
    }
    return bus_unavailable(name + " has no owner");
}

errs::Result<std::string> BusConnection::replier(const ctx::Context& c, const std::string& destination) {
    if (destination == kBus || unique_name(destination)) return destination;
    if (auto known = owners_.find(destination); known != owners_.end()) return known->second;
    const auto asked = owner_calls_.find(destination);
    if (asked == owner_calls_.end()) return bus_unavailable("no call went to " + destination);
    auto owner = owner_named(c, destination, asked->second);
    if (!owner.ok() && c.done()) return owner.error();
    if (!owner.ok()) {
        // Nobody owns the name yet, but the bus may start its service on
        // demand (desktops commonly start the secret service that way, and
        // some stop it when idle): the calls already sent ask it to, as this
        // does. Its answer comes once the service runs, or at once, as an
        // error, when the bus has no way to start it. Answers to the calls
        // are kept meanwhile and count only from the owner named then.
        auto started = call(c, kBus, kBusPath, kBus, "StartServiceByName", BusArgs().string(destination).u32(0));
        if (!started.ok() && c.done()) return started.error();
        if (started.ok()) {
            owner = owner_named(c, destination, queue(kBus, kBusPath, kBus, "GetNameOwner",
                                                      BusArgs().string(destination)));
            if (!owner.ok() && c.done()) return owner.error();
        }
    }
    owners_.emplace(destination, owner);
    return owner;
}

std::optional<bool> BusConnection::from_replier(uint32_t serial, const Answer& a) const {
    const auto call = destinations_.find(serial);
    if (call == destinations_.end()) return false;  // nothing asked, or already answered
    // The bus's own errors: the name has no owner, or its owner went away.
    if (a.error && a.sender == kBus) return true;
    const std::string& destination = call->second;
    if (destination == kBus || unique_name(destination)) return a.sender == destination;
    const auto owner = owners_.find(destination);
    if (owner == owners_.end()) return std::nullopt;
    return owner->second.ok() && a.sender == *owner->second;
}

errs::Status BusConnection::flush(const ctx::Context& c) {
    if (fd_ < 0) return bus_unavailable("the bus connection is closed");
    if (!out_.empty()) {
        VX_RETURN_IF_ERROR(write_all(c, out_));
        out_.clear();
    }
    return {};
}

errs::Result<BusReply> BusConnection::reply(const ctx::Context& c, uint32_t serial) {
    VX_RETURN_IF_ERROR(flush(c));
    const auto call = destinations_.find(serial);
    if (call == destinations_.end()) return bus_unavailable("no call awaits that answer");
    VX_RETURN_IF_ERROR(replier(c, call->second));
    while (true) {
        // Answers kept while the replier was not known yet are sorted out now.
        for (auto [it, end] = answers_.equal_range(serial); it != end;) {
            if (!from_replier(serial, it->second).value_or(false)) {
                it = answers_.erase(it);
                continue;
            }
            auto answer = std::move(it->second.result);
            answers_.erase(serial);
            destinations_.erase(serial);
            return answer;
        }
        VX_RETURN_IF_ERROR(read_message(c));
    }
}

errs::Result<BusReply> BusConnection::call(const ctx::Context& c, const char* destination, const char* object,
                                           const char* iface, const char* member, const BusArgs& args) {
    return reply(c, send(destination, object, iface, member, args));
}

errs::Status BusConnection::write_all(const ctx::Context& c, std::string_view data) {
    while (!data.empty()) {
        if (c.done()) return c.err();
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p {fd_, POLLOUT, 0};
            (void)::poll(&p, 1, poll_ms(c));
            continue;
        }
        return bus_unavailable("the bus connection was lost");
    }
    return {};
}

errs::Status BusConnection::read_some(const ctx::Context& c) {
    while (true) {
        if (c.done()) return c.err();
        char chunk[16384];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            in_.append(chunk, size_t(n));
            return {};
        }
        if (n == 0) return bus_unavailable("the bus connection was lost");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return bus_unavailable("the bus connection was lost");
        struct pollfd p {fd_, POLLIN, 0};
        (void)::poll(&p, 1, poll_ms(c));
    }
}

errs::Status BusConnection::read_message(const ctx::Context& c) {
    size_t fields_end = 0, total = 0;
    while (in_.size() < 16 || !message_lengths(in_, fields_end, total) || in_.size() < total) {
        if (in_.size() >= 16 && !message_lengths(in_, fields_end, total)) {
            return bus_unavailable("the bus sent a message this client does not read");
        }
        VX_RETURN_IF_ERROR(read_some(c));
    }
    Message m;
    if (!parse_message(in_, fields_end, total, m)) return bus_unavailable("the bus sent a malformed message");
    in_.erase(0, total);
    if (m.reply_serial == 0 || (m.type != kTypeMethodReturn && m.type != kTypeError)) return {};
    Answer a{std::move(m.sender), m.type == kTypeError, bus_unavailable("call refused")};
    if (!a.error) a.result = std::move(m.reply);
    // Dropped at once when it is known not to count.
    if (from_replier(m.reply_serial, a).value_or(true)) answers_.emplace(m.reply_serial, std::move(a));
    return {};
}

// --- the secret service's properties ---------------------------------------

uint32_t send_secret_property_get(BusConnection& conn, const char* object, const char* iface, const char* prop) {
    return conn.send("org.freedesktop.secrets", object, "org.freedesktop.DBus.Properties", "Get",
                     BusArgs().string(iface).string(prop));
}

errs::Result<BusReply> secret_property(const ctx::Context& c, BusConnection& conn, uint32_t serial) {
    VX_ASSIGN_OR_RETURN(BusReply r, conn.reply(c, serial));
    if (r.signature != "v") return bus_unavailable("property reply is not a variant");
    return r;
}

uint32_t send_collections_get(BusConnection& conn) {
    return send_secret_property_get(conn, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                    "Collections");
}

errs::Result<std::vector<std::string>> secret_collections(const ctx::Context& c, BusConnection& conn,
                                                          uint32_t serial) {
    VX_ASSIGN_OR_RETURN(BusReply r, secret_property(c, conn, serial));
    BusReader rd = r.reader();
    std::string type;
    if (!rd.signature(type) || type.empty() || type[0] != 'a') return bus_unavailable("collections are not a list");
    if (type != "ao") return bus_unavailable("collections are not object paths");
    std::vector<std::string> out;
    if (!rd.object_paths(out)) return bus_unavailable("collections are not object paths");
    return out;
}

}  // namespace vexamoor::keyring
