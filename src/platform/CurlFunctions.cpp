// The libcurl functions the HTTP client uses, opened on first use (see
// LazyLibrary.h).
#include <curl/curl.h>

#include <cstdarg>

#include "platform/LazyLibrary.h"

namespace {

// The ABI name of libcurl built against OpenSSL (package libcurl4): the HTTP
// client hands libcurl OpenSSL contexts.
kv::TLazyLibrary& Curl() {
    static kv::TLazyLibrary library("libcurl.so.4");
    return library;
}

}  // namespace

KV_LAZY_FUNCTION(Curl, CURLcode, curl_global_init, (long flags), (flags))
KV_LAZY_FUNCTION(Curl, CURL*, curl_easy_init, (void), ())
KV_LAZY_FUNCTION(Curl, void, curl_easy_cleanup, (CURL * curl), (curl))
KV_LAZY_FUNCTION(Curl, const char*, curl_easy_strerror, (CURLcode code), (code))
KV_LAZY_FUNCTION(Curl, char*, curl_easy_escape, (CURL * handle, const char* string, int length),
                 (handle, string, length))
KV_LAZY_FUNCTION(Curl, void, curl_free, (void* p), (p))
KV_LAZY_FUNCTION(Curl, curl_slist*, curl_slist_append, (curl_slist * list, const char* data),
                 (list, data))
KV_LAZY_FUNCTION(Curl, void, curl_slist_free_all, (curl_slist * list), (list))
KV_LAZY_FUNCTION(Curl, CURLM*, curl_multi_init, (void), ())
KV_LAZY_FUNCTION(Curl, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
KV_LAZY_FUNCTION(Curl, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
KV_LAZY_FUNCTION(Curl, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy),
                 (multi, easy))
KV_LAZY_FUNCTION(Curl, CURLMcode, curl_multi_perform, (CURLM * multi, int* running),
                 (multi, running))
KV_LAZY_FUNCTION(Curl, CURLMcode, curl_multi_poll,
                 (CURLM * multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds,
                  int timeout_ms, int* ret),
                 (multi, extra_fds, extra_nfds, timeout_ms, ret))
KV_LAZY_FUNCTION(Curl, CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))
KV_LAZY_FUNCTION(Curl, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* msgs_in_queue),
                 (multi, msgs_in_queue))
KV_LAZY_FUNCTION(Curl, const char*, curl_multi_strerror, (CURLMcode code), (code))

// The two variadic functions take exactly one argument after the option,
// whose type the option's number range names (curl.h, CURLOPTTYPE_*); it is
// read as that type and passed on as that type. The name is in parentheses:
// curl.h defines a macro of the same name for calls.
extern "C" CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
    static const auto fn = kv::LazySymbol<decltype(&curl_easy_setopt)>(Curl(), "curl_easy_setopt");
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)  // long (numbers, switches, value lists)
        code = fn(curl, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)  // object, string, list, callback data
        code = fn(curl, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)  // a callback
        code = fn(curl, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)  // a size or offset
        code = fn(curl, option, va_arg(args, curl_off_t));
    else  // struct curl_blob*
        code = fn(curl, option, va_arg(args, void*));
    va_end(args);
    return code;
}

// Every information item is written through one pointer.
extern "C" CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
    static const auto fn =
        kv::LazySymbol<decltype(&curl_easy_getinfo)>(Curl(), "curl_easy_getinfo");
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return fn(curl, info, out);
}
