/*
 * Builds JSON by appending straight to one string, with no document in between. BeforeValue places
 * the commas from two pieces of state: a stack with one flag per open object or array, and a mark
 * that a key has just been written. Calls must nest properly, with a Key before each member's
 * value, because nothing here checks the order.
 */
#include "host/JsonText.h"

#include <charconv>
#include <cmath>

#include "host/JsonReply.h"

namespace kv {

TJsonText::TJsonText(std::size_t reserve) {
    FOut.reserve(reserve);
}

void TJsonText::BeforeValue() {
    // A value after its key needs no comma, since Key already came through here. For {"a":1,"b":2}
    // the comma is written by the second Key, not by Int.
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (!FEmpty.empty()) {
        if (!FEmpty.back()) FOut.push_back(',');
        FEmpty.back() = false;
    }
}

TJsonText& TJsonText::BeginObject() {
    BeforeValue();
    FOut.push_back('{');
    FEmpty.push_back(true);
    return *this;
}

TJsonText& TJsonText::EndObject() {
    FOut.push_back('}');
    FEmpty.pop_back();
    return *this;
}

TJsonText& TJsonText::BeginArray() {
    BeforeValue();
    FOut.push_back('[');
    FEmpty.push_back(true);
    return *this;
}

TJsonText& TJsonText::EndArray() {
    FOut.push_back(']');
    FEmpty.pop_back();
    return *this;
}

TJsonText& TJsonText::Key(std::string_view name) {
    // The name is copied without escaping, so it must need none.
    BeforeValue();
    FOut.push_back('"');
    FOut.append(name);
    FOut += "\":";
    FAfterKey = true;
    return *this;
}

TJsonText& TJsonText::String(std::string_view value) {
    BeforeValue();
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            // Escapes and characters beyond ASCII (rare in a catalogue) take
            // the document's own way, so the text stays the same as its.
            FOut += DumpJson(TJson(std::string(value)));
            return *this;
        }
    }
    FOut.push_back('"');
    FOut.append(value);
    FOut.push_back('"');
    return *this;
}

TJsonText& TJsonText::Int(std::int64_t value) {
    BeforeValue();
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    FOut.append(text, static_cast<std::size_t>(end - text));
    return *this;
}

TJsonText& TJsonText::Number(double value) {
    BeforeValue();
    // JSON has no form for NaN or infinity, and the conversion below accepts finite values only.
    if (!std::isfinite(value)) {
        FOut += "null";
        return *this;
    }
    // The shortest text that reads back as the same double, as the document
    // writes it (a whole number keeps its ".0").
    char text[64];
    const char* end = nlohmann::detail::to_chars(text, text + sizeof text, value);
    FOut.append(text, static_cast<std::size_t>(end - text));
    return *this;
}

TJsonText& TJsonText::Bool(bool value) {
    BeforeValue();
    FOut += value ? "true" : "false";
    return *this;
}

TJsonText& TJsonText::Raw(std::string_view json) {
    BeforeValue();
    FOut.append(json);
    return *this;
}

}  // namespace kv
