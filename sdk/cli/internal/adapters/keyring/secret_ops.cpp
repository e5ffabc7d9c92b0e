// The helper's one keyring operation through libsecret, loaded with dlopen
// only in helper mode. Items live in the login collection when the service
// lists it, else in the default alias; they are matched by the attributes
// "username" (the account) and "service".
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstring>
#include <mutex>
#include <string>

#include "adapters/keyring/secret_service.h"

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
    X(secret_item_load_secret_sync)         \
    X(secret_item_get_secret)               \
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
    X(g_error_free)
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

// The collection the items belong to, unlocked; null when unavailable.
SecretCollection* open_collection(SecretService* service) {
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
        found = s.secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err.e);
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
        s.secret_service_unlock_sync(service, objects, nullptr, &unlocked, &err.e);
        s.g_list_free(objects);
        if (unlocked) s.g_list_free_full(unlocked, s.g_object_unref);
        if (err.set() || s.secret_collection_get_locked(found)) {
            s.g_object_unref(found);
            return nullptr;
        }
    }
    return found;
}

}  // namespace

HelperResponse RunSecretServiceOperation(const HelperRequest& req) {
    const auto& s = api();
    if (!s.ok) return answer("unavailable");
    if (req.operation != "get" && req.operation != "set" && req.operation != "delete") return answer("unavailable");

    Obj service;
    {
        Err err;
        service.p = s.secret_service_get_sync(
            static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
            &err.e);
        if (err.set() || !service.p) return answer("unavailable");
    }
    Obj collection;
    collection.p = open_collection(static_cast<SecretService*>(service.p));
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
                                           nullptr, &err.e);
        s.secret_value_unref(value);
        if (err.set() || !item.p) return answer("unavailable");
        return answer("ok");
    }

    ItemList items;
    {
        Err err;
        items.l = s.secret_collection_search_sync(coll, nullptr, attrs.t, SECRET_SEARCH_UNLOCK, nullptr, &err.e);
        if (err.set()) return answer("unavailable");
    }
    if (!items.l) return answer("not_found");
    auto* item = static_cast<SecretItem*>(items.l->data);

    if (req.operation == "delete") {
        Err err;
        if (!s.secret_item_delete_sync(item, nullptr, &err.e) || err.set()) return answer("unavailable");
        return answer("ok");
    }

    Err err;
    if (!s.secret_item_load_secret_sync(item, nullptr, &err.e) || err.set()) return answer("unavailable");
    SecretValue* value = s.secret_item_get_secret(item);
    if (!value) return answer("unavailable");
    gsize len = 0;
    const gchar* bytes = s.secret_value_get(value, &len);
    std::string secret(bytes ? bytes : "", bytes ? len : 0);
    s.secret_value_unref(value);
    return answer("ok", std::move(secret));
}

}  // namespace vexamoor::keyring
