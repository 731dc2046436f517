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
// Every reply goes out as valid UTF-8: a byte sequence that is no UTF-8
// (an echoed path such as "/%ff", a device's text) becomes U+FFFD.
void SendJson(THttpResponse& response, int status, const std::string& json);
// Serialises the document as the API does: pure ASCII, every character below
// 32 and above 127 escaped as \uXXXX (upper-case hex, surrogate pairs above the BMP).
void SendJsonDoc(THttpResponse& response, int status, const TJson& doc);
std::string DumpJson(const TJson& doc);
// The same, but every character below 32 is a \uXXXX escape too, with no
// short forms (\n, \t): the form of the fiscal replies.
std::string DumpJsonEscaped(const TJson& doc);
// The text with every byte sequence that is no valid UTF-8 (stray
// continuation bytes, truncated or overlong sequences, surrogates, code
// points above U+10FFFF) replaced by U+FFFD.
std::string ValidUtf8(std::string text);
void SendError(THttpResponse& response, int status, int code, const std::string& message);
// Escapes a text for a hand-built JSON string: backslash, quote, the short
// escapes and every other character below 32 as \u00XX; UTF-8 stays as is.
std::string JsonEscape(const std::string& text);

}  // namespace kv
