/*
 * Draws the two pictures of a note, the header banner and the logo, and turns them into printer
 * raster commands. Both are painted with cairo on a white RGB24 surface kBillNoteDots wide, and
 * SurfaceRaster repacks its pixels for the shared conversion. They fail differently: the banner
 * throws when its surface cannot be created, while the logo returns an empty string and is left
 * out.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "invoicing/CairoHandles.h"
#include "invoicing/PdfCanvas.h"
#include "peripherals/billnote/BillNoteText.h"
#include "platform/Text.h"

namespace kv {

namespace {

// GS v 0 of an RGB24 image surface.
std::string SurfaceRaster(cairo_surface_t* surface) {
    // Cairo may hold back drawing, so the surface is flushed before its memory is read.
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    cairo_surface_flush(surface);
    // The surface's pixels as R, G, B for the shared raster conversion.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // The stride is the byte length of a row in cairo's memory and may exceed the pixels' own
    // size, so rows are found through it and not through the width.
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3 * height);
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // An RGB24 pixel is one 32-bit number in the machine's own byte order, with red in
            // bits 16 to 23. Shifting the number works on any byte order; reading single bytes
            // would not.
            p[0] = (row[x] >> 16) & 0xFF;
            p[1] = (row[x] >> 8) & 0xFF;
            p[2] = row[x] & 0xFF;
        }
    }
    return BillNoteBitmapToRaster(rgb.data(), width, height, width * 3);
}

}  // namespace

int BillNoteBannerPixels(const std::string& sizeName) {
    // Letter case does not matter, and a name other than "double" or "triple", the empty one
    // included, gives the normal 32 pixels.
    const std::string size = LowerAscii(sizeName);
    if (size == "double") return 48;
    if (size == "triple") return 64;
    return 32;
}

std::string BillNoteTextBanner(const std::string& text, const std::string& fontName, bool bold,
                               int pixelHeight) {
    const int width = kBillNoteDots;
    // Six rows are added around the letters: 32 pixels of text make a banner 38 rows high.
    const int height = std::max(1, pixelHeight + 6);
    TSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(cairo_status_to_string(cairo_surface_status(surface.get())));
    {
        // The inner block ends the drawing context before the surface's pixels are read.
        TCairoPtr cr(cairo_create(surface.get()));
        // A new RGB24 surface is black, so without this fill the black text would not show.
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        TLayoutPtr layout(pango_cairo_create_layout(cr.get()));
        TFontPtr font(pango_font_description_new());
        pango_font_description_set_family(font.get(), fontName.c_str());
        pango_font_description_set_weight(font.get(),
                                          bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // The character height in pixels: the font's em size.
        pango_font_description_set_absolute_size(font.get(), pixelHeight * PANGO_SCALE);
        pango_layout_set_font_description(layout.get(), font.get());
        // A line break inside the text does not start a second line, for which the banner has no
        // height.
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        int textWidth = 0, textHeight = 0;
        pango_layout_get_pixel_size(layout.get(), &textWidth, &textHeight);
        cairo_set_source_rgb(cr.get(), 0, 0, 0);
        // Text 200 pixels wide starts at (576 - 200) / 2 = 188. Text wider than the paper starts
        // at 0 and loses its right end, as no wrapping width is set.
        cairo_move_to(cr.get(), std::max(0, (width - textWidth) / 2),
                      std::max(0, (height - textHeight) / 2));
        pango_cairo_show_layout(cr.get(), layout.get());
    }
    return SurfaceRaster(surface.get());
}

}  // namespace kv

namespace kv {

std::string BillNoteLogoRaster(const std::string& path) {
    const TPdfPicture picture = LoadPdfPicture(path);
    if (picture.Empty()) return {};
    const int width = kBillNoteDots;
    // The height follows the picture's proportions: 400 x 200 becomes 576 x 288. A very flat
    // picture would round to 0 rows, so at least one is kept.
    const int height =
        std::max(1, static_cast<int>(std::nearbyint(static_cast<double>(picture.Height()) * width /
                                                    picture.Width())));
    TSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
    {
        TCairoPtr cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        // The scale must be set before the source, because cairo fixes a source to the coordinates
        // in force when it is set. Smaller pictures are enlarged to the full width too.
        cairo_scale(cr.get(), static_cast<double>(width) / picture.Width(),
                    static_cast<double>(height) / picture.Height());
        cairo_set_source_surface(cr.get(), picture.Surface(), 0, 0);
        // Whole source pixels: a two-colour logo stays two-coloured.
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
        cairo_paint(cr.get());
    }
    return SurfaceRaster(surface.get());
}

}  // namespace kv
