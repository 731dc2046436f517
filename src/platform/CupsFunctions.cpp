// The CUPS client functions the print queues use, opened on first use (see
// LazyLibrary.h).
#include <cups/cups.h>

#include "platform/LazyLibrary.h"

namespace {

// The ABI name of the CUPS client library (package libcups2).
kv::TLazyLibrary& Cups() {
    // The local static is built once, on the first call, even when several threads arrive
    // together, and does not depend on the order in which globals of other sources are
    // initialised. The name carries the ABI number 2, so the signatures listed below have to be
    // those of that ABI.
    static kv::TLazyLibrary library("libcups.so.2");
    return library;
}

}  // namespace

// Each entry gives the library accessor, the return type, the function name, the parameter list
// with types, and the same parameters as bare names for passing on. The parentheses around both
// lists keep their commas inside one macro argument: without them the five parameters of
// cupsCreateJob would count as five separate arguments. A function without parameters is written
// (void), (). The bare names must follow the order of the typed list, or values would be passed in
// the wrong places. The CUPS functions that CupsQueue.cpp calls are all listed, including
// httpClose and ippDelete, which its smart pointers use.
KV_LAZY_FUNCTION(Cups, const char*, cupsServer, (void), ())
KV_LAZY_FUNCTION(Cups, http_encryption_t, cupsEncryption, (void), ())
KV_LAZY_FUNCTION(Cups, ipp_status_t, cupsLastError, (void), ())
KV_LAZY_FUNCTION(Cups, const char*, cupsLastErrorString, (void), ())
KV_LAZY_FUNCTION(Cups, ipp_t*, cupsDoRequest, (http_t * http, ipp_t* request, const char* resource),
                 (http, request, resource))
KV_LAZY_FUNCTION(Cups, int, cupsCreateJob,
                 (http_t * http, const char* name, const char* title, int num_options,
                  cups_option_t* options),
                 (http, name, title, num_options, options))
KV_LAZY_FUNCTION(Cups, http_status_t, cupsStartDocument,
                 (http_t * http, const char* name, int job_id, const char* docname,
                  const char* format, int last_document),
                 (http, name, job_id, docname, format, last_document))
KV_LAZY_FUNCTION(Cups, http_status_t, cupsWriteRequestData,
                 (http_t * http, const char* buffer, size_t length), (http, buffer, length))
KV_LAZY_FUNCTION(Cups, ipp_status_t, cupsFinishDocument, (http_t * http, const char* name),
                 (http, name))
KV_LAZY_FUNCTION(Cups, ipp_status_t, cupsCancelJob2,
                 (http_t * http, const char* name, int job_id, int purge),
                 (http, name, job_id, purge))
KV_LAZY_FUNCTION(Cups, http_t*, httpConnect2,
                 (const char* host, int port, http_addrlist_t* addrlist, int family,
                  http_encryption_t encryption, int blocking, int msec, int* cancel),
                 (host, port, addrlist, family, encryption, blocking, msec, cancel))
KV_LAZY_FUNCTION(Cups, void, httpSetTimeout,
                 (http_t * http, double timeout, http_timeout_cb_t cb, void* user_data),
                 (http, timeout, cb, user_data))
KV_LAZY_FUNCTION(Cups, void, httpClose, (http_t * http), (http))
KV_LAZY_FUNCTION(Cups, http_uri_status_t, httpAssembleURI,
                 (http_uri_coding_t encoding, char* uri, int urilen, const char* scheme,
                  const char* username, const char* host, int port, const char* resource),
                 (encoding, uri, urilen, scheme, username, host, port, resource))
KV_LAZY_FUNCTION(Cups, int, ippPort, (void), ())
KV_LAZY_FUNCTION(Cups, ipp_t*, ippNewRequest, (ipp_op_t op), (op))
KV_LAZY_FUNCTION(Cups, ipp_attribute_t*, ippAddString,
                 (ipp_t * ipp, ipp_tag_t group, ipp_tag_t value_tag, const char* name,
                  const char* language, const char* value),
                 (ipp, group, value_tag, name, language, value))
KV_LAZY_FUNCTION(Cups, void, ippDelete, (ipp_t * ipp), (ipp))
