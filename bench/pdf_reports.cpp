// The document writers against the bare drawing they stand on: a closing
// report with 5000 product rows and an invoice with 500 lines are built, and
// the same number of lines of the same texts is drawn straight with pango on
// a cairo PDF surface (one reused layout, no writer, no page checks beyond a
// fixed count per page). The time per page of each and their ratio are
// printed; the writers' target is a ratio under 1.5.
// Usage: bench_pdf_reports [rounds]
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "invoicing/InvoicePdfBuilder.h"
#include "invoicing/PdfTexts.h"
#include "invoicing/ZReportPdfBuilder.h"

using namespace kv;
using TSteady = std::chrono::steady_clock;

namespace {

// One text line of the bare document. The vectors of these are filled before any timing, so
// DrawBare is charged for layout and drawing, not for formatting numbers.
struct TBareLine {
    std::string Left;
    std::string Right;  // "" for a line of one text
    bool Mono = false;
};

// Counts the page objects in the raw PDF bytes. The [^s] skips the /Pages tree node, which would
// otherwise count as one page more.
int CountPages(const std::string& pdf) {
    // Static, so the regex is compiled once, during the first untimed call from Seconds.
    static const std::regex kPage("/Type\\s*/Page[^s]");
    return static_cast<int>(
        std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), kPage), std::sregex_iterator()));
}

// Cairo's stream callback: closure is the string in DrawBare that collects the output, so that
// string must outlive the surface.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The floor: the lines drawn with pango, 50 to a page.
std::string DrawBare(const std::vector<TBareLine>& lines) {
    std::string out;
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(Append, &out, 595, 842);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Glyph positions stay fractional instead of snapping to whole units. The layout already
    // exists, so it has to be told that its context changed.
    pango_context_set_round_glyph_positions(pango_layout_get_context(layout), FALSE);
    pango_layout_context_changed(layout);
    // With a width set, a text too long for its column is cut with an ellipsis instead of
    // wrapping, so each line keeps to its 15 units of height.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    PangoFontDescription* sans = pango_font_description_from_string("Liberation Sans");
    pango_font_description_set_absolute_size(sans, 9 * PANGO_SCALE);
    PangoFontDescription* mono = pango_font_description_from_string("Liberation Mono");
    pango_font_description_set_absolute_size(mono, 9 * PANGO_SCALE);
    double y = 40;
    for (const auto& l : lines) {
        // The first line stands at 40 and the 50th at 775; the 51st would start at 790 and end at
        // 805, past 802, so it opens a new page.
        if (y + 15 > 802) {
            cairo_show_page(cr);
            y = 40;
        }
        pango_layout_set_font_description(layout, l.Mono ? mono : sans);
        auto draw = [&](const std::string& text, double x1, double x2, PangoAlignment a) {
            pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
            pango_layout_set_width(layout, static_cast<int>((x2 - x1) * PANGO_SCALE));
            pango_layout_set_alignment(layout, a);
            cairo_move_to(cr, x1, y);
            pango_cairo_show_layout(cr, layout);
        };
        // A lone text gets the full width, 40 to 555; a pair shares it at 300, with the right text
        // ending at 555.
        draw(l.Left, 40, l.Right.empty() ? 555 : 300, PANGO_ALIGN_LEFT);
        if (!l.Right.empty()) draw(l.Right, 300, 555, PANGO_ALIGN_RIGHT);
        y += 15;
    }
    pango_font_description_free(sans);
    pango_font_description_free(mono);
    g_object_unref(layout);
    cairo_destroy(cr);
    // Dropping the last reference finishes the PDF: the page still open and the trailer are
    // written through Append here, so out is complete only after this call.
    cairo_surface_destroy(s);
    return out;
}

// Mean seconds per build, with pages left at the count of the last one. CountPages runs inside the
// timed loop, so its scan is part of the writer's figure and of the bare one. rounds must be at
// least 1, being the divisor.
double Seconds(const std::function<std::string()>& build, int rounds, int& pages) {
    pages = CountPages(build());  // warm: fonts loaded, caches filled
    const auto t0 = TSteady::now();
    for (int i = 0; i < rounds; ++i) pages = CountPages(build());
    return std::chrono::duration<double>(TSteady::now() - t0).count() / rounds;
}

// Each time is divided by its own page count, since the two documents may break pages differently:
// 0.3 s over 120 pages is 2.5 ms, 0.2 s over 100 is 2 ms, ratio 1.25.
void Report(const char* name, double docSeconds, int docPages, double bareSeconds, int barePages) {
    const double docMs = 1000 * docSeconds / docPages;
    const double bareMs = 1000 * bareSeconds / barePages;
    std::printf(
        "%-16s %6d pages %9.3f ms/page | bare pango %6d pages %9.3f ms/page | ratio %.2f%s\n", name,
        docPages, docMs, barePages, bareMs, docMs / bareMs,
        docMs / bareMs < 1.5 ? "" : "  (above the 1.5 target)");
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_NUMERIC, "C");
    // atoi gives 0 for text that is not a number; the floor of 1 keeps Seconds from dividing by
    // zero.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    TZClosingReport report;
    report.IdCasaMarcat = "CASA1";
    report.Categories = {{1, "Bauturi", 0, 0, 0, 0}};
    std::vector<TBareLine> reportLines;
    for (int i = 1; i <= 5000; ++i) {
        report.Products.push_back({1, "Bauturi", i, "Produs " + std::to_string(i), 2, 10, 0, 10});
        // One bare line per product: 5000 lines at 50 to a page make 100 bare pages.
        reportLines.push_back(
            {"    Produs " + std::to_string(i) + " x" + FormatMoney(2), FormatLei(10)});
    }

    TSalesInvoice invoice;
    invoice.Series = "FCT";
    invoice.InvoiceType = "380";
    std::vector<TSalesInvoiceLine> lines;
    std::vector<TBareLine> invoiceLines;
    for (int i = 1; i <= 500; ++i) {
        TSalesInvoiceLine l;
        l.ProductName = "Produs " + std::to_string(i);
        l.Quantity = 2;
        l.UnitMeasure = "buc";
        // The amounts agree with each other: 2 x 11.9 = 23.8 with VAT, made of 20 net and 19% of
        // 20 = 3.8.
        l.UnitPrice = 11.9;
        l.VatPercent = 19;
        l.NetValue = 20;
        l.TvaValue = 3.8;
        l.LineTotal = 23.8;
        lines.push_back(l);
    }
    // The floor draws the strings InvoiceTable yields, one per line in the mono font. The table is
    // made here once, outside the timed calls.
    const TInvoiceTable table = InvoiceTable(lines, InvoiceFigures(lines, true), true);
    for (const TInvoiceTableRow& row : table.Rows) {
        for (const std::string& text : row.Figures) invoiceLines.push_back({text, "", true});
        for (const std::string& text : row.Name) invoiceLines.push_back({text, "", true});
    }

    int docPages = 0, barePages = 0;
    double doc = Seconds([&] { return BuildZReportPdf(report, true, false); }, rounds, docPages);
    double bare = Seconds([&] { return DrawBare(reportLines); }, rounds, barePages);
    Report("closing report", doc, docPages, bare, barePages);

    // docPages and barePages are overwritten from here on, so the closing report has to be printed
    // before this.
    doc = Seconds([&] { return BuildInvoicePdf(invoice, lines, {}, {}, {}); }, rounds, docPages);
    bare = Seconds([&] { return DrawBare(invoiceLines); }, rounds, barePages);
    Report("invoice", doc, docPages, bare, barePages);
    return 0;
}
