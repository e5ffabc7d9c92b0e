// The helper's one keyring operation through libsecret, loaded with dlopen
// only in helper mode (a read is tried over the bus without it first). Items
// live in the login collection when the service lists it, else in the
// default alias; they are matched by the attributes "username" (the account)
// and "service".
#include <dlfcn.h>
// The calls on object paths are declared apart from the object-based ones
// (the library marks them as subject to change).
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "adapters/keyring/secret_service.h"
#include "text/text.h"

namespace vexamoor::keyring {
namespace {

struct SecretApi {
    bool ok = false;
#define VX_SECRET_FNS(X)                    \
    X(secret_service_get_sync)              \
    X(secret_service_get_collections)       \
    X(secret_service_unlock_sync)           \
    X(secret_collection_for_alias_sync)     \
    X(secret_collection_get_locked)         \
    X(secret_collection_search_sync)        \
    X(secret_item_create_sync)              \
    X(secret_item_delete_sync)              \
    X(secret_value_new)                     \
    X(secret_value_get)                     \
    X(secret_value_unref)                   \
    X(g_dbus_proxy_get_object_path)         \
    X(g_hash_table_new)                     \
    X(g_hash_table_insert)                  \
    X(g_hash_table_unref)                   \
    X(g_str_hash)                           \
    X(g_str_equal)                          \
    X(g_list_free_full)                     \
    X(g_list_free)                          \
    X(g_list_append)                        \
    X(g_object_ref)                         \
    X(g_object_unref)                       \
    X(g_error_free)                         \
    X(secret_service_read_alias_dbus_path_sync)       \
    X(secret_service_unlock_dbus_paths_sync)          \
    X(secret_service_get_secrets_for_dbus_paths_sync) \
    X(g_dbus_proxy_get_cached_property)     \
    X(g_dbus_proxy_get_connection)          \
    X(g_dbus_proxy_get_name)                \
    X(g_dbus_connection_call_sync)          \
    X(g_variant_new)                        \
    X(g_variant_get)                        \
    X(g_variant_get_objv)                   \
    X(g_variant_unref)                      \
    X(g_variant_builder_init)               \
    X(g_variant_builder_add)                \
    X(g_variant_builder_clear)              \
    X(g_hash_table_lookup)                  \
    X(g_strfreev)                           \
    X(g_cancellable_new)                    \
    X(g_cancellable_cancel)                 \
    X(g_free)
#define VX_DECLARE(name) decltype(&::name) name = nullptr;
    VX_SECRET_FNS(VX_DECLARE)
#undef VX_DECLARE
};

const SecretApi& api() {
    static SecretApi a;
    static std::once_flag once;
    std::call_once(once, [] {
        void* h = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!h) return;
        bool all = true;
#define VX_LOAD(name)                                              \
    a.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); \
    all = all && a.name != nullptr;
        VX_SECRET_FNS(VX_LOAD)
#undef VX_LOAD
        a.ok = all;
    });
    return a;
}

// Owners of GLib references, released on every path.
struct Obj {
    gpointer p = nullptr;
    ~Obj() {
        if (p) api().g_object_unref(p);
    }
};
struct Err {
    GError* e = nullptr;
    ~Err() {
        if (e) api().g_error_free(e);
    }
    bool set() const { return e != nullptr; }
};
struct Attributes {
    GHashTable* t = nullptr;
    ~Attributes() {
        if (t) api().g_hash_table_unref(t);
    }
};
struct ItemList {
    GList* l = nullptr;
    ~ItemList() {
        if (l) api().g_list_free_full(l, api().g_object_unref);
    }
};

HelperResponse answer(std::string status, std::string value = {}) {
    return HelperResponse{kProtocolVersion, std::move(status), std::move(value)};
}

// The library's calls are cancelled once the context's deadline passes: each
// would otherwise wait as long as the bus lets a call run, and a prompt as
// long as the user takes.
class Canceller {
public:
    explicit Canceller(const ctx::Context& c) : cancellable_(api().g_cancellable_new()) {
        if (const auto at = c.deadline()) {
            watcher_ = std::thread([this, at = *at] {
                std::unique_lock<std::mutex> g(mu_);
                if (!cv_.wait_until(g, at, [this] { return finished_; })) api().g_cancellable_cancel(cancellable_);
            });
        }
    }
    ~Canceller() {
        {
            std::lock_guard<std::mutex> g(mu_);
            finished_ = true;
        }
        cv_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        api().g_object_unref(cancellable_);
    }
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool finished_ = false;
    std::thread watcher_;
};

