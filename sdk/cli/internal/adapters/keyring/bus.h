// The package's session-bus client: the D-Bus wire protocol spoken directly
// over the bus's Unix socket, for the few method calls the keyring makes.
// Loading libdbus (and the libraries it needs) cost a command more than its
// whole conversation with the secret service. The connection never starts a
// bus (no autolaunch); calls may be sent before earlier ones are answered,
// and every wait watches a context.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctx/context.h"
#include "errs/result.h"

namespace vexamoor::keyring {

// "secret service unavailable: " and the reason.
errs::Error bus_unavailable(std::string_view why);

// The arguments of a method call, in the wire format, with their signature.
class BusArgs {
public:
    BusArgs& string(std::string_view s);                                            // s
    BusArgs& u32(uint32_t v);                                                       // u
    BusArgs& object_path(std::string_view s);                                       // o
    BusArgs& string_variant(std::string_view s);                                    // v holding s
    BusArgs& bytes_variant(std::string_view b);                                     // v holding ay
    BusArgs& object_paths(const std::vector<std::string>& paths);                   // ao
    BusArgs& string_dict(const std::vector<std::pair<std::string, std::string>>& entries);  // a{ss}

    const std::string& signature() const { return signature_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string signature_;
    std::string bytes_;
};

// Reads the body of a reply; every read checks its bounds and types, and the
// first failure sticks (`ok` turns false and every later read fails).
class BusReader {
public:
    BusReader(std::string_view body, bool big_endian) : body_(body), big_endian_(big_endian) {}

    bool ok() const { return ok_; }
    bool byte(uint8_t& out);             // y
    bool u32(uint32_t& out);             // u
    bool string(std::string& out);       // s
    bool object_path(std::string& out);  // o
    bool signature(std::string& out);    // g, and the signature of a variant
    bool boolean(bool& out);             // b
    bool bytes(std::string& out);        // ay
    bool object_paths(std::vector<std::string>& out);  // ao
    // An array whose elements align to `element_alignment`: the offset where
    // it ends; `more(end)` tells whether an element remains.
    bool array(size_t element_alignment, size_t& end);
    bool more(size_t end) const { return ok_ && pos_ < end; }
    bool structure();  // the start of a struct or dictionary entry
    // The end of the body reached exactly.
    bool done() const { return ok_ && pos_ == body_.size(); }

private:
    bool align(size_t n);
    // The `n` bytes at the position and the NUL after them (the text of a
    // string, object path or signature whose length was just read).
    bool terminated(size_t n, std::string& out);
    bool fail() { return ok_ = false; }

    std::string_view body_;
    bool big_endian_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// A method return: its signature and body.
struct BusReply {
    std::string signature;
    std::string body;
    bool big_endian = false;
    BusReader reader() const { return BusReader(body, big_endian); }
};

// A private connection to the session bus, closed with its owner. Any other
// client of the bus may send it method returns nobody asked for: a reply is
// taken only from the connection its call went to (for a well-known name,
// the owner the bus names when asked, in the same round trip as the call),
// and an error reply also from the bus itself. Calls go without
// NO_AUTO_START: a well-known name that has no owner yet but that the bus
// can start is started, and its owner asked for again once it runs.
class BusConnection {
public:
    BusConnection() = default;
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
    ~BusConnection();

    // Connects to the session bus named by the environment (DBUS_SESSION_BUS_
    // ADDRESS, else the runtime directory's "bus" socket; Unix socket
    // addresses only), authenticates as this user and registers (the
    // registration's answer is not waited for: later replies come after it).
    errs::Status open(const ctx::Context& c);
    // Queues a method call (sent once a reply is waited for); its serial. The
    // first call to a well-known name queues the bus's GetNameOwner before it.
    uint32_t send(const char* destination, const char* object, const char* iface, const char* member,
                  const BusArgs& args = {});
    // Writes the queued calls without waiting for an answer.
    errs::Status flush(const ctx::Context& c);
    // Waits for the answer to the call with `serial`: its return, or a
    // failure for an error answer, a lost connection or the context's end.
    errs::Result<BusReply> reply(const ctx::Context& c, uint32_t serial);
    // send and reply in one.
    errs::Result<BusReply> call(const ctx::Context& c, const char* destination, const char* object,
                                const char* iface, const char* member, const BusArgs& args = {});

private:
    // An answer to a call, as it came: who sent it, and what.
    struct Answer {
        std::string sender;
        bool error = false;
        errs::Result<BusReply> result;
    };

    uint32_t queue(const char* destination, const char* object, const char* iface, const char* member,
                   const BusArgs& args);
    // The connection whose replies count for calls to `destination`: for a
    // well-known name its owner, waited for when the bus has not named it yet
    // (and, when it had none, once the bus has started the name's service).
    errs::Result<std::string> replier(const ctx::Context& c, const std::string& destination);
    // The unique name a GetNameOwner call with `serial` answers.
    errs::Result<std::string> owner_named(const ctx::Context& c, const std::string& name, uint32_t serial);
    // Whether an answer from `sender` may answer the call with `serial`;
    // nothing when that is not known yet (the owner's name is on its way).
    std::optional<bool> from_replier(uint32_t serial, const Answer& a) const;
    errs::Status write_all(const ctx::Context& c, std::string_view data);
    errs::Status read_some(const ctx::Context& c);
    errs::Status read_message(const ctx::Context& c);

    int fd_ = -1;
    uint32_t serial_ = 0;
    std::string out_;  // sent once a reply is waited for
    std::string in_;
    std::map<uint32_t, std::string> destinations_;  // the calls awaiting an answer
    std::map<std::string, uint32_t> owner_calls_;   // well-known name -> the call asking for its owner
    std::map<std::string, errs::Result<std::string>> owners_;
    std::multimap<uint32_t, Answer> answers_;  // more than one while the owner is not known yet
};

// Properties.Get of one property of an object of the secret service, queued
// (calls may be queued together and their answers read in any order), and
// its reply, whose body is one variant.
uint32_t send_secret_property_get(BusConnection& conn, const char* object, const char* iface, const char* prop);
errs::Result<BusReply> secret_property(const ctx::Context& c, BusConnection& conn, uint32_t serial);

// The secret service's collections: the call queued, and the object paths
// its reply lists.
uint32_t send_collections_get(BusConnection& conn);
errs::Result<std::vector<std::string>> secret_collections(const ctx::Context& c, BusConnection& conn,
                                                          uint32_t serial);

}  // namespace vexamoor::keyring
