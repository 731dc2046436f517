/*
 * Draws a product label with cairo and pango, either as a 1-bit raster wrapped in a TPCL job or as
 * a PDF of one page per label. BuildLabelBytes is the entry for the printer languages: it passes
 * the text languages on to BuildTextLabelBytes and sends TPCL through PrepareLabelTexts,
 * DrawTpclLabel and BuildTpclJob. DrawLabelPagesPdf stands apart and prepares its own texts. Both
 * drawings share DrawText and DrawEan13, which work in whole dots from the top left corner. A
 * surface that cairo cannot create raises std::runtime_error.
 */
#include "peripherals/label/LabelDrawing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <cairo-pdf.h>

#include "invoicing/CairoHandles.h"
#include "platform/Text.h"

namespace kv {

namespace {

// The picture for the printer's graphic is drawn like a screen: points as
// pixels at 96 pixels per inch.
constexpr double kScreenDpi = 96;

// Draws one line with its top left corner at x, y. The size is absolute, so the caller's dpi alone
// decides it: 9 points at 300 dpi make 37.5 units, which the page's 72/300 scale turns back into 9
// points. At the default 96 dpi, 7 points make about 9.3 pixels.
void DrawText(cairo_t* cr, const std::string& text, double points, bool bold, int x, int y,
              double dpi = kScreenDpi) {
    if (text.empty()) return;
    TLayoutPtr layout(pango_cairo_create_layout(cr));
    TFontPtr font(pango_font_description_new());
    pango_font_description_set_family(font.get(), "Liberation Sans");
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font.get(), points * dpi / 72.0 * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    // Line breaks in a text do not start a second line, which would run over the text below.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
}

// Each "1" module becomes its own rectangle, and touching ones merge into a wider bar in the
// single fill. A code Ean13Modules refuses gives an empty string and so no bars.
void DrawEan13(cairo_t* cr, const std::string& code, int barHeight, int module, int top, int left) {
    const std::string modules = Ean13Modules(code);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i] == '1')
            cairo_rectangle(cr, left + static_cast<double>(i) * module, top, module, barHeight);
    cairo_fill(cr);
}

// Cairo calls this for every piece of the PDF it writes; closure is the string that collects them.
// The length is passed along because PDF data may hold zero bytes.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The page is drawn in dots of this resolution and scaled to PDF points.
constexpr int kPageDpi = 300;

}  // namespace

TLabelRaster DrawTpclLabel(const TLabelTexts& t) {
    TLabelRaster raster;
    // The width is rounded up to whole bytes: 100 mm at 203 dpi is 799 dots, which becomes 800, or
    // 100 bytes a row. The packing below relies on it.
    raster.Width = std::max(8, (MmToDots(kLabelDpi, 100) + 7) / 8 * 8);
    raster.Height = std::max(1, MmToDots(kLabelDpi, 30));
    TSurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, raster.Width, raster.Height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface.get())));
    {
        TCairoPtr cr(cairo_create(surface.get()));
        // The white ground is what the packing below counts as blank; a new surface starts out
        // black.
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        const int x = MmToDots(kLabelDpi, 2);
        DrawText(cr.get(), t.ShopName, 7, false, x, 4);
        DrawText(cr.get(), t.Info, 6, false, x, 24);
        DrawText(cr.get(), t.Name, 13, false, x, 44);
        DrawText(cr.get(), t.Price, 13, true, x, 100);
        DrawText(cr.get(), t.WorkpointLine, 6, false, x, 156);
        DrawText(cr.get(), t.WorkpointPhone, 6, false, x, 176);
        const std::string code = Trim(t.Barcode);
        if (code.size() == 13 && IsAllDigits(code)) {
            const int available = std::max(10, raster.Width - MmToDots(kLabelDpi, 4));
            // Whole dots keep all modules equally wide. Here 800 - 32 leaves 768 dots, and 768 /
            // 95 gives 8, so the bars take 760 dots from x = 16.
            const int module = std::max(1, available / 95);
            const int barHeight = MmToDots(kLabelDpi, 3);
            const int top = MmToDots(kLabelDpi, 24);
            DrawEan13(cr.get(), code, barHeight, module, top, x);
            DrawText(cr.get(), code, 6, false, x, top + barHeight + 2);
        }
    }
    // Cairo may still hold drawing back, so it must be flushed before the pixels are read
    // directly.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo chooses the row length in bytes, so rows are reached through the stride and not
    // through Width * 4.
    const int stride = cairo_image_surface_get_stride(surface.get());
    const int rowBytes = raster.Width / 8;
    raster.Bits.assign(static_cast<size_t>(rowBytes) * raster.Height, '\0');
    for (int y = 0; y < raster.Height; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        // The top byte of an RGB24 pixel is unused and masked off. The grey edges of smoothed
        // letters count as black. Pixel x = 10 sets bit 0x20 of the row's second byte.
        for (int x = 0; x < raster.Width; ++x)
            if ((row[x] & 0xFFFFFF) != 0xFFFFFF)
                raster.Bits[static_cast<size_t>(y) * rowBytes + x / 8] |=
                    static_cast<char>(0x80 >> (x % 8));
    }
    return raster;
}

