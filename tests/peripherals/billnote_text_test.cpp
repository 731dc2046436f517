#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "peripherals/billnote/BillNoteText.h"
#include "support/TempDir.h"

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

namespace {

// Rows of a GS v 0 command: (bytes per row, height, then the rows).
struct TRaster {
    int RowBytes = 0;
    int Height = 0;
    std::string Rows;
    bool Ink(int y0, int y1, int x0, int x1) const {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if ((static_cast<unsigned char>(Rows[static_cast<size_t>(y) * RowBytes + x / 8]) >>
                     (7 - x % 8)) &
                    1)
                    return true;
        return false;
    }
};

TRaster Parse(const std::string& command) {
    TRaster r;
    EXPECT_EQ(command.substr(0, 4), std::string("\x1D\x76\x30\x00", 4));
    r.RowBytes = static_cast<unsigned char>(command[4]) | static_cast<unsigned char>(command[5])
                                                              << 8;
    r.Height = static_cast<unsigned char>(command[6]) | static_cast<unsigned char>(command[7]) << 8;
    r.Rows = command.substr(8);
    EXPECT_EQ(r.Rows.size(), static_cast<size_t>(r.RowBytes) * r.Height);
    return r;
}

TEST(BillNoteBanner, StripSizesAndCentredText) {
    struct Case {
        const char* size;
        int height;
    } cases[] = {{"normal", 38}, {"DOUBLE", 54}, {"triple", 70}, {"huge", 38}, {"", 38}};
    for (const Case& c : cases) {
        const TRaster r =
            Parse(BillNoteTextBanner("Restaurant", "Arial", false, BillNoteBannerPixels(c.size)));
        EXPECT_EQ(r.RowBytes, 72) << c.size;
        EXPECT_EQ(r.Height, c.height) << c.size;
    }
    // A short text sits in the middle: ink on both sides of the centre, none
    // near the edges.
    const TRaster r = Parse(BillNoteTextBanner("Ca\xC8\x99", "Arial", true, 32));
    EXPECT_TRUE(r.Ink(0, r.Height, 200, 288));
    EXPECT_TRUE(r.Ink(0, r.Height, 288, 376));
    EXPECT_FALSE(r.Ink(0, r.Height, 0, 150));
    EXPECT_FALSE(r.Ink(0, r.Height, 426, 576));
    // A font that is not installed still draws (with a substitute).
    EXPECT_TRUE(Parse(BillNoteTextBanner("X", "No Such Font 123", false, 32)).Ink(0, 38, 0, 576));
    // An over-wide text starts at the left edge.
    EXPECT_TRUE(
        Parse(BillNoteTextBanner(std::string(80, 'W'), "Arial", false, 32)).Ink(0, 38, 0, 24));
}

}  // namespace

namespace {

void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An uncompressed 24-bit BMP of `w` x `h` whose pixel (x, y) is black when
// `black(x, y)`, else white.
template <typename F>
std::string Bmp(int w, int h, F black) {
    const int rowSize = (w * 3 + 3) / 4 * 4;
    std::string s = "BM";
    Put32(s, 54 + rowSize * h);
    Put32(s, 0);
    Put32(s, 54);
    Put32(s, 40);
    Put32(s, w);
    Put32(s, h);
    s += std::string("\x01\x00\x18\x00", 4);
    Put32(s, 0);
    Put32(s, rowSize * h);
    Put32(s, 2835);
    Put32(s, 2835);
    Put32(s, 0);
    Put32(s, 0);
    for (int y = h - 1; y >= 0; --y) {  // bottom-up
        std::string row;
        for (int x = 0; x < w; ++x) row += std::string(3, black(x, y) ? '\0' : '\xFF');
        row.resize(rowSize, '\0');
        s += row;
    }
    return s;
}

TEST(BillNoteLogo, TwoColourPictureIsStretchedTo576Dots) {
    kvtest::TTempDir dir;
    // 8 x 3: the left half black. 3 x 576 / 8 = 216 rows.
    const std::string path = dir.File("logo.bmp");
    std::ofstream(path, std::ios::binary) << Bmp(8, 3, [](int x, int) { return x < 4; });
    const TRaster r = Parse(BillNoteLogoRaster(path));
    ASSERT_EQ(r.RowBytes, 72);
    ASSERT_EQ(r.Height, 216);
    const std::string row = std::string(36, '\xFF') + std::string(36, '\0');
    for (int y = 0; y < r.Height; ++y)
        ASSERT_EQ(r.Rows.substr(static_cast<size_t>(y) * 72, 72), row) << "row " << y;
    // 10 x 1 gives 57.6 rows, taken to 58; no picture gives nothing.
    std::ofstream(dir.File("thin.bmp"), std::ios::binary)
        << Bmp(10, 1, [](int, int) { return true; });
    EXPECT_EQ(Parse(BillNoteLogoRaster(dir.File("thin.bmp"))).Height, 58);
    // Halves go to the even number: 4.5 rows give 4, 1.5 give 2.
    for (auto [w, rows] : {std::pair{128, 4}, std::pair{384, 2}}) {
        const std::string file = dir.File("w" + std::to_string(w) + ".bmp");
        std::ofstream(file, std::ios::binary) << Bmp(w, 1, [](int, int) { return true; });
        EXPECT_EQ(Parse(BillNoteLogoRaster(file)).Height, rows) << w;
    }
    std::ofstream(dir.File("text.png")) << "not a picture";
    for (const std::string& p :
         {std::string(), std::string("  "), dir.File("missing.png"), dir.File("text.png")})
        EXPECT_EQ(BillNoteLogoRaster(p), "") << p;
}

}  // namespace
