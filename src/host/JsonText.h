// A JSON text written straight out, value after value, for replies too large
// to build as a document first (the sale catalogue: tens of thousands of
// products of thirty members each). The text is the one DumpJson would give
// for the same document: members in the order written, numbers and strings
// in the same form, pure ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class TJsonText {
public:
    explicit TJsonText(std::size_t reserve = 0);

    TJsonText& BeginObject();
    TJsonText& EndObject();
    TJsonText& BeginArray();
    TJsonText& EndArray();
    // The name of the next member; plain ASCII without quotes or backslashes.
    TJsonText& Key(std::string_view name);
    TJsonText& String(std::string_view value);
    TJsonText& Int(std::int64_t value);
    TJsonText& Number(double value);
    TJsonText& Bool(bool value);
    // A value already in JSON text (a DumpJson result).
    TJsonText& Raw(std::string_view json);

    std::string Take() { return std::move(FOut); }

private:
    void BeforeValue();

    std::string FOut;
    // Per open object or array: whether nothing has been written in it yet.
    std::vector<bool> FEmpty;
    bool FAfterKey = false;
};

}  // namespace kv
