// The JSON text routines of the network terminals: members found by their
// quoted name, values read without a parser, escapes for request bodies.
#include <gtest/gtest.h>

#include <clocale>

#include "payments/JsonText.h"

using namespace kv;
using namespace kv::jsontext;

namespace {

struct TStrCase {
    const char* Text;
    const char* Name;
    const char* Want;
};

TEST(JsonText, StringValues) {
    const TStrCase cases[] = {
        {R"({"status":"APPROVED","rrn":"123"})", "status", "APPROVED"},
        {R"({"status":"APPROVED","rrn":"123"})", "rrn", "123"},
        // A blank between the colon and the opening quote: not found.
        {R"({"status": "APPROVED","rrn":"123"})", "status", ""},
        {R"({"status":"APPROVED"})", "Status", ""},               // case-sensitive
        {R"({"status":12})", "status", ""},                       // not a string
        {R"({"a":{"id":"inner"},"id":"outer"})", "id", "inner"},  // first in the text wins
        {R"({"status":"unterminated)", "status", ""},
        {R"({"v":"a\"b"})", "v", "a\\"},  // escapes are not decoded
        {"not json at all", "status", ""},
        {"", "status", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonStrValue(c.Text, c.Name), c.Want) << c.Text;
}

struct TIntCase {
    const char* Text;
    const char* Name;
    std::int64_t Want;
};

TEST(JsonText, IntegerValues) {
    const TIntCase cases[] = {
        {R"({"amount":1250})", "amount", 1250},
        {R"({"amount":"1250"})", "amount", 0},  // quoted
        {R"({"amount": 1250})", "amount", 0},   // blank after the colon
        {R"({"subamount":7,"amount":1250})", "amount", 1250},
        {R"({"amount":-42,"x":1})", "amount", -42},
        {R"({"amount":12.50})", "amount", 12},  // the whole part
        {R"({"amount":-})", "amount", 0},
        {R"({"amount":1-2})", "amount", 0},
        {R"({"amount":99999999999999999999})", "amount", 0},  // out of range
        {R"({"a":{"amount":1},"amount":2})", "amount", 1},
        {R"({"other":1})", "amount", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonIntValue(c.Text, c.Name), c.Want) << c.Text;
}

TEST(JsonText, FloatValuesIgnoreTheLocale) {
    // A locale whose decimal separator is a comma, when the system has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    for (const char* name : {"ro_RO.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) break;
    const struct {
        const char* Text;
        double Want;
    } cases[] = {
        {R"({"AuthorizedAmount":12.5})", 12.5}, {R"({"AuthorizedAmount":1.25E1})", 12.5},
        {R"({"AuthorizedAmount":+3})", 3},      {R"({"AuthorizedAmount":"12.5"})", 0},
        {R"({"AuthorizedAmount":1.2.3})", 0},   {R"({"Other":1})", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(JsonFloatValue(c.Text, "AuthorizedAmount"), c.Want) << c.Text;
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(JsonText, Escapes) {
    const std::string raw = "a\\b\"c\rd\ne\tf";
    EXPECT_EQ(JsonEscape(raw), "a\\\\b\\\"c\\rd\\ne\tf");
    EXPECT_EQ(JsonEscapeQuotes(raw), "a\\\\b\\\"c\rd\ne\tf");
    EXPECT_EQ(JsonEscape("600112345678"), "600112345678");
}

}  // namespace
