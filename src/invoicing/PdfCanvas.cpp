/*
 * Draws A4 pages with Cairo and Pango and collects the finished PDF in memory. Text passes through
 * a single layout object whose font, width and alignment persist between calls, so drawing and
 * measuring share state and each sets the width it needs. Cairo hands over the file in pieces,
 * which are complete only once the canvas is finished; nothing may be drawn after that. The line
 * writer on top keeps a vertical position, moves it down as lines are written and starts a new
 * page when the next block would not fit.
 */
#include "invoicing/PdfCanvas.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "invoicing/CairoHandles.h"
#include "platform/Text.h"

namespace kv {

namespace {

using TPixbufPtr = std::unique_ptr<GdkPixbuf, TGObjectFree<GdkPixbuf>>;
using TFontPtr = std::unique_ptr<PangoFontDescription, TFontDescriptionFree>;

// Cairo calls this several times while the PDF grows, with raw bytes that may contain zeros, so
// the length is passed on explicitly.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Pango takes valid UTF-8 only: stray bytes become U+FFFD, and a line break or
// tab inside a value becomes a blank, so every text stays on its one line.
std::string LineText(std::string_view text) {
    std::string line = OneLine(std::string(text));
    for (char& c : line)
        if (c == '\t') c = ' ';
    if (g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr)) return line;
    // GLib allocates the repaired text, so it is copied into the result and then released with
    // g_free.
    gchar* valid = g_utf8_make_valid(line.data(), static_cast<gssize>(line.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

struct TPdfPicture::TImpl {
    TSurfacePtr Surface;
    int Width = 0;
    int Height = 0;
};

// Defined here because the compiler needs the complete TImpl to destroy or move the pointer that
// holds it. A default or moved-from picture has no TImpl, which is why the getters below test for
// it.
TPdfPicture::TPdfPicture() = default;
TPdfPicture::~TPdfPicture() = default;
TPdfPicture::TPdfPicture(TPdfPicture&&) noexcept = default;
TPdfPicture& TPdfPicture::operator=(TPdfPicture&&) noexcept = default;
int TPdfPicture::Width() const {
    return FImpl ? FImpl->Width : 0;
}
int TPdfPicture::Height() const {
    return FImpl ? FImpl->Height : 0;
}
cairo_surface_t* TPdfPicture::Surface() const {
    return FImpl ? FImpl->Surface.get() : nullptr;
}

// Every failure, from a blank path to a format that cannot be read, returns the empty picture
// instead of throwing, so a bad logo cannot stop the document.
TPdfPicture LoadPdfPicture(const std::string& path) {
    TPdfPicture picture;
    std::error_code ec;
    // The error_code form keeps a path that cannot be examined from throwing; it then counts as no
    // file.
    if (Trim(path).empty() || !std::filesystem::is_regular_file(path, ec)) return picture;
    GError* error = nullptr;
    TPixbufPtr pixbuf(gdk_pixbuf_new_from_file(path.c_str(), &error));
    if (error) g_error_free(error);
    if (!pixbuf) return picture;
    const int w = gdk_pixbuf_get_width(pixbuf.get());
    const int h = gdk_pixbuf_get_height(pixbuf.get());
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    // The copy loop reads at least three one-byte samples per pixel, so other layouts are turned
    // away before it runs.
    if (w <= 0 || h <= 0 || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 || channels < 3)
        return picture;
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf.get());
    const int srcStride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf.get());

    // RGB24 uses 32 bits per pixel with the top byte unused, so transparency has to be blended
    // away during the copy.
    TSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return picture;
    // Cairo requires a flush before its pixels are written directly, and the mark_dirty call after
    // the loop so that it does not use stale contents.
    cairo_surface_flush(surface.get());
    unsigned char* dst = cairo_image_surface_get_data(surface.get());
    const int dstStride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
        // Rows may be padded at the end, differently in source and target, so each row's start is
        // computed from its own stride and not from the width.
        const guchar* s = src + static_cast<std::ptrdiff_t>(y) * srcStride;
        auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * dstStride);
        for (int x = 0; x < w; ++x, s += channels) {
            uint32_t r = s[0], g = s[1], b = s[2];
            if (alpha) {
                // Over a white background.
                const uint32_t a = s[3];
                // Adding 127 before the division rounds to the nearest value. A red of 100 at
                // alpha 128 gives (12800 + 32385 + 127) / 255 = 177; at alpha 0 the result is 255,
                // plain white.
                r = (r * a + 255 * (255 - a) + 127) / 255;
                g = (g * a + 255 * (255 - a) + 127) / 255;
                b = (b * a + 255 * (255 - a) + 127) / 255;
            }
            // Packed as one native integer, so the byte order of the machine does not matter: red
            // 255, green 0, blue 16 gives 0x00FF0010.
            d[x] = (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    picture.FImpl = std::make_unique<TPdfPicture::TImpl>();
    picture.FImpl->Surface = std::move(surface);
    picture.FImpl->Width = w;
    picture.FImpl->Height = h;
    return picture;
}

// ---------------------------------------------------------------------------

struct TPdfCanvas::TImpl {
    // Declared first so that it is destroyed last: the surface may still write through
    // AppendToString while it is being closed. The struct lives on the heap, which keeps the
    // address given to Cairo valid.
    std::string Bytes;
    TSurfacePtr Surface;
    TCairoPtr Cr;
    TLayoutPtr Layout;
    TFontPtr Font;
    bool Finished = false;
};

TPdfCanvas::TPdfCanvas() : FImpl(std::make_unique<TImpl>()) {
    FImpl->Surface.reset(cairo_pdf_surface_create_for_stream(AppendToString, &FImpl->Bytes,
                                                             kPdfPageWidth, kPdfPageHeight));
    // Cairo reports a failed creation through the status of the object it returns, not through a
    // null pointer.
    if (cairo_surface_status(FImpl->Surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(
            cairo_status_to_string(cairo_surface_status(FImpl->Surface.get())));
    FImpl->Cr.reset(cairo_create(FImpl->Surface.get()));
    FImpl->Layout.reset(pango_cairo_create_layout(FImpl->Cr.get()));
    // Glyphs at their exact advances: rounded to whole points, the fixed-pitch
    // table would shrink from 5.4 to 5 points a character.
    pango_context_set_round_glyph_positions(pango_layout_get_context(FImpl->Layout.get()), FALSE);
    pango_layout_context_changed(FImpl->Layout.get());
    pango_layout_set_single_paragraph_mode(FImpl->Layout.get(), TRUE);
    // With a width set, text too long for its box ends in an ellipsis instead of running into the
    // next column.
    pango_layout_set_ellipsize(FImpl->Layout.get(), PANGO_ELLIPSIZE_END);
    FImpl->Font.reset(pango_font_description_new());
    // Has to come last, since it uses both the layout and the font description. It gives text
    // drawn before any other SetFont call a defined face.
    SetFont(TPdfFace::Helvetica, 9, false);
}

TPdfCanvas::~TPdfCanvas() = default;

// Emits the current page and starts an empty one. The font belongs to the layout, so it carries
// over.
void TPdfCanvas::NewPage() {
    cairo_show_page(FImpl->Cr.get());
}

// Stays in force for drawing, measuring and wrapping until the next call, so text must be measured
// with the font it will be drawn in.
void TPdfCanvas::SetFont(TPdfFace face, double size, bool bold) {
    PangoFontDescription* font = FImpl->Font.get();
    pango_font_description_set_family(
        font, face == TPdfFace::Courier ? "Liberation Mono" : "Liberation Sans");
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, PANGO_STYLE_NORMAL);
    // Points on the page, whatever resolution the context assumes.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(FImpl->Layout.get(), font);
}

void TPdfCanvas::Text(std::string_view text, double x1, double y1, double x2, double /*y2*/,
                      TPdfAlign align) {
    // A box without positive width is skipped: Pango reads a width of -1 as no limit, and the text
    // would then run on freely.
    if (text.empty() || x2 <= x1) return;
    PangoLayout* layout = FImpl->Layout.get();
    const std::string line = LineText(text);
    pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));
    pango_layout_set_width(layout, static_cast<int>((x2 - x1) * PANGO_SCALE));
    pango_layout_set_alignment(layout,
                               align == TPdfAlign::Trailing ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    cairo_t* cr = FImpl->Cr.get();
    // Set on every call because Line leaves its own grey behind in the context.
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Pango places the top left corner of the layout at this point, so y1 is the top of the text
    // and not its baseline.
    cairo_move_to(cr, x1, y1);
    pango_cairo_show_layout(cr, layout);
}

double TPdfCanvas::TextWidth(std::string_view text) {
    if (text.empty()) return 0;
    PangoLayout* layout = FImpl->Layout.get();
    const std::string line = LineText(text);
    pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));
    // No limit, so the natural width is measured and not a shortened text. Text sets its own width
    // again before it draws.
    pango_layout_set_width(layout, -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    return width;
}

// Fills lines greedily with whole words in the current font. Runs of blanks shrink to one, and
// blanks at either end vanish. Empty text gives one empty line, so a caller that prints the result
// still moves down by a line.
std::vector<std::string> TPdfCanvas::WrapText(std::string_view text, double width) {
    const std::string all = LineText(text);
    std::vector<std::string> lines;
    std::string current;
    auto fits = [&](const std::string& s) { return TextWidth(s) <= width; };
    size_t i = 0;
    while (i < all.size()) {
        size_t end = all.find(' ', i);
        if (end == std::string::npos) end = all.size();
        std::string word = all.substr(i, end - i);
        i = end + 1;
        if (word.empty()) continue;
        const std::string joined = current.empty() ? word : current + " " + word;
        if (fits(joined)) {
            current = joined;
            continue;
        }
        if (!current.empty()) lines.push_back(std::move(current));
        // A moved-from string has no promised content, so it is emptied before being used again.
        current.clear();
        // A word wider than the line goes over several, a character at a time.
        while (!fits(word)) {
            size_t cut = 0, next = 0;
            while (next < word.size()) {
                // Continuation bytes of UTF-8 have the form 10xxxxxx; stepping over them keeps a
                // character of several bytes in one piece.
                size_t n = next + 1;
                while (n < word.size() && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) ++n;
                // The first character is taken even when it alone is too wide; otherwise the cut
                // would stay at 0 and the outer loop would never end.
                if (!fits(word.substr(0, n)) && cut > 0) break;
                cut = next = n;
            }
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        // The remainder of a broken word stays open, so the next word can still join it on the
        // same line.
        current = word;
    }
    if (!current.empty() || lines.empty()) lines.push_back(current);
    return lines;
}

// The grey runs from 0 for black to 1 for white, and the width is in points.
void TPdfCanvas::Line(double x1, double y1, double x2, double y2, double width, double grey) {
    cairo_t* cr = FImpl->Cr.get();
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_stroke(cr);
}

void TPdfCanvas::Picture(const TPdfPicture& picture, double x1, double y1, double x2, double y2) {
    if (picture.Empty() || x2 <= x1 || y2 <= y1) return;
    cairo_t* cr = FImpl->Cr.get();
    // Restored at the end, as the shift and scale would otherwise distort everything drawn later.
    cairo_save(cr);
    cairo_translate(cr, x1, y1);
    // Each direction is scaled on its own, so 200 pixels over 100 points gives 0.5. The picture
    // fills the box exactly; keeping its proportions is up to the caller.
    cairo_scale(cr, (x2 - x1) / picture.Width(), (y2 - y1) / picture.Height());
    cairo_set_source_surface(cr, picture.FImpl->Surface.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Closes the document and moves its bytes to the caller, so the document can be taken once. The
// flag keeps a further call from touching the context that was released here.
std::string TPdfCanvas::Finish() {
    if (!FImpl->Finished) {
        FImpl->Finished = true;
        FImpl->Layout.reset();
        // Read before the context is released, because drawing errors are recorded there and would
        // be lost with it.
        const cairo_status_t drawn = cairo_status(FImpl->Cr.get());
        FImpl->Cr.reset();
        // Writes out the rest of the PDF, so the surface's status is meaningful, and the bytes
        // complete, only after this.
        cairo_surface_finish(FImpl->Surface.get());
        const cairo_status_t written = cairo_surface_status(FImpl->Surface.get());
        if (drawn != CAIRO_STATUS_SUCCESS) throw std::runtime_error(cairo_status_to_string(drawn));
        if (written != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(cairo_status_to_string(written));
    }
    return std::move(FImpl->Bytes);
}

// ---------------------------------------------------------------------------

void TPdfLineWriter::EnsureSpace(double height) {
    // A block that ends exactly on the bottom edge still fits. One taller than a whole page gets a
    // fresh page but is not split.
    if (FY + height > kPdfBottom) {
        FPdf.NewPage();
        FY = static_cast<float>(kPdfTop);
    }
}

void TPdfLineWriter::Separator() {
    EnsureSpace(kPdfLineHeight);
    FPdf.Line(kPdfLeft, FY + 4, kPdfRight, FY + 4, 0.5, 0.5);
    FY += kPdfLineHeight;
}

// Like Separator, but black and thicker.
void TPdfLineWriter::Rule() {
    EnsureSpace(kPdfLineHeight);
    FPdf.Line(kPdfLeft, FY + 4, kPdfRight, FY + 4, 0.75, 0);
    FY += kPdfLineHeight;
}

// This and the other drawing calls that take their own coordinates neither move the position nor
// start a page, so the space must be reserved beforehand.
void TPdfLineWriter::HLine(double x1, double y, double x2) {
    FPdf.Line(x1, y, x2, y, 0.75, 0);
}

void TPdfLineWriter::VLine(double x, double y1, double y2) {
    FPdf.Line(x, y1, x, y2, 0.75, 0);
}

void TPdfLineWriter::BoxRect(double x1, double y1, double x2, double y2) {
    HLine(x1, y1, x2);
    HLine(x1, y2, x2);
    VLine(x1, y1, y2);
    VLine(x2, y1, y2);
}

void TPdfLineWriter::PlainLine(std::string_view text) {
    EnsureSpace(kPdfLineHeight);
    FPdf.Text(text, kPdfLeft, FY, kPdfRight, FY + kPdfLineHeight, TPdfAlign::Leading);
    FY += kPdfLineHeight;
}

// Each wrapped line asks for space by itself, so a long paragraph can continue on the next page.
void TPdfLineWriter::Paragraph(std::string_view text) {
    for (const std::string& line : FPdf.WrapText(text, kPdfRight - kPdfLeft)) PlainLine(line);
}

void TPdfLineWriter::TextAt(std::string_view text, double x1, double y, double x2) {
    FPdf.Text(text, x1, y, x2, y + kPdfLineHeight, TPdfAlign::Leading);
}

// Moves past a block that the caller then draws by coordinates. As a page may start here, the
// block's top must be worked out after the call, as the new position less the height.
void TPdfLineWriter::Reserve(double height) {
    EnsureSpace(height);
    FY += static_cast<float>(height);
}

}  // namespace kv
