/*
 * Pins the picture printed for TPCL, the one protocol here that gets a bitmap instead of text
 * commands. PrepareLabelTexts turns the product data into the strings to draw, DrawTpclLabel puts
 * them on a raster, and BuildLabelBytes wraps the raster in a print job. Most tests look for ink
 * in fixed bands of rows; whole jobs are compared where the framing or the cut of the name
 * matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "peripherals/label/LabelDrawing.h"

using namespace kv;

namespace {

TLabelTexts Texts(const std::string& barcode) {
    TLabelExtraInfo extra;
    extra.ShopName = "Magazin";
    extra.DateTimeText = "17.12.2026";
    extra.WorkpointLine = "Str. Mare 1";
    extra.WorkpointPhone = "0700 000 000";
    return PrepareLabelTexts("Paine alba", "3.50 Lei", barcode, extra);
}

// Tells whether a dot is set in rows y0 to y1 - 1 and columns x0 to x1 - 1. A negative x1 stands
// for the raster's width.
bool InkIn(const TLabelRaster& r, int y0, int y1, int x0 = 0, int x1 = -1) {
    if (x1 < 0) x1 = r.Width;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (r.Dot(x, y)) return true;
    return false;
}

TEST(LabelTpclDrawing, JobFramesTheWholeRaster) {
    // Quantity 0 comes out as 0001 in the tail. One bit per dot makes 800 / 8 * 240 = 24000 raster
    // bytes.
    const std::string job =
        BuildLabelBytes(TLabelPrinterProtocol::lppTPCL, "Paine", "3 Lei", "", {}, 0, 2);
    const std::string head = "{D0320,1000,0300|}{C|}{SG;0000,0000,0800,0240,1,";
    const std::string tail = "|}{XS;I,0001,0000C3100|}";
    ASSERT_EQ(job.size(), head.size() + 24000 + tail.size());
    EXPECT_EQ(job.substr(0, head.size()), head);
    EXPECT_EQ(job.substr(job.size() - tail.size()), tail);
}

TEST(LabelTpclDrawing, BarsFollowTheModulesEightDotsEach) {
    const TLabelRaster r = DrawTpclLabel(Texts("5901234123457"));
    ASSERT_EQ(r.Width, 800);
    ASSERT_EQ(r.Height, 240);
    const std::string modules = Ean13Modules("5901234123457");
    // The first, a middle and the last row of the bar band, so bars that start late or stop early
    // fail.
    for (int y : {192, 203, 215}) {
        std::string row;
        // 95 modules of 8 dots take 760 columns, 16 to 775; both sides must stay blank.
        for (int x = 16; x < 16 + 95 * 8; ++x) row += r.Dot(x, y) ? '1' : '0';
        std::string expected;
        for (char m : modules) expected += std::string(8, m);
        EXPECT_EQ(row, expected) << "row " << y;
        EXPECT_FALSE(InkIn(r, y, y + 1, 0, 16));
        EXPECT_FALSE(InkIn(r, y, y + 1, 16 + 95 * 8));
    }
    // Nothing above the bars' top row reaches into the bar band, and the
    // digits are drawn below them.
    EXPECT_FALSE(InkIn(r, 190, 192));
    EXPECT_TRUE(InkIn(r, 218, 240));
}

TEST(LabelTpclDrawing, NoBarsUnlessThirteenDigits) {
    // Twelve digits, a letter among thirteen characters, and no code at all.
    for (const char* code : {"590123412345", "59012341234A7", ""}) {
        const TLabelRaster r = DrawTpclLabel(Texts(code));
        EXPECT_FALSE(InkIn(r, 192, 216)) << code;
    }
}

TEST(LabelTpclDrawing, EachTextLandsInItsBand) {
    const TLabelRaster r = DrawTpclLabel(Texts(""));
    struct Band {
        const char* what;
        int y0, y1;
    } bands[] = {{"shop", 4, 20},     {"info", 24, 40},   {"name", 44, 90},
                 {"price", 100, 150}, {"line", 156, 172}, {"phone", 176, 192}};
    for (const Band& b : bands) EXPECT_TRUE(InkIn(r, b.y0, b.y1, 16, 800)) << b.what;
    EXPECT_FALSE(InkIn(r, 0, 240, 0, 15)) << "text starts at x 16";
    const TLabelRaster bare = DrawTpclLabel(PrepareLabelTexts("Paine", "3 Lei", "", {}));
    EXPECT_FALSE(InkIn(bare, 0, 44)) << "empty optional texts leave their bands blank";
    EXPECT_FALSE(InkIn(bare, 150, 240));
}

TEST(LabelTpclDrawing, NameIsCutTo32Characters) {
    // 40 wide letters would still fit on the label: only the cut keeps the
    // last eight off.
    const std::string name = std::string(32, 'W') + "MMMMMMMM";
    const auto build = [](const std::string& n) {
        return BuildLabelBytes(TLabelPrinterProtocol::lppTPCL, n, "1 Lei", "", {}, 1, 2);
    };
    EXPECT_EQ(build(name), build(name.substr(0, 32)));
    // Without this check a cut below 32 characters would pass too.
    EXPECT_NE(build(name.substr(0, 31)), build(name.substr(0, 32)));
}

}  // namespace
