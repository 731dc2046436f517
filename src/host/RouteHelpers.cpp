#include "host/RouteHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

namespace kv {

namespace {

// True when arrays and objects nest no deeper than AMax; brackets inside
// strings do not count. A text that is no JSON may pass: the parser decides.
bool NestingWithin(const std::string& AText, int AMax) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > AMax) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

bool ParseJsonText(const std::string& AText, TJson& AOut) {
    if (!NestingWithin(AText, kMaxJsonDepth)) {
        AOut = TJson(TJson::value_t::discarded);
        return false;
    }
    // The member names seen so far, per open object, indexed by the depth
    // the parser reports for the object's start (its members' names come
    // with that depth plus one). Indexing by depth keeps the list right also
    // inside a dropped member, where the parser reports no object ends.
    std::vector<std::unordered_set<std::string>> names;
    auto firstPairWins = [&names](int depth, TJson::parse_event_t event, TJson& parsed) {
        if (event == TJson::parse_event_t::object_start) {
            const auto d = static_cast<size_t>(depth);
            if (names.size() <= d) names.resize(d + 1);
            names[d].clear();
        } else if (event == TJson::parse_event_t::key && depth >= 1) {
            const auto d = static_cast<size_t>(depth - 1);
            if (d < names.size()) return names[d].insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    AOut = TJson::parse(AText, firstPairWins, false);
    return !AOut.is_discarded();
}
bool RequireMethod(const THttpRequest& request, THttpResponse& response, const char* AMethod) {
    if (request.Method == AMethod) return true;
    SendError(response, 405, 405, std::string("Trebuie ") + AMethod);
    return false;
}

bool RequireGet(const THttpRequest& request, THttpResponse& response) {
    return RequireMethod(request, response, "GET");
}

bool RequirePost(const THttpRequest& request, THttpResponse& response) {
    return RequireMethod(request, response, "POST");
}

bool RequireMethods(const THttpRequest& request, THttpResponse& response, const char* AFirst,
                    const char* ASecond) {
    if (request.Method == AFirst || request.Method == ASecond) return true;
    SendError(response, 405, 405, std::string("Trebuie ") + AFirst + " sau " + ASecond);
    return false;
}

bool ParseJsonObjectBody(const THttpRequest& request, THttpResponse& response, TJson& out,
                         const char* AInvalidText) {
    if (!ParseJsonText(ReadRequestBody(request), out) || !out.is_object()) {
        SendError(response, 400, 400, AInvalidText);
        return false;
    }
    return true;
}

TJson ParseJsonObjectOrEmpty(const std::string& text) {
    TJson j;
    return (!ParseJsonText(text, j) || !j.is_object()) ? TJson::object() : j;
}

std::string BodyForLog(const std::string& ABody) {
    if (ABody.size() <= kLogBodyBytes) return ABody;
    size_t cut = kLogBodyBytes;
    // Back to the start of a UTF-8 sequence, so the line stays readable.
    while (cut > 0 && (static_cast<unsigned char>(ABody[cut]) & 0xC0) == 0x80) --cut;
    return ABody.substr(0, cut) + "... [" + std::to_string(ABody.size()) + " octeti in total]";
}

const TJson* JsonMember(const TJson& AObj, const char* AKey) {
    if (!AObj.is_object()) return nullptr;
    auto it = AObj.find(AKey);
    if (it == AObj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string JsonStr(const TJson& AObj, const char* AKey, const std::string& ADefault) {
    const TJson* v = JsonMember(AObj, AKey);
    if (!v) return ADefault;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number() || v->is_boolean()) return v->dump();
    return ADefault;
}

std::string JsonStrOnly(const TJson& AObj, const char* AKey, const std::string& ADefault) {
    const TJson* v = JsonMember(AObj, AKey);
    return v && v->is_string() ? v->get<std::string>() : ADefault;
}

double JsonNum(const TJson& AObj, const char* AKey, double ADefault) {
    const TJson* v = JsonMember(AObj, AKey);
    if (!v || !v->is_number()) return ADefault;
    return v->get<double>();
}

int JsonInt(const TJson& AObj, const char* AKey, int ADefault) {
    const TJson* v = JsonMember(AObj, AKey);
    if (!v || !v->is_number()) return ADefault;
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0) return ADefault;
        return static_cast<int>(d);
    }
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > 2147483647u ? ADefault : static_cast<int>(u);
    }
    const auto i = v->get<std::int64_t>();
    return (i > 2147483647LL || i < -2147483648LL) ? ADefault : static_cast<int>(i);
}

bool JsonBool(const TJson& AObj, const char* AKey, bool ADefault) {
    const TJson* v = JsonMember(AObj, AKey);
    if (!v || !v->is_boolean()) return ADefault;
    return v->get<bool>();
}

std::string JsonText(const TJson& AValue) {
    if (AValue.is_string()) return AValue.get<std::string>();
    if (AValue.is_null()) return "";
    return AValue.dump();
}

bool JsonWholeNumber(const TJson& AObj, const char* AKey, std::int64_t& AOut) {
    AOut = 0;
    const TJson* v = JsonMember(AObj, AKey);
    if (!v) return true;
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        AOut = v->get<std::int64_t>();
        return true;
    }
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        AOut = static_cast<std::int64_t>(u);
        return true;
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0)
            return false;
        AOut = static_cast<std::int64_t>(d);
        return true;
    }
    return false;
}

std::string JsonRefText(const TJson& AObj, const char* AKey) {
    const TJson* v = JsonMember(AObj, AKey);
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
    if (v->is_number_integer() || v->is_number_unsigned()) return v->dump();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e18)
            return std::to_string(static_cast<std::int64_t>(d));
        return v->dump();
    }
    return {};
}

int ParamInt(const THttpRequest& request, const char* AName, int ADefault) {
    const std::string v = request.Param(AName);
    try {
        size_t used = 0;
        const long long n = std::stoll(v, &used);
        if (used != v.size()) return ADefault;
        return static_cast<int>(std::clamp(n, -2147483648LL, 2147483647LL));
    } catch (...) {
        return ADefault;
    }
}

std::string FailureJson(const std::string& AMessage) {
    TJson j = TJson::object();
    j["success"] = false;
    j["errorMessage"] = AMessage;
    return DumpJson(j);
}

void SendFailure(THttpResponse& response, int AStatus, const std::string& AMessage) {
    SendJson(response, AStatus, FailureJson(AMessage));
}

TJson DeviceResultDoc(bool AOk, const std::string& AVendor) {
    TJson j = TJson::object();
    j["success"] = AOk;
    j["vendor"] = AVendor;
    return j;
}

void SendDeviceResult(THttpResponse& response, TJson ADoc, bool AOk, const std::string& AError) {
    if (!AOk) ADoc["errorMessage"] = AError;
    SendJson(response, AOk ? 200 : 422, DumpJsonEscaped(ADoc));
}

}  // namespace kv
