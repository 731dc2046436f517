/*
 * Checks the pure rules behind the bill-note settings, without a database, a route or a printer.
 * Tables of inputs cover header size and font, the number of copies, the default line total and
 * the file name of the logo. The cases share no state, so rows can be added or moved freely.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "peripherals/billnote/BillNoteSettings.h"

using namespace kv;

namespace {

TEST(BillNoteSettings, StoredValuesFollowTheRules) {
    struct Size {
        const char* given;
        const char* stored;
    } sizes[] = {{"TRIPLE", "triple"}, {"Double", "double"}, {"normal", "normal"},
                 {"huge", "normal"},   {"", "normal"},       {" triple", "normal"}};
    // Case is ignored but spaces are not, so " triple" falls back to normal.
    for (const Size& s : sizes) EXPECT_EQ(BillNoteHeaderSize(s.given), s.stored) << s.given;

    EXPECT_EQ(BillNoteHeaderFont("   "), "Arial");
    EXPECT_EQ(BillNoteHeaderFont(""), "Arial");
    EXPECT_EQ(BillNoteHeaderFont("  DejaVu Sans "), "DejaVu Sans");

    // Limited to 1 through 10: 25 gives 10 and -3 gives 1.
    for (auto [given, stored] : {std::pair{25LL, 10}, std::pair{0LL, 1}, std::pair{-3LL, 1},
                                 std::pair{1LL, 1}, std::pair{10LL, 10}, std::pair{4LL, 4}})
        EXPECT_EQ(BillNoteCopiesToStore(given), stored) << given;
}

TEST(BillNoteSettings, DefaultLineTotalRoundsHalvesAwayFromZero) {
    // The discount comes off the whole line, not each unit: 2 x 15.5 - 3 = 28.
    struct Case {
        double qty, unit, discount, total;
    } cases[] = {
        {1, 0.125, 0, 0.13},                       // 12.5 cents: away from zero, as printed amounts
        {1, 0.375, 0, 0.38}, {1, 2.675, 0, 2.68},  // a binary value a hair below the half
        {2, 15.5, 3, 28},    {3, 1.1, 0, 3.3},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(BillNoteDefaultLineTotal(c.qty, c.unit, c.discount), c.total)
            << c.qty << " x " << c.unit;
}

TEST(BillNoteSettings, LogoFileNameIsTheLastPartOfTheAddress) {
    // Nothing follows the last slash in "uploads/", so its name is empty.
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"http://host:8080/uploads/notaplata/x.png", "x.png"},
        {" logo.png ", "logo.png"},
        {"C:\\poze\\x.png", "C:\\poze\\x.png"},  // backslashes do not split
        {"uploads/", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(BillNoteLogoFileName(c.path), c.name) << c.path;
}

}  // namespace
