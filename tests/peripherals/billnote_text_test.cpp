#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peripherals/billnote/BillNoteText.h"

using namespace kv;

namespace {

TEST(BillNoteText, TwoColumnsFillTheLineAndNeverCutTheRight) {
    const std::string left45(45, 'a');
    const std::string right48(48, 'r');
    struct Case {
        std::string left, right, expected;
    } cases[] = {
        {"Paine", "3.50 lei", "Paine" + std::string(35, ' ') + "3.50 lei"},
        {left45, "12.00 lei", std::string(38, 'a') + " 12.00 lei"},
        {std::string(38, 'a'), "12.00 lei", std::string(38, 'a') + " 12.00 lei"},
        {"x", right48, " " + right48},
        {"x", right48 + "rr", " " + right48 + "rr"},
        // The euro sign is one character of the line.
        {"\xE2\x82\xAC" + std::string(44, 'b'), "1 lei",
         "\xE2\x82\xAC" + std::string(41, 'b') + " 1 lei"},
        {"", "", std::string(48, ' ')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BillNoteTwoColumns(c.left, c.right), c.expected) << c.left;
}

TEST(BillNoteText, MoneyStoreCodeAndOrderBarcode) {
    EXPECT_EQ(BillNoteMoney(12.5), "12.50 lei");
    EXPECT_EQ(BillNoteMoney(0), "0.00 lei");
    EXPECT_EQ(BillNoteMoney(1234.567), "1234.57 lei");
    struct Store {
        const char* text;
        const char* code;
    } stores[] = {{"12", "012"}, {"012", "012"},   {"234", "234"},  {"000", "000"},
                  {"", "000"},   {"Mag-7", "007"}, {"12345", "345"}};
    for (const Store& s : stores) EXPECT_EQ(BillNoteStoreCode3(s.text), s.code) << s.text;
    // Order id 57, number 3, store "12": check digit over 000057000003 is 5.
    EXPECT_EQ(BillNoteOrderBarcodeText(57, 3, "12"), "0120000570000035");
    // Ids of seven digits widen the order part; the weights still start from
    // the right end.
    EXPECT_EQ(BillNoteOrderBarcodeText(1234567, 12, ""), "00012345670000123");
    EXPECT_EQ(BillNoteOrderBarcodeText(0, 0, "9").back(), '0');
}

TEST(BillNoteText, RasterSetsABitForEveryDarkDot) {
    // 10 x 2: black at x 0 and 9, a grey just below the middle at x 3, the
    // middle grey (white) at x 4; the second row all white.
    const int w = 10, h = 2, stride = w * 3;
    std::vector<uint8_t> rgb(static_cast<size_t>(stride) * h, 255);
    auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &rgb[static_cast<size_t>(y) * stride + x * 3];
        p[0] = r, p[1] = g, p[2] = b;
    };
    set(0, 0, 0, 0, 0);
    set(9, 0, 0, 0, 0);
    set(3, 0, 127, 128, 128);
    set(4, 0, 128, 128, 128);
    const std::string expected = {0x1D, 0x76, 0x30,   0x00, 0x02, 0x00,
                                  0x02, 0x00, '\x90', 0x40, 0x00, 0x00};
    EXPECT_EQ(BillNoteBitmapToRaster(rgb.data(), w, h, stride), expected);
}

}  // namespace
