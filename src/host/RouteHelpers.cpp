/*
 * Gives route handlers their common steps: checking the method, parsing the body, reading members
 * leniently, and sending failures. JSON text goes through ParseJsonText, whose builder assembles
 * the tree from parser events. The Json... readers find their member through JsonMember, so a
 * missing member, a null and a parent that is no object are treated alike. The Require...
 * functions and ParseJsonObjectBody fill in the error reply themselves before they return false,
 * so the handler has only to return.
 */
#include "host/RouteHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace kv {

namespace {

// Builds the tree of a request's JSON text in time linear in its size (the
// library's own callback parser rescans an array or object after each member
// it keeps, and its ordered objects look every name up among the names
// before it): values are gathered per open array or object and each
// container is made once, when it closes. Nesting deeper than kMaxJsonDepth
// stops the parse before the deeper level is read. A name repeated in one
// object keeps its first pair; the others are found by sorting the names,
// so a crafted set of names cannot make the check slow.
class TLinearJsonBuilder {
public:
    // The parser calls these functions as it reads; a false from one of them ends the parse, and
    // ParseJsonText then reports failure.
    bool null() { return Add(TJson(nullptr)); }
    bool boolean(bool value) { return Add(TJson(value)); }
    bool number_integer(TJson::number_integer_t value) { return Add(TJson(value)); }
    bool number_unsigned(TJson::number_unsigned_t value) { return Add(TJson(value)); }
    bool number_float(TJson::number_float_t value, const TJson::string_t&) {
        return Add(TJson(value));
    }
    bool string(TJson::string_t& value) { return Add(TJson(std::move(value))); }
    bool binary(TJson::binary_t&) { return false; }
    bool start_object(std::size_t) { return Open(true); }
    bool start_array(std::size_t) { return Open(false); }
    bool key(TJson::string_t& name) {
        // Kept until the member's value is complete. A nested container gets its own TOpen, so its
        // keys do not overwrite this one.
        FOpen.back().Key = std::move(name);
        return true;
    }
    // CloseObject pops the finished object before Add runs, so Add sees the enclosing container on
    // top, or an empty stack when this was the root.
    bool end_object() { return Add(CloseObject()); }
    bool end_array() {
        TJson array(TJson::value_t::array);
        array.get_ref<TJson::array_t&>() = std::move(FOpen.back().Items);
        FOpen.pop_back();
        return Add(std::move(array));
    }
    // Returning false turns a syntax error into a false result of sax_parse instead of an
    // exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    TJson Take() { return std::move(FRoot); }

private:
    struct TOpen {
        bool Object = false;
        std::string Key;                                     // of the member being read
        std::vector<TJson> Items;                            // an array's values
        std::vector<std::pair<std::string, TJson>> Members;  // an object's pairs, as sent
    };

    bool Open(bool object) {
        // FOpen holds the containers still open, so its size is the current depth: kMaxJsonDepth
        // levels may be open, and the next one is refused.
        if (FOpen.size() >= static_cast<size_t>(kMaxJsonDepth)) return false;
        FOpen.emplace_back().Object = object;
        return true;
    }

    bool Add(TJson value) {
        // With no container open, the value is the whole document.
        if (FOpen.empty()) {
            FRoot = std::move(value);
        } else if (TOpen& top = FOpen.back(); top.Object) {
            top.Members.emplace_back(std::move(top.Key), std::move(value));
        } else {
            top.Items.push_back(std::move(value));
        }
        return true;
    }

    TJson CloseObject() {
        auto& members = FOpen.back().Members;
        // The pairs by name, in the order sent within one name: the first of
        // each run is kept.
        std::vector<size_t> order(members.size());
        // Indexes are sorted, not pairs, so the order sent survives. For {"b":1,"a":2,"b":3} the
        // order becomes 1, 0, 2; neighbours 0 and 2 share "b", so pair 2 is dropped and
        // {"b":1,"a":2} remains. The sort must be stable, or a later pair could come first in its
        // run and be kept.
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&members](size_t a, size_t b) {
            return members[a].first < members[b].first;
        });
        std::vector<bool> keep(members.size(), true);
        for (size_t i = 1; i < order.size(); ++i)
            if (members[order[i]].first == members[order[i - 1]].first) keep[order[i]] = false;
        TJson object(TJson::value_t::object);
        // Appended to the ordered map's own list: its insert would look every
        // name up again.
        TJson::object_t::Container& pairs = object.get_ref<TJson::object_t&>();
        pairs.reserve(static_cast<size_t>(std::count(keep.begin(), keep.end(), true)));
        for (size_t i = 0; i < members.size(); ++i)
            if (keep[i])
                pairs.emplace_back(std::move(members[i].first), std::move(members[i].second));
        // Must come last: members refers into the entry removed here.
        FOpen.pop_back();
        return object;
    }

    std::vector<TOpen> FOpen;
    TJson FRoot;
};

}  // namespace

