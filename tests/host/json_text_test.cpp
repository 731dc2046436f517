// A reply written value by value must be the very text of the same document
// through DumpJson: tills compare and store what they get.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/JsonReply.h"
#include "host/JsonText.h"

using namespace kv;

namespace {

// DumpJson serves as the expected value instead of fixed text, so the two writers cannot drift
// apart unnoticed. The cases cover the places where escaping has a choice: short forms, control
// characters, an embedded zero, surrogate pairs, broken UTF-8 and the slash.
TEST(JsonText, StringsAreTheDocumentsOwnText) {
    const std::string cases[] = {
        "",
        "Produs 00001",
        "ghilimele \" si \\ bara",
        "linia 1\nlinia 2\r\tgata\b\f",
        std::string("nul\0ul", 6),
        "\x01\x1f\x7f",
        "\xC4\x83\xC8\x99\xC8\x9B \xC3\xAE\xC3\xA2",  // Romanian letters
        "\xF0\x9F\x8D\x95",                          // above the BMP
        "\xFF\xC3 rupt",                             // no UTF-8
        "/</script>",
    };
    for (const auto& text : cases) {
        TJsonText out;
        out.String(text);
        EXPECT_EQ(out.Take(), DumpJson(TJson(text))) << text;
    }
}

TEST(JsonText, NumbersAreTheDocumentsOwnText) {
    // The values at risk are those with more than one spelling: negative zero, whole numbers such
    // as 10.0, exponents, and fractions such as 0.1 that binary cannot hold exactly. JSON has no
    // form for NaN or infinity, so the writer must put the same substitute as the document does.
    const double doubles[] = {0.0,
                              -0.0,
                              10.0,
                              9.5,
                              0.1,
                              1.0 / 3,
                              19.99,
                              -2.5e-7,
                              1e20,
                              123456789.125,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
    for (const double d : doubles) {
        TJsonText out;
        out.Number(d);
        EXPECT_EQ(out.Take(), DumpJson(TJson(d))) << d;
    }
    // The smallest 64-bit value has no positive counterpart, so a writer that negates first and
    // prints digits afterwards would overflow on it.
    const std::int64_t ints[] = {0, -1, 42, 2147483647, std::numeric_limits<std::int64_t>::min()};
    for (const std::int64_t i : ints) {
        TJsonText out;
        out.Int(i);
        EXPECT_EQ(out.Take(), DumpJson(TJson(i))) << i;
    }
}

TEST(JsonText, NestedObjectsAndArraysMatchTheDocument) {
    // Members must be assigned here in the order the writer emits them below, because the
    // comparison is on text and not on content.
    TJson doc;
    doc["success"] = true;
    doc["empty"] = TJson::array();
    doc["none"] = TJson::object();
    doc["raw"] = TJson::array({1, "a"});
    doc["items"] = TJson::array();
    for (int i = 0; i < 3; ++i)
        doc["items"].push_back({{"id", i},
                                {"name", "P" + std::to_string(i)},
                                {"price", 1.5 * i},
                                {"on", i % 2 == 0},
                                {"tiers", TJson::array({{{"min", 5.0}}, {{"min", 10.0}}})},
                                {"codes", TJson::array({"594", "200"})}});

    // No call writes a comma: the writer has to know from its own state whether one is due. The
    // empty array and object test that, since a comma is needed after "[]" but not inside it.
    TJsonText out;
    out.BeginObject();
    out.Key("success").Bool(true);
    out.Key("empty").BeginArray().EndArray();
    out.Key("none").BeginObject().EndObject();
    // Raw inserts finished JSON unchanged, yet it must count as a value, or the comma before
    // "items" would be missing.
    out.Key("raw").Raw(DumpJson(TJson::array({1, "a"})));
    out.Key("items").BeginArray();
    for (int i = 0; i < 3; ++i) {
        out.BeginObject();
        out.Key("id").Int(i);
        out.Key("name").String("P" + std::to_string(i));
        out.Key("price").Number(1.5 * i);
        out.Key("on").Bool(i % 2 == 0);
        out.Key("tiers").BeginArray();
        // Each round opens and closes an object of its own, so the second one needs a comma before
        // its brace: [{"min":5.0},{"min":10.0}].
        for (const double min : {5.0, 10.0}) out.BeginObject().Key("min").Number(min).EndObject();
        out.EndArray();
        out.Key("codes").BeginArray().String("594").String("200").EndArray();
        out.EndObject();
    }
    out.EndArray();
    out.EndObject();
    EXPECT_EQ(out.Take(), DumpJson(doc));
}

}  // namespace
