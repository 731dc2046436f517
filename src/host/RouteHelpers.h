// How a route handler reads and checks its request. Every route group uses
// these, so the same fault gets the same reply on every route:
//
//   void HandleThing(const THttpRequest& request, THttpResponse& response) {
//       if (!RequirePost(request, response)) return;             // 405 "Trebuie POST"
//       // the route's guards, in the order its texts require: sale session
//       // and rights (stores/SaleGuards.h), admin-or-loopback (host/AdminGuard.h)
//       TJson body;
//       if (!ParseJsonObjectBody(request, response, body)) return;  // 400 "JSON invalid ..."
//       const std::string id = JsonStr(body, "deviceId");         // members with defaults
//       const int count = JsonInt(body, "count", 10);
//       // ... call the store or the device, then answer with SendJsonDoc,
//       // SendError (host/JsonReply.h), SendFailure or SendDeviceResult.
//   }
//
// The member readers are lenient on purpose: an absent member, a JSON null or
// a value of a type the reader cannot use gives the default, and a value that
// is no object reads as an object without members. A route that must refuse
// a wrong type checks the member itself.
#pragma once

#include <cstdint>
#include <string>

#include "host/HttpTypes.h"
#include "host/JsonReply.h"

namespace kv {

inline constexpr const char* kJsonInvalidText = "JSON invalid in corpul cererii.";

// ---- the method ----

// True when the request's method is AMethod; otherwise sends the error reply
// 405 "Trebuie <AMethod>" and returns false.
bool RequireMethod(const THttpRequest& request, THttpResponse& response, const char* AMethod);
bool RequireGet(const THttpRequest& request, THttpResponse& response);
bool RequirePost(const THttpRequest& request, THttpResponse& response);
// A route that takes two methods: 405 "Trebuie <AFirst> sau <ASecond>".
bool RequireMethods(const THttpRequest& request, THttpResponse& response, const char* AFirst,
                    const char* ASecond);

// ---- the body ----

// The deepest nesting of arrays and objects a request may carry.
inline constexpr int kMaxJsonDepth = 64;

// Reads a JSON text that came from outside (a request body, or one stored
// from a request). False, with AOut discarded, for a text that does not
// parse or that nests arrays and objects deeper than kMaxJsonDepth; the
// parse stops at the first level too deep. A member name repeated in one
// object counts by its first pair; the later ones are dropped. The time is
// linear in the text's size, however many arrays, objects or names it holds.
bool ParseJsonText(const std::string& AText, TJson& AOut);

// The body as a JSON object; false, after sending the error reply 400
// AInvalidText, when it is no JSON object (it does not parse, or it is an
// array, a text or a number).
bool ParseJsonObjectBody(const THttpRequest& request, THttpResponse& response, TJson& out,
                         const char* AInvalidText = kJsonInvalidText);
// For a route that reads its body leniently: the text as a JSON object, or an
// empty object when it is none.
TJson ParseJsonObjectOrEmpty(const std::string& text);

// A request body as it goes into a log line: the first 4 KiB (cut at a
// character boundary) and, when there is more, the full length, so that no
// client can fill the disk through the log.
inline constexpr size_t kLogBodyBytes = 4096;
std::string BodyForLog(const std::string& ABody);

// ---- members ----

// The member's value; null when it is absent or JSON null, or when AObj is no
// object.
const TJson* JsonMember(const TJson& AObj, const char* AKey);
// A text; a number or true/false as its JSON text ("12", "1.5", "true").
std::string JsonStr(const TJson& AObj, const char* AKey, const std::string& ADefault = "");
// Only a JSON text counts; anything else gives the default.
std::string JsonStrOnly(const TJson& AObj, const char* AKey, const std::string& ADefault = "");
// Any JSON number.
double JsonNum(const TJson& AObj, const char* AKey, double ADefault);
// Any JSON number in the range of int, a fraction cut off; outside it the default.
int JsonInt(const TJson& AObj, const char* AKey, int ADefault);
// Only true or false.
bool JsonBool(const TJson& AObj, const char* AKey, bool ADefault);
// The text of an array element: a text as it is, null as empty, anything
// else as its JSON text.
std::string JsonText(const TJson& AValue);
// A whole number in the signed 64-bit range (amounts in minor units): a
// missing member or null reads as 0; false, with AOut 0, for anything else (a
// fraction, a text, a value out of range).
bool JsonWholeNumber(const TJson& AObj, const char* AKey, std::int64_t& AOut);
// A reference that tills send both as a text and as a number (receipt
// numbers, RRNs): a text as it is, a whole number as its plain decimal text
// ("12", also for 12.0), another number or true/false as its JSON text;
// missing, null, arrays and objects as empty.
std::string JsonRefText(const TJson& AObj, const char* AKey);

// A query parameter holding a whole decimal number, clamped to the range of
// int; the default when it is missing or anything else.
int ParamInt(const THttpRequest& request, const char* AName, int ADefault);

// ---- replies ----

// {"success":false,"errorMessage":"..."}: the failure object a route builds
// itself (no "errorCode", unlike SendError).
std::string FailureJson(const std::string& AMessage);
void SendFailure(THttpResponse& response, int AStatus, const std::string& AMessage);

// The reply of a device operation: DeviceResultDoc starts it with "success"
// and "vendor", the route adds the operation's own members, SendDeviceResult
// sends it with 200, or on failure adds "errorMessage" and sends it with 422;
// control characters in it are written as \u escapes (DumpJsonEscaped).
TJson DeviceResultDoc(bool AOk, const std::string& AVendor);
void SendDeviceResult(THttpResponse& response, TJson ADoc, bool AOk, const std::string& AError);

}  // namespace kv
