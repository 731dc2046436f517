// Reply helpers shared by every route group: the JSON content type, the
// standard error object {"success":false,"errorCode":N,"errorMessage":"..."}
// and the escaping of hand-built JSON strings. Reading and checking a request:
// host/RouteHelpers.h.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/HttpTypes.h"

namespace kv {

using TJson = nlohmann::ordered_json;

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// The request body as received (UTF-8 text).
const std::string& ReadRequestBody(const THttpRequest& request);
void SendJson(THttpResponse& response, int status, const std::string& json);
// Serialises the document as the API does: pure ASCII, every character below
// 32 and above 127 escaped as \uXXXX (upper-case hex, surrogate pairs above the BMP).
void SendJsonDoc(THttpResponse& response, int status, const TJson& doc);
std::string DumpJson(const TJson& doc);
void SendError(THttpResponse& response, int status, int code, const std::string& message);
// Escapes a text for a hand-built JSON string: backslash, quote, the short
// escapes and every other character below 32 as \u00XX; UTF-8 stays as is.
std::string JsonEscape(const std::string& text);

}  // namespace kv
