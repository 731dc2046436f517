// Large replies that a till fetches again and again (the sale catalogue):
// compressed when the client accepts gzip, and answered 304 without a body
// when the client already holds the same text (its validator).
#pragma once

#include <string>
#include <string_view>

#include "host/HttpTypes.h"

namespace kv {

// True when the request's Accept-Encoding lists gzip (or "*") without q=0.
bool AcceptsGzip(const THttpRequest& request);

// The gzip member (RFC 1952) holding `data`; throws std::runtime_error when
// zlib fails.
std::string GzipCompress(std::string_view data);

// The weak validator of a reply body: W/"<hash>-<length>" in hex.
std::string BodyValidator(std::string_view body);

// True when If-None-Match names the validator (weak comparison) or is "*".
bool ValidatorMatches(const THttpRequest& request, const std::string& validator);

// Sends `json` (a DumpJson text) as a 200 reply that the client may keep and
// must revalidate (Cache-Control: private, no-cache; ETag; Vary:
// Accept-Encoding): 304 with no body when If-None-Match names it, gzip when
// accepted, as it is otherwise.
void SendRevalidatedJson(const THttpRequest& request, THttpResponse& response, std::string json);

}  // namespace kv
