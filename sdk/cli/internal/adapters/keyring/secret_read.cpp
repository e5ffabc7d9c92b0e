// The helper's read of one secret over the package's own bus client: an
// encrypted transfer session (transfer.h), the collection the items belong to
// (the login collection when the service lists it, else the default alias),
// a search by the two attributes and the secret of the first match. Loading
// libsecret and GLib costs a helper more than the whole read, so the read goes
// without them; whatever it cannot settle (a locked item, a refused call or
// algorithm, an answer of an unexpected shape, a secret that does not
// decrypt) is left to the libsecret path, which also unlocks.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "adapters/keyring/bus.h"
#include "adapters/keyring/secret_service.h"
#include "adapters/keyring/transfer.h"

namespace vexamoor::keyring {
namespace {

// As long as the bus itself lets a call run by default (the request's time
// may be shorter).
constexpr auto kCallLimit = std::chrono::seconds(25);
constexpr const char* kDestination = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";

// The object path of ReadAlias's "o"; empty when the reply has another shape.
std::string alias_path(const BusReply& r) {
    if (r.signature != "o") return {};
    BusReader rd = r.reader();
    std::string path;
    if (!rd.object_path(path) || !rd.done()) return {};
    return path;
}

// OpenSession's "vo": the service's public value (a variant holding "ay")
// and the session; false when the reply has another shape.
bool opened_session(const BusReply& r, std::string& service_public, std::string& session) {
    if (r.signature != "vo") return false;
    BusReader rd = r.reader();
    std::string type;
    return rd.signature(type) && type == "ay" && rd.bytes(service_public) && rd.object_path(session) && rd.done() &&
           !session.empty() && session != "/";
}

// The items of a SearchItems reply (ao); nothing when it has another shape.
std::optional<std::vector<std::string>> item_paths(const BusReply& r) {
    if (r.signature != "ao") return std::nullopt;
    BusReader rd = r.reader();
    std::vector<std::string> out;
    if (!rd.object_paths(out) || !rd.done()) return std::nullopt;
    return out;
}

// The secret of `item` in a GetSecrets reply, a{o(oayays)}: item -> (session,
// parameters (the IV), value (encrypted), content type), opened with the
// session's key; nothing when the reply leaves the item out (it is locked),
// has another shape, or the value does not decrypt.
std::optional<std::string> secret_of(const BusReply& r, const std::string& item, const TransferSession& transfer) {
    if (r.signature != "a{o(oayays)}") return std::nullopt;
    BusReader rd = r.reader();
    size_t end = 0;
    rd.array(8, end);
    while (rd.more(end)) {
        std::string path, session, parameters, value, content_type;
        if (!rd.structure() || !rd.object_path(path) || !rd.structure() || !rd.object_path(session) ||
            !rd.bytes(parameters) || !rd.bytes(value) || !rd.string(content_type)) {
            return std::nullopt;
        }
        if (path == item) return transfer.Open(parameters, value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<HelperResponse> ReadSecretOverBus(const ctx::Context& request, const HelperRequest& req) {
    const ctx::Context c = request.with_timeout(kCallLimit);
    BusConnection conn;
    if (!conn.open(c).ok()) return std::nullopt;
    const auto transfer = TransferSession::Begin();
    if (!transfer) return std::nullopt;
    // The session, the collections and the search of the login collection
    // are asked for at once (the search's answer is left unread when the
    // items live elsewhere).
    const BusArgs attributes = BusArgs().string_dict({{"username", req.account}, {"service", req.service}});
    const uint32_t session_call =
        conn.send(kDestination, kServicePath, kServiceInterface, "OpenSession",
                  BusArgs().string(TransferSession::kAlgorithm).bytes_variant(transfer->public_value()));
    const uint32_t collections_call = send_collections_get(conn);
    const std::string login(kLoginCollection);
    const uint32_t login_search = conn.send(kDestination, login.c_str(), kCollectionInterface, "SearchItems", attributes);
    // The library readies its side while the service computes its own.
    if (!conn.flush(c).ok()) return std::nullopt;
    transfer->Prepare();
    auto collections = secret_collections(c, conn, collections_call);
    if (!collections.ok()) return std::nullopt;
    bool has_login = false;
    for (const auto& p : *collections) has_login = has_login || p == login;
    errs::Result<BusReply> search = bus_unavailable("no search");
    if (has_login) {
        search = conn.reply(c, login_search);
    } else {
        auto alias = conn.call(c, kDestination, kServicePath, kServiceInterface, "ReadAlias",
                               BusArgs().string("default"));
        if (!alias.ok()) return std::nullopt;
        const std::string collection = alias_path(*alias);
        if (collection.empty() || collection == "/") return std::nullopt;
        search = conn.call(c, kDestination, collection.c_str(), kCollectionInterface, "SearchItems", attributes);
    }
    auto opened = conn.reply(c, session_call);
    if (!search.ok() || !opened.ok()) return std::nullopt;
    std::string service_public, session;
    if (!opened_session(*opened, service_public, session) || !transfer->Agree(service_public)) return std::nullopt;
    const auto items = item_paths(*search);
    if (!items) return std::nullopt;
    // The first match counts.
    if (items->empty()) return HelperResponse{kProtocolVersion, "not_found", {}};
    auto secrets = conn.call(c, kDestination, kServicePath, kServiceInterface, "GetSecrets",
                             BusArgs().object_paths({items->front()}).object_path(session));
    if (!secrets.ok()) return std::nullopt;
    auto secret = secret_of(*secrets, items->front(), *transfer);
    if (!secret) return std::nullopt;
    return HelperResponse{kProtocolVersion, "ok", std::move(*secret)};
}

}  // namespace vexamoor::keyring
