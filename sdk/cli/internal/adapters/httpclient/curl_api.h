// libcurl loaded with dlopen on first use, so that commands that never make a
// request do not pay for loading it (and the executable does not link it).
#pragma once

#include <curl/curl.h>

#include "errs/result.h"

namespace vexamoor::httpclient {

struct CurlApi {
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_wait)(CURLM*, curl_waitfd*, unsigned, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned);
    void (*free)(void*);
};

// The loaded library, or the reason it could not be loaded ("load libcurl: ...").
errs::Result<const CurlApi*> curl_api();

}  // namespace vexamoor::httpclient