bool ParseJsonText(const std::string& AText, TJson& AOut) {
    TLinearJsonBuilder builder;
    if (!TJson::sax_parse(AText, &builder)) {
        // A discarded value is neither an object nor null, so JsonMember finds nothing in it and
        // the readers return their defaults.
        AOut = TJson(TJson::value_t::discarded);
        return false;
    }
    AOut = builder.Take();
    return true;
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
    // On failure out holds either the discarded value or the valid JSON that was no object, such
    // as an array.
    if (!ParseJsonText(ReadRequestBody(request), out) || !out.is_object()) {
        SendError(response, 400, 400, AInvalidText);
        return false;
    }
    return true;
}

TJson ParseJsonObjectOrEmpty(const std::string& text) {
    TJson j;
    // Bad text becomes an empty object, so a caller that can do without the data needs no error
    // path.
    return (!ParseJsonText(text, j) || !j.is_object()) ? TJson::object() : j;
}

std::string BodyForLog(const std::string& ABody) {
    if (ABody.size() <= kLogBodyBytes) return ABody;
    // The body is longer than the limit here, so ABody[cut] exists. If the cut falls between the
    // two bytes C3 A9 of one letter, ABody[cut] is A9, a continuation byte; cut steps back to C3
    // and the whole letter is left out.
    size_t cut = kLogBodyBytes;
    // Back to the start of a UTF-8 sequence, so the line stays readable.
    while (cut > 0 && (static_cast<unsigned char>(ABody[cut]) & 0xC0) == 0x80) --cut;
    return ABody.substr(0, cut) + "... [" + std::to_string(ABody.size()) + " octeti in total]";
}

// The pointer leads into AObj and holds only while AObj lives and is not changed.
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
    // A number or boolean is taken as its JSON text: 12 gives "12" and true gives "true". Arrays
    // and objects give the default.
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
        // Checked before the cast, because converting a double outside the range of int is
        // undefined. Fractions are cut toward zero: 12.9 gives 12.
        if (!std::isfinite(d) || d > 2147483647.0 || d < -2147483648.0) return ADefault;
        return static_cast<int>(d);
    }
    if (v->is_number_unsigned()) {
        // Read as unsigned first: as a signed value 18446744073709551615 would turn into -1 and
        // pass the range test.
        const auto u = v->get<std::uint64_t>();
        return u > 2147483647u ? ADefault : static_cast<int>(u);
    }
    const auto i = v->get<std::int64_t>();
    return (i > 2147483647LL || i < -2147483648LL) ? ADefault : static_cast<int>(i);
}

bool JsonBool(const TJson& AObj, const char* AKey, bool ADefault) {
    const TJson* v = JsonMember(AObj, AKey);
    // Only a real true or false counts; 1 and "true" give the default.
    if (!v || !v->is_boolean()) return ADefault;
    return v->get<bool>();
}

std::string JsonText(const TJson& AValue) {
    if (AValue.is_string()) return AValue.get<std::string>();
    if (AValue.is_null()) return "";
    return AValue.dump();
}

bool JsonWholeNumber(const TJson& AObj, const char* AKey, std::int64_t& AOut) {
    // A missing or null member is a success with 0; false means that something is there but is no
    // whole number that fits, and AOut is 0 then as well.
    AOut = 0;
    const TJson* v = JsonMember(AObj, AKey);
    if (!v) return true;
    // is_number_integer is also true for unsigned values, which need their own upper limit below.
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
        // Whole floats lose their fraction, so 42.0 and 42 both give "42", where dump would write
        // "42.0". Below 1e18 the value fits in 64 bits.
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
        // stoll stops at the first character that is no digit: "12x" uses 2 of 3 characters and
        // gives the default. Empty text and numbers too long for long long throw and give it too,
        // while 9999999999 is clamped to 2147483647.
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
    // Only the message is added here; "success" stays as ADoc brought it, so the document must be
    // built with the same AOk.
    if (!AOk) ADoc["errorMessage"] = AError;
    SendJson(response, AOk ? 200 : 422, DumpJsonEscaped(ADoc));
}

}  // namespace kv