// The collection the items belong to, unlocked; null when unavailable.
SecretCollection* open_collection(SecretService* service, GCancellable* cancel) {
    const auto& s = api();
    SecretCollection* found = nullptr;
    {
        ItemList all;
        all.l = s.secret_service_get_collections(service);
        for (GList* i = all.l; i; i = i->next) {
            const char* path = s.g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(i->data));
            if (path && kLoginCollection == path) {
                found = static_cast<SecretCollection*>((s.g_object_ref)(i->data));
                break;
            }
        }
    }
    if (!found) {
        Err err;
        found = s.secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, cancel, &err.e);
        if (err.set() && found) {
            s.g_object_unref(found);
            found = nullptr;
        }
    }
    if (!found) return nullptr;
    if (s.secret_collection_get_locked(found)) {
        GList* objects = s.g_list_append(nullptr, found);
        GList* unlocked = nullptr;
        Err err;
        s.secret_service_unlock_sync(service, objects, cancel, &unlocked, &err.e);
        s.g_list_free(objects);
        if (unlocked) s.g_list_free_full(unlocked, s.g_object_unref);
        if (err.set() || s.secret_collection_get_locked(found)) {
            s.g_object_unref(found);
            return nullptr;
        }
    }
    return found;
}

struct Variant {
    GVariant* v = nullptr;
    ~Variant() {
        if (v) api().g_variant_unref(v);
    }
};

// The object path of the collection the items belong to, as open_collection
// picks it: the login collection when the service lists it, else the default
// alias. Empty when there is none. Reads the service's cached properties and
// at most the alias: no collection objects are made.
std::string collection_path(SecretService* service, GCancellable* cancel) {
    const auto& s = api();
    {
        Variant listed;
        listed.v = s.g_dbus_proxy_get_cached_property(reinterpret_cast<GDBusProxy*>(service), "Collections");
        if (listed.v) {
            gsize n = 0;
            const gchar** paths = s.g_variant_get_objv(listed.v, &n);
            bool login = false;
            for (gsize i = 0; i < n && !login; ++i) login = kLoginCollection == paths[i];
            s.g_free(paths);
            if (login) return std::string(kLoginCollection);
        }
    }
    Err err;
    gchar* alias = s.secret_service_read_alias_dbus_path_sync(service, "default", cancel, &err.e);
    std::string path = alias && !err.set() ? alias : "";
    s.g_free(alias);
    return path == "/" ? "" : path;
}

// One method call on an object of the secret service; null on failure.
GVariant* call(SecretService* service, const std::string& path, const char* iface, const char* method,
               GVariant* args, const char* reply_type, GCancellable* cancel) {
    const auto& s = api();
    auto* proxy = reinterpret_cast<GDBusProxy*>(service);
    Err err;
    GVariant* r = s.g_dbus_connection_call_sync(s.g_dbus_proxy_get_connection(proxy), s.g_dbus_proxy_get_name(proxy),
                                                path.c_str(), iface, method, args,
                                                reinterpret_cast<const GVariantType*>(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, -1, cancel, &err.e);
    if (err.set()) {
        if (r) s.g_variant_unref(r);
        return nullptr;
    }
    return r;
}

bool unlock_path(SecretService* service, const std::string& path, GCancellable* cancel) {
    const auto& s = api();
    const gchar* paths[] = {path.c_str(), nullptr};
    gchar** unlocked = nullptr;
    Err err;
    const gint n = s.secret_service_unlock_dbus_paths_sync(service, paths, cancel, &unlocked, &err.e);
    if (unlocked) s.g_strfreev(unlocked);
    return !err.set() && n == 1;
}

// The secret of the first matching item when the read over the bus alone
// could not settle it (the item is locked, or the service refused the
// transfer session), read with a few calls on object paths instead of building
// collection and item objects (each of which costs the bus several round
// trips), and unlocked once when the service leaves it out.
HelperResponse get_secret(SecretService* service, const HelperRequest& req, GCancellable* cancel) {
    const auto& s = api();
    const std::string collection = collection_path(service, cancel);
    if (collection.empty()) return answer("unavailable");

    std::string item;
    {
        GVariantBuilder b;
        s.g_variant_builder_init(&b, reinterpret_cast<const GVariantType*>("a{ss}"));
        s.g_variant_builder_add(&b, "{ss}", "username", req.account.c_str());
        s.g_variant_builder_add(&b, "{ss}", "service", req.service.c_str());
        Variant r;
        r.v = call(service, collection, "org.freedesktop.Secret.Collection", "SearchItems",
                   s.g_variant_new("(a{ss})", &b), "(ao)", cancel);
        if (!r.v) return answer("unavailable");
        gchar** found = nullptr;
        s.g_variant_get(r.v, "(^ao)", &found);
        if (found && found[0]) item = found[0];
        if (found) s.g_strfreev(found);
    }
    if (item.empty()) return answer("not_found");

    // A locked item (in a locked collection) is left out of the answer:
    // unlocked once and read again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const gchar* paths[] = {item.c_str(), nullptr};
        Err err;
        GHashTable* values = s.secret_service_get_secrets_for_dbus_paths_sync(service, paths, cancel, &err.e);
        if (err.set() || !values) {
            if (values) s.g_hash_table_unref(values);
            return answer("unavailable");
        }
        auto* value = static_cast<SecretValue*>(s.g_hash_table_lookup(values, item.c_str()));
        if (value) {
            gsize len = 0;
            const gchar* bytes = s.secret_value_get(value, &len);
            std::string secret(bytes ? bytes : "", bytes ? len : 0);
            s.g_hash_table_unref(values);
            return answer("ok", std::move(secret));
        }
        s.g_hash_table_unref(values);
        if (attempt == 0 && !unlock_path(service, item, cancel)) break;
    }
    return answer("unavailable");
}

