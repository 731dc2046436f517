// Owning handles of the cairo and pango objects the drawn documents, labels
// and printer pictures use.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

namespace kv {

struct TCairoSurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct TCairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
template <typename T>
struct TGObjectFree {
    void operator()(T* o) const { g_object_unref(o); }
};
struct TFontDescriptionFree {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

using TSurfacePtr = std::unique_ptr<cairo_surface_t, TCairoSurfaceFree>;
using TCairoPtr = std::unique_ptr<cairo_t, TCairoFree>;
using TLayoutPtr = std::unique_ptr<PangoLayout, TGObjectFree<PangoLayout>>;
using TFontPtr = std::unique_ptr<PangoFontDescription, TFontDescriptionFree>;

}  // namespace kv
