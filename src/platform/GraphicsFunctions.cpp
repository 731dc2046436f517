// The cairo, pango and gdk-pixbuf functions that draw the PDF documents,
// labels and printer pictures, opened on first use (see LazyLibrary.h).
// GLib and GObject, which these libraries sit on, stay linked: they load
// quickly and the service uses them itself.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include "platform/LazyLibrary.h"

namespace {

// The libraries' ABI names (packages libcairo2, libpango-1.0-0,
// libpangocairo-1.0-0, libgdk-pixbuf-2.0-0).
kv::TLazyLibrary& Cairo() {
    // A static inside a function is built at the first call, not at program start, and C++ makes
    // other threads wait while that happens. The cairo wrappers below name this function as their
    // first macro argument, so they share this one object. The rest of each entry is the return
    // type, the function's name, its typed parameters and the same parameters as bare names. When
    // adding one, keep the last two in the same order and number, and match the prototype in the
    // cairo header.
    static kv::TLazyLibrary library("libcairo.so.2");
    // Handed out by reference, so that callers work on the one shared object and not on a copy of
    // it.
    return library;
}
kv::TLazyLibrary& Pango() {
    // The number after ".so" is the ABI version. It has to belong to the headers included above,
    // because the wrappers are compiled against those prototypes and types. The wrappers pass
    // sizes through unchanged, and Pango's units differ between calls: pango_layout_set_width and
    // pango_font_description_set_absolute_size count in 1/1024 of a device unit, so a width of 100
    // is passed as 102400, while pango_layout_get_pixel_size answers in whole device units.
    static kv::TLazyLibrary library("libpango-1.0.so.0");
    return library;
}
kv::TLazyLibrary& PangoCairo() {
    // The pango_cairo_ functions are exported by this library and not by libpango, so a new one
    // belongs with this accessor. A layout made by pango_cairo_create_layout is then handed to the
    // wrappers that go through Pango(). That works because the dynamic loader keeps one copy of
    // libpango in the process for both.
    static kv::TLazyLibrary library("libpangocairo-1.0.so.0");
    return library;
}
kv::TLazyLibrary& PixbufLibrary() {
    // The readers below describe one block of pixels together. Rows lie rowstride bytes apart,
    // which may be more than width times channels: 5 pixels of 3 channels take 15 bytes, but the
    // next row may begin at byte 16. At 8 bits per sample, pixel (x, y) therefore starts at y *
    // rowstride + x * channels.
    static kv::TLazyLibrary library("libgdk_pixbuf-2.0.so.0");
    return library;
}

}  // namespace

// ---- cairo: surfaces ----
KV_LAZY_FUNCTION(Cairo, cairo_surface_t*, cairo_image_surface_create,
                 (cairo_format_t format, int width, int height), (format, width, height))
KV_LAZY_FUNCTION(Cairo, cairo_surface_t*, cairo_pdf_surface_create_for_stream,
                 (cairo_write_func_t write_func, void* closure, double width_in_points,
                  double height_in_points),
                 (write_func, closure, width_in_points, height_in_points))
KV_LAZY_FUNCTION(Cairo, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t * surface),
                 (surface))