HelperResponse perform(const ctx::Context& c, const HelperRequest& req) {
    if (req.operation == "get") {
        if (auto read = ReadSecretOverBus(c, req)) return std::move(*read);
    }
    if (c.done()) return answer("unavailable");
    const auto& s = api();
    if (!s.ok) return answer("unavailable");
    if (req.operation != "get" && req.operation != "set" && req.operation != "delete") return answer("unavailable");

    const Canceller canceller(c);
    GCancellable* const cancel = canceller.get();
    Obj service;
    {
        // Reading needs only the service and its session; writing and
        // deleting go through collection and item objects.
        const bool read = req.operation == "get";
        Err err;
        service.p = s.secret_service_get_sync(
            static_cast<SecretServiceFlags>(read ? SECRET_SERVICE_OPEN_SESSION
                                                 : SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
            cancel, &err.e);
        if (err.set() || !service.p) return answer("unavailable");
        if (read) return get_secret(static_cast<SecretService*>(service.p), req, cancel);
    }
    Obj collection;
    collection.p = open_collection(static_cast<SecretService*>(service.p), cancel);
    if (!collection.p) return answer("unavailable");

    Attributes attrs;
    attrs.t = s.g_hash_table_new(s.g_str_hash, s.g_str_equal);
    s.g_hash_table_insert(attrs.t, const_cast<char*>("username"), const_cast<char*>(req.account.c_str()));
    s.g_hash_table_insert(attrs.t, const_cast<char*>("service"), const_cast<char*>(req.service.c_str()));
    auto* coll = static_cast<SecretCollection*>(collection.p);

    if (req.operation == "set") {
        const std::string label = "Password for '" + req.account + "' on '" + req.service + "'";
        SecretValue* value = s.secret_value_new(req.secret.data(), gssize(req.secret.size()), "text/plain; charset=utf8");
        Err err;
        Obj item;
        item.p = s.secret_item_create_sync(coll, nullptr, attrs.t, label.c_str(), value, SECRET_ITEM_CREATE_REPLACE,
                                           cancel, &err.e);
        s.secret_value_unref(value);
        if (err.set() || !item.p) return answer("unavailable");
        return answer("ok");
    }

    ItemList items;
    {
        Err err;
        items.l = s.secret_collection_search_sync(coll, nullptr, attrs.t, SECRET_SEARCH_UNLOCK, cancel, &err.e);
        if (err.set()) return answer("unavailable");
    }
    if (!items.l) return answer("not_found");
    auto* item = static_cast<SecretItem*>(items.l->data);

    // (The operation is "delete" here.)
    Err err;
    if (!s.secret_item_delete_sync(item, cancel, &err.e) || err.set()) return answer("unavailable");
    return answer("ok");
}

}  // namespace

HelperResponse RunSecretServiceOperation(const HelperRequest& req) {
    // The service's strings end at a NUL: what follows one would be dropped,
    // and the item of another account read, replaced or deleted.
    if (req.service.find('\0') != std::string::npos || req.account.find('\0') != std::string::npos) {
        return answer("unavailable");
    }
    // The parent's time, when it said; the bus's limits otherwise.
    ctx::Context c = ctx::Context::background();
    if (req.timeout_ms > 0) c = c.with_timeout(std::chrono::milliseconds(req.timeout_ms));
    HelperResponse r = perform(c, req);
    // The response carries text: a secret that is not UTF-8 (another
    // program's item) would arrive altered, so it is refused instead.
    if (r.status == "ok" && !text::valid_utf8(r.value)) return answer("unavailable");
    return r;
}

}  // namespace vexamoor::keyring

#undef VX_SECRET_FNS
