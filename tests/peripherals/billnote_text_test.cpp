#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "peripherals/billnote/BillNoteText.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"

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

using kvtest::Bmp;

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

uint32_t Crc32(const std::string& s) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
}

void PutBe32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An 8-bit RGB PNG whose picture data is one stored (uncompressed) deflate block.
template <typename F>
std::string Png(int w, int h, F black) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < w; ++x) raw += std::string(3, black(x, y) ? '\0' : '\xFF');
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    std::string z = "\x78\x01\x01";
    const uint16_t n = static_cast<uint16_t>(raw.size());
    z += static_cast<char>(n & 0xFF), z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF), z += static_cast<char>((~n >> 8) & 0xFF);
    z += raw;
    PutBe32(z, (b << 16) | a);
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string c;
        PutBe32(c, static_cast<uint32_t>(data.size()));
        c += type + data;
        PutBe32(c, Crc32(type + data));
        return c;
    };
    std::string ihdr;
    PutBe32(ihdr, w);
    PutBe32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) +
           chunk("IEND", "");
}

// A two-colour GIF (0 black, 1 white) whose LZW stream starts every pixel with a
// clear code, so codes stay three bits wide and no table is needed to write it.
template <typename F>
std::string Gif(int w, int h, F black) {
    auto put16 = [](std::string& s, int v) {
        s += static_cast<char>(v & 0xFF), s += static_cast<char>((v >> 8) & 0xFF);
    };
    std::string s = "GIF89a";
    put16(s, w);
    put16(s, h);
    s += std::string("\x80\x00\x00", 3);
    s += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    s += '\x2C';
    put16(s, 0);
    put16(s, 0);
    put16(s, w);
    put16(s, h);
    s += '\0';
    s += '\x02';  // LZW minimum code size
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    auto code = [&](uint32_t c) {
        acc |= c << bits;
        bits += 3;
        while (bits >= 8) data += static_cast<char>(acc & 0xFF), acc >>= 8, bits -= 8;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) code(4), code(black(x, y) ? 0 : 1);
    code(5);
    if (bits > 0) data += static_cast<char>(acc & 0xFF);
    for (size_t i = 0; i < data.size(); i += 255) {
        const std::string part = data.substr(i, 255);
        s += static_cast<char>(part.size());
        s += part;
    }
    s += '\0';
    s += '\x3B';
    return s;
}

TEST(BillNoteLogo, PngAndGifPicturesGiveTheSameRaster) {
    kvtest::TTempDir dir;
    auto leftHalf = [](int x, int) { return x < 4; };
    const std::pair<std::string, std::string> files[] = {{"logo.png", Png(8, 3, leftHalf)},
                                                         {"logo.gif", Gif(8, 3, leftHalf)}};
    const std::string row = std::string(36, '\xFF') + std::string(36, '\0');
    for (const auto& [name, bytes] : files) {
        std::ofstream(dir.File(name), std::ios::binary) << bytes;
        const TRaster r = Parse(BillNoteLogoRaster(dir.File(name)));
        ASSERT_EQ(r.RowBytes, 72) << name;
        ASSERT_EQ(r.Height, 216) << name;
        for (int y = 0; y < r.Height; ++y)
            ASSERT_EQ(r.Rows.substr(static_cast<size_t>(y) * 72, 72), row) << name << " row " << y;
    }
}

}  // namespace
