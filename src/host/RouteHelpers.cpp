#include "host/RouteHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {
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
    out = TJson::parse(ReadRequestBody(request), nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        SendError(response, 400, 400, AInvalidText);
        return false;
    }
    return true;
}

TJson ParseJsonObjectOrEmpty(const std::string& text) {
    TJson j = TJson::parse(text, nullptr, false);
    return (j.is_discarded() || !j.is_object()) ? TJson::object() : j;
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
    SendJsonDoc(response, AOk ? 200 : 422, ADoc);
}

}  // namespace kv