std::string BuildTpclLabel(const TLabelTexts& texts, int quantity, double gapMm) {
    const TLabelRaster raster = DrawTpclLabel(texts);
    return BuildTpclJob(raster.Bits, raster.Width, raster.Height, quantity, gapMm);
}

std::string DrawLabelPagesPdf(const std::string& productName, const std::string& priceText,
                              const std::string& barcode, double labelWidthMm, double labelHeightMm,
                              int quantity) {
    // Only the name is folded and cut; the price is drawn as given.
    const std::string name = Utf8Prefix(LabelFoldDiacritics(productName), kLabelNameChars);
    const std::string code = Trim(barcode);
    const double widthPt = std::max(1.0, labelWidthMm) / 25.4 * 72.0;
    const double heightPt = std::max(1.0, labelHeightMm) / 25.4 * 72.0;
    // Declared outside the block because the surface writes into it until it is finished.
    std::string pdf;
    {
        TSurfacePtr surface(
            cairo_pdf_surface_create_for_stream(&AppendToString, &pdf, widthPt, heightPt));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface.get())));
        TCairoPtr cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), 72.0 / kPageDpi, 72.0 / kPageDpi);
        const int left = MmToDots(kPageDpi, 2);
        for (int i = 0; i < std::max(1, quantity); ++i) {
            // The page is closed before each further label, not after each one, so no blank page
            // follows the last; finishing the surface emits that one.
            if (i > 0) cairo_show_page(cr.get());
            DrawText(cr.get(), name, 9, false, left, MmToDots(kPageDpi, 1.5), kPageDpi);
            DrawText(cr.get(), priceText, 13, true, left, MmToDots(kPageDpi, 6.5), kPageDpi);
            if (code.size() == 13 && IsAllDigits(code)) {
                // For a 100 x 30 mm label the 96 mm bar width is 1134 dots, so a module is 11
                // dots, and the bars are 10.5 mm or 124 dots tall.
                const int barWidth = MmToDots(kPageDpi, std::max(10.0, labelWidthMm - 4));
                const int barHeight = MmToDots(kPageDpi, std::max(6.0, labelHeightMm * 0.35));
                const int module = std::max(1, barWidth / 95);
                const int top = MmToDots(kPageDpi, 13);
                DrawEan13(cr.get(), code, barHeight, module, top, left);
                DrawText(cr.get(), code, 8, false, left, barHeight + top + 2, kPageDpi);
            }
        }
        // Finishing writes the last page and the end of the PDF, so the string is complete only
        // after this. The status is read again to catch errors met while writing.
        cairo_surface_finish(surface.get());
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface.get())));
    }
    return pdf;
}

std::string BuildLabelBytes(TLabelPrinterProtocol protocol, const std::string& productName,
                            const std::string& priceText, const std::string& barcode,
                            const TLabelExtraInfo& extra, int quantity, double gapMm) {
    if (protocol != TLabelPrinterProtocol::lppTPCL)
        return BuildTextLabelBytes(protocol, productName, priceText, barcode, extra, quantity,
                                   gapMm);
    return BuildTpclLabel(PrepareLabelTexts(productName, priceText, barcode, extra), quantity,
                          gapMm);
}

}  // namespace kv
