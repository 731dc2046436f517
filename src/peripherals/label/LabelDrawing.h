// The label as a picture, for the printers that take a graphic (TPCL): black
// text in Liberation Sans (Arial's metric twin) at 96 pixels per inch, the
// EAN-13 bars as filled rectangles, then reduced to one bit a dot.
#pragma once

#include <string>

#include "peripherals/label/LabelJob.h"

namespace kv {

// A 1-bit picture: rows from the top, Width / 8 bytes a row, the leftmost dot
// in the highest bit, a bit set for every pixel that is not pure white.
struct TLabelRaster {
    int Width = 0;
    int Height = 0;
    std::string Bits;
    bool Dot(int x, int y) const {
        return (static_cast<unsigned char>(Bits[static_cast<size_t>(y) * (Width / 8) + x / 8]) >>
                (7 - x % 8)) &
               1;
    }
};

// The 800 x 240 label with the prepared texts.
TLabelRaster DrawTpclLabel(const TLabelTexts& texts);

// The whole TPCL job: the drawn label between its commands.
std::string BuildTpclLabel(const TLabelTexts& texts, int quantity, double gapMm);

// Labels drawn for a printer without a label language: a PDF of one page of
// the label's size per label (at least one), the name folded and cut, the
// barcode drawn only when it is 13 digits.
std::string DrawLabelPagesPdf(const std::string& productName, const std::string& priceText,
                              const std::string& barcode, double labelWidthMm, double labelHeightMm,
                              int quantity);

// The job in any of the four languages. A quantity below 1 prints one label.
std::string BuildLabelBytes(TLabelPrinterProtocol protocol, const std::string& productName,
                            const std::string& priceText, const std::string& barcode,
                            const TLabelExtraInfo& extra, int quantity, double gapMm);

}  // namespace kv
