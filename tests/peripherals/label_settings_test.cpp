/*
 * Checks how label settings are normalised before storing, how stored text is turned back into
 * numbers, and how a sold quantity becomes a label count. Each group runs a table of inputs
 * against expected results. Unusable text gives a default, not an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "peripherals/label/LabelSettings.h"

using namespace kv;

namespace {

TEST(LabelSettings, StoredValuesFollowTheRules) {
    struct Text {
        // Connection names are matched without regard to case but not trimmed, so " usb" falls
        // back to "network"; gaps are trimmed, so " 4 " gives "4.0".
        std::string (*rule)(std::string_view);
        const char* given;
        const char* stored;
    } cases[] = {
        {LabelConnectionToStore, "USB", "usb"},
        {LabelConnectionToStore, "network", "network"},
        {LabelConnectionToStore, " usb", "network"},
        {LabelConnectionToStore, "", "network"},
        {LabelProtocolToStore, "ZPL", "zpl"},
        {LabelProtocolToStore, "Epl", "epl"},
        {LabelProtocolToStore, "tpcl", "tpcl"},
        {LabelProtocolToStore, "DPL", "tspl"},
        {LabelProtocolToStore, "", "tspl"},
        {LabelGapToStore, "3", "3.0"},
        {LabelGapToStore, "2.5", "2.5"},
        {LabelGapToStore, " 4 ", "4.0"},
        {LabelGapToStore, "2,5", "2.0"},  // only a point separates decimals
        {LabelGapToStore, "abc", "2.0"},
        {LabelGapToStore, "", "2.0"},
        {LabelGapToStore, "inf", "2.0"},
        {LabelGapToStore, "3mm", "2.0"},
    };
    for (const Text& c : cases) EXPECT_EQ(c.rule(c.given), c.stored) << c.given;
}

TEST(LabelSettings, UnreadablePortCountsAs9100) {
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"9100", 9100}, {"6101", 6101}, {" 515 ", 515},   {"", 9100},
                 {"91x", 9100},  {"9.5", 9100},  {"70000", 70000}, {"99999999999", 9100}};
    // Spaces around the number are accepted, other trailing text is not. 99999999999 does not fit
    // an int and gives the default, while 70000 comes back unchanged.
    for (const Case& c : cases) EXPECT_EQ(LabelPortFromSetting(c.text), c.port) << c.text;
}

TEST(LabelSettings, SoldQuantityGivesTheNumberOfLabels) {
    // Halves round to the even number (2.5 gives 2, 3.5 gives 4), then the result is held between
    // 1 and 200: 0.3 gives 1 and 500 gives 200.
    struct Case {
        double quantity;
        int labels;
    } cases[] = {{2.5, 2}, {3.5, 4}, {0.3, 1},     {500, 200},       {1, 1},
                 {0, 1},   {-4, 1},  {199.6, 200}, {std::nan(""), 1}};
    for (const Case& c : cases)
        EXPECT_EQ(LabelCountForQuantity(c.quantity), c.labels) << c.quantity;
    EXPECT_DOUBLE_EQ(LabelGapFromSetting("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(LabelGapFromSetting("x"), 2);
}

}  // namespace