KV_LAZY_FUNCTION(Cairo, int, cairo_image_surface_get_width, (cairo_surface_t * surface), (surface))
KV_LAZY_FUNCTION(Cairo, int, cairo_image_surface_get_height, (cairo_surface_t * surface), (surface))
KV_LAZY_FUNCTION(Cairo, int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface))
KV_LAZY_FUNCTION(Cairo, void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
KV_LAZY_FUNCTION(Cairo, void, cairo_surface_finish, (cairo_surface_t * surface), (surface))
KV_LAZY_FUNCTION(Cairo, void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
KV_LAZY_FUNCTION(Cairo, void, cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
KV_LAZY_FUNCTION(Cairo, cairo_status_t, cairo_surface_status, (cairo_surface_t * surface),
                 (surface))

// ---- cairo: drawing ----
KV_LAZY_FUNCTION(Cairo, cairo_t*, cairo_create, (cairo_surface_t * target), (target))
KV_LAZY_FUNCTION(Cairo, void, cairo_destroy, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(Cairo, cairo_status_t, cairo_status, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(Cairo, const char*, cairo_status_to_string, (cairo_status_t status), (status))
KV_LAZY_FUNCTION(Cairo, void, cairo_save, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(Cairo, void, cairo_restore, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(Cairo, void, cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))
KV_LAZY_FUNCTION(Cairo, void, cairo_scale, (cairo_t * cr, double sx, double sy), (cr, sx, sy))
KV_LAZY_FUNCTION(Cairo, void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
KV_LAZY_FUNCTION(Cairo, void, cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
KV_LAZY_FUNCTION(Cairo, void, cairo_rectangle,
                 (cairo_t * cr, double x, double y, double width, double height),
                 (cr, x, y, width, height))
KV_LAZY_FUNCTION(Cairo, void, cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
KV_LAZY_FUNCTION(Cairo, void, cairo_set_source_rgb,
                 (cairo_t * cr, double red, double green, double blue), (cr, red, green, blue))
KV_LAZY_FUNCTION(Cairo, void, cairo_set_source_surface,
                 (cairo_t * cr, cairo_surface_t* surface, double x, double y), (cr, surface, x, y))
KV_LAZY_FUNCTION(Cairo, cairo_pattern_t*, cairo_get_source, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(Cairo, void, cairo_pattern_set_filter,
                 (cairo_pattern_t * pattern, cairo_filter_t filter), (pattern, filter))
KV_LAZY_FUNCTION(Cairo, void, cairo_stroke, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(Cairo, void, cairo_fill, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(Cairo, void, cairo_paint, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(Cairo, void, cairo_show_page, (cairo_t * cr), (cr))

// ---- pango ----
KV_LAZY_FUNCTION(Pango, PangoFontDescription*, pango_font_description_new, (void), ())
KV_LAZY_FUNCTION(Pango, void, pango_font_description_free, (PangoFontDescription * desc), (desc))
KV_LAZY_FUNCTION(Pango, void, pango_font_description_set_family,
                 (PangoFontDescription * desc, const char* family), (desc, family))
KV_LAZY_FUNCTION(Pango, void, pango_font_description_set_style,
                 (PangoFontDescription * desc, PangoStyle style), (desc, style))
KV_LAZY_FUNCTION(Pango, void, pango_font_description_set_weight,
                 (PangoFontDescription * desc, PangoWeight weight), (desc, weight))
KV_LAZY_FUNCTION(Pango, void, pango_font_description_set_absolute_size,
                 (PangoFontDescription * desc, double size), (desc, size))
KV_LAZY_FUNCTION(Pango, PangoContext*, pango_layout_get_context, (PangoLayout * layout), (layout))
KV_LAZY_FUNCTION(Pango, void, pango_context_set_round_glyph_positions,
                 (PangoContext * context, gboolean round_positions), (context, round_positions))
KV_LAZY_FUNCTION(Pango, void, pango_layout_context_changed, (PangoLayout * layout), (layout))
KV_LAZY_FUNCTION(Pango, void, pango_layout_set_text,
                 (PangoLayout * layout, const char* text, int length), (layout, text, length))
KV_LAZY_FUNCTION(Pango, void, pango_layout_set_font_description,
                 (PangoLayout * layout, const PangoFontDescription* desc), (layout, desc))
KV_LAZY_FUNCTION(Pango, void, pango_layout_set_width, (PangoLayout * layout, int width),
                 (layout, width))
KV_LAZY_FUNCTION(Pango, void, pango_layout_set_alignment,
                 (PangoLayout * layout, PangoAlignment alignment), (layout, alignment))
KV_LAZY_FUNCTION(Pango, void, pango_layout_set_ellipsize,
                 (PangoLayout * layout, PangoEllipsizeMode ellipsize), (layout, ellipsize))
KV_LAZY_FUNCTION(Pango, void, pango_layout_set_single_paragraph_mode,
                 (PangoLayout * layout, gboolean setting), (layout, setting))
KV_LAZY_FUNCTION(Pango, void, pango_layout_get_pixel_size,
                 (PangoLayout * layout, int* width, int* height), (layout, width, height))
KV_LAZY_FUNCTION(PangoCairo, PangoLayout*, pango_cairo_create_layout, (cairo_t * cr), (cr))
KV_LAZY_FUNCTION(PangoCairo, void, pango_cairo_show_layout, (cairo_t * cr, PangoLayout* layout),
                 (cr, layout))

// ---- gdk-pixbuf: pictures read from files ----
KV_LAZY_FUNCTION(PixbufLibrary, GdkPixbuf*, gdk_pixbuf_new_from_file,
                 (const char* filename, GError** error), (filename, error))
KV_LAZY_FUNCTION(PixbufLibrary, int, gdk_pixbuf_get_width, (const GdkPixbuf* pixbuf), (pixbuf))
KV_LAZY_FUNCTION(PixbufLibrary, int, gdk_pixbuf_get_height, (const GdkPixbuf* pixbuf), (pixbuf))
KV_LAZY_FUNCTION(PixbufLibrary, int, gdk_pixbuf_get_rowstride, (const GdkPixbuf* pixbuf), (pixbuf))
KV_LAZY_FUNCTION(PixbufLibrary, int, gdk_pixbuf_get_n_channels, (const GdkPixbuf* pixbuf), (pixbuf))
KV_LAZY_FUNCTION(PixbufLibrary, int, gdk_pixbuf_get_bits_per_sample, (const GdkPixbuf* pixbuf),
                 (pixbuf))
KV_LAZY_FUNCTION(PixbufLibrary, gboolean, gdk_pixbuf_get_has_alpha, (const GdkPixbuf* pixbuf),
                 (pixbuf))
KV_LAZY_FUNCTION(PixbufLibrary, const guint8*, gdk_pixbuf_read_pixels, (const GdkPixbuf* pixbuf),
                 (pixbuf))
