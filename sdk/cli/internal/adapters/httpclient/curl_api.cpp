/*
 * Loads libcurl at run time the first time it is needed and turns its entry points into a table of
 * function pointers. curl_api runs the load exactly once per process, even under concurrent first
 * calls; every call, that first one included, then returns either the stored table or the stored
 * error, and a failed load is never retried. The load opens libcurl.so.4, looks up every symbol
 * the table needs plus curl_global_init, and only after all of them are found calls that
 * initialiser once.
 */
#include "adapters/httpclient/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace vexamoor::httpclient {
namespace {

// Holds the outcome of a load: error is set on failure, and api is only meant to be used when it
// is not.
struct Loaded {
    CurlApi api{};
    errs::Error error;
};

// Looks up one symbol; on failure it records the name only if none was recorded yet, so the error
// reports the first missing symbol in lookup order.
template <class F>
bool bind(void* lib, const char* name, F& out, std::string& missing) {
    void* sym = dlsym(lib, name);
    if (!sym) {
        if (missing.empty()) missing = name;
        return false;
    }
    out = reinterpret_cast<F>(sym);
    return true;
}

Loaded load() {
    Loaded l;
    // RTLD_NOW resolves the library's own symbols at load time rather than on first call, and
    // RTLD_LOCAL keeps them out of the global symbol namespace.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // dlerror can return null, so a fixed text stands in for its message.
        const char* why = dlerror();
        l.error = errs::make(errs::Message::own(std::string("load libcurl: ") + (why ? why : "libcurl.so.4 not found")));
        return l;
    }
    std::string missing;
    CurlApi& a = l.api;
    bind(lib, "curl_easy_setopt", a.easy_setopt, missing);
    bind(lib, "curl_easy_getinfo", a.easy_getinfo, missing);
    bind(lib, "curl_easy_init", a.easy_init, missing);
    bind(lib, "curl_easy_cleanup", a.easy_cleanup, missing);
    bind(lib, "curl_easy_reset", a.easy_reset, missing);
    bind(lib, "curl_easy_strerror", a.easy_strerror, missing);
    bind(lib, "curl_slist_append", a.slist_append, missing);
    bind(lib, "curl_slist_free_all", a.slist_free_all, missing);
    bind(lib, "curl_multi_init", a.multi_init, missing);
    bind(lib, "curl_multi_cleanup", a.multi_cleanup, missing);
    bind(lib, "curl_multi_add_handle", a.multi_add_handle, missing);
    bind(lib, "curl_multi_remove_handle", a.multi_remove_handle, missing);
    bind(lib, "curl_multi_perform", a.multi_perform, missing);
    bind(lib, "curl_multi_wait", a.multi_wait, missing);
    bind(lib, "curl_multi_info_read", a.multi_info_read, missing);
    bind(lib, "curl_url", a.url, missing);
    bind(lib, "curl_url_cleanup", a.url_cleanup, missing);
    bind(lib, "curl_url_set", a.url_set, missing);
    bind(lib, "curl_url_get", a.url_get, missing);
    bind(lib, "curl_free", a.free, missing);
    // curl_global_init is needed only here, so it stays outside the table.
    CURLcode (*global_init)(long) = nullptr;
    bind(lib, "curl_global_init", global_init, missing);
    // Every lookup above runs even after one fails; if, say, curl_url and curl_free are both
    // missing, the error names curl_url.
    if (!missing.empty()) {
        l.error = errs::make("load libcurl: symbol " + errs::outside(missing) + " not found");
        return l;
    }
    // Initialisation runs only once every symbol has been found, and its failure is stored in the
    // same way as a load failure.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        l.error = errs::make("load libcurl: initialisation failed");
    }
    // The library stays loaded until the process ends.
    return l;
}

}  // namespace

errs::Result<const CurlApi*> curl_api() {
    static std::once_flag once;
    static Loaded* loaded = nullptr;
    // call_once ensures exactly one thread performs the load while the others wait for it; the
    // result is allocated with new and never deleted, so the returned pointer stays valid for the
    // rest of the process.
    std::call_once(once, [] { loaded = new Loaded(load()); });
    // A failed load is kept, so every later call returns the same error without trying dlopen
    // again.
    if (loaded->error) return loaded->error;
    return &loaded->api;
}

}  // namespace vexamoor::httpclient
