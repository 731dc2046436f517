/*
 * Lays out the printed invoice from top to bottom and returns the finished PDF. BuildInvoicePdf
 * drives one TReportPdfWriter, whose methods draw at the height FY and move it down, so the order
 * of calls is the order on the page. The font is shared state too: Row draws with whatever was set
 * last, so code that changes the font sets it back for the next block. InvoiceTable draws nothing;
 * it turns lines and figures into padded text lines, which DrawTable prints in Courier. Table and
 * totals share one InvoiceFigures result, while BuildVatSummary works out its own.
 */
#include "invoicing/InvoicePdfBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "invoicing/PdfCanvas.h"
#include "invoicing/PdfTexts.h"
#include "invoicing/VatCode.h"
#include "platform/Text.h"

namespace kv {

namespace {

// The x where labels end and values begin; a value wraps and is right-aligned between here and the
// right margin.
constexpr double kRowSplit = 170;

// The line-by-line layout of the invoice.
class TReportPdfWriter : public TPdfLineWriter {
public:
    using TPdfLineWriter::TPdfLineWriter;

    void SetFont(double size, bool bold, TPdfFace face = TPdfFace::Helvetica) {
        FPdf.SetFont(face, size, bold);
    }

    void Heading(std::string_view text) {
        EnsureSpace(kPdfHeadingHeight);
        SetFont(16, true);
        FPdf.Text(text, kPdfLeft, FY, kPdfRight, FY + kPdfHeadingHeight, TPdfAlign::Leading);
        FY += kPdfHeadingHeight;
        SetFont(9, false);
    }

    // The current font stays. A value too long for its place goes on over
    // the next lines.
    void Row(std::string_view label, std::string_view value) {
        bool first = true;
        // Wrapping measures with the current font, so the font must be set before Row is called,
        // not after.
        for (const std::string& line : FPdf.WrapText(value, kPdfRight - kRowSplit)) {
            EnsureSpace(kPdfLineHeight);
            if (first)
                FPdf.Text(label, kPdfLeft, FY, kRowSplit, FY + kPdfLineHeight, TPdfAlign::Leading);
            FPdf.Text(line, kRowSplit, FY, kPdfRight, FY + kPdfLineHeight, TPdfAlign::Trailing);
            FY += kPdfLineHeight;
            first = false;
        }
    }

    // A table of a name column and three amount columns, the first row its
    // header (bold). Each amount column is as wide as its widest text and a
    // gap, counted from the right margin, so no amount is ever cut; the name
    // takes the rest.
    void AmountTable(const std::vector<std::array<std::string, 4>>& rows) {
        // Works in two passes, because a column's place depends on the widest text of all rows:
        // the first measures, the second draws.
        constexpr double kGap = 10;
        double widths[4] = {0, 0, 0, 0};
        for (size_t r = 0; r < rows.size(); ++r) {
            // Measured in the font the row is drawn in; the bold header would otherwise get a
            // width taken from regular letters.
            SetFont(9, r == 0);
            for (int c = 1; c < 4; ++c) widths[c] = std::max(widths[c], FPdf.TextWidth(rows[r][c]));
        }
        double right[4];
        right[3] = kPdfRight;
        // Goes from right to left, each column ending where the next one's text and gap begin.
        // With a right margin at 550 and widths of 50, 60 and 70, the columns end at 400, 470 and
        // 550, and the name at 340.
        for (int c = 3; c > 1; --c) right[c - 1] = right[c] - widths[c] - kGap;
        const double nameRight = right[1] - widths[1] - kGap;
        for (size_t r = 0; r < rows.size(); ++r) {
            EnsureSpace(kPdfLineHeight);
            SetFont(9, r == 0);
            const double y2 = FY + kPdfLineHeight;
            FPdf.Text(rows[r][0], kPdfLeft, FY, nameRight, y2, TPdfAlign::Leading);
            // The box starts one point left of the measured width, a little slack taken out of the
            // gap.
            for (int c = 1; c < 4; ++c)
                FPdf.Text(rows[r][c], right[c] - widths[c] - 1, FY, right[c], y2,
                          TPdfAlign::Trailing);
            FY += kPdfLineHeight;
        }
        // Needed when the header is the only row, as bold would then stay on for what follows.
        SetFont(9, false);
    }

    // The logo at most 160 points wide and 50 high, keeping its proportions;
    // a picture that cannot be read draws nothing.
    void Logo(const std::string& path) {
        const TPdfPicture picture = LoadPdfPicture(path);
        if (picture.Empty()) return;
        // Starts from the full width and falls back to the full height when that is too tall. A
        // 400 by 100 picture becomes 160 by 40; one of 400 by 200 would be 80 high, so it becomes
        // 100 by 50. A small picture is enlarged in the same way.
        double width = 160;
        double height = 160.0 * picture.Height() / picture.Width();
        if (height > 50) {
            height = 50;
            width = picture.Width() * 50.0 / picture.Height();
        }
        EnsureSpace(height + 6);
        FPdf.Picture(picture, kPdfLeft, FY, kPdfLeft + width, FY + height);
        FY += static_cast<float>(height + 6);
    }
};

bool Filled(const std::string& s) {
    return !Trim(s).empty();
}

void DrawSeller(TReportPdfWriter& w, const TInvoicePrintSeller& s) {
    w.Separator();
    w.PlainLine("FURNIZOR:");
    w.Row("Denumire:", s.Denumire);
    // Pointers into the seller's record, so the texts are not copied; the rows print in this order
    // and empty ones are left out.
    const std::pair<const char*, const std::string*> rows[] = {
        {"CUI:", &s.Cui},         {"Nr. Reg. Com.:", &s.NrRegCom},
        {"Adresa:", &s.Adresa},   {"Judet/Localitate:", &s.JudetLocalitate},
        {"Telefon:", &s.Telefon}, {"IBAN:", &s.Iban},
        {"Banca:", &s.Banca},     {"Platitor de TVA:", &s.PlatitorTvaText}};
    for (const auto& [label, value] : rows)
        if (!value->empty()) w.Row(label, *value);
    // The subheading appears only when at least one row will follow it.
    if (!s.WorkpointAdresa.empty() || !s.WorkpointJudetLocalitate.empty() ||
        !s.WorkpointTelefon.empty()) {
        w.PlainLine("Punct de lucru:");
        if (!s.WorkpointAdresa.empty()) w.Row("Adresa:", s.WorkpointAdresa);
        if (!s.WorkpointJudetLocalitate.empty())
            w.Row("Judet/Localitate:", s.WorkpointJudetLocalitate);
        if (!s.WorkpointTelefon.empty()) w.Row("Telefon:", s.WorkpointTelefon);
    }
}

void DrawBuyer(TReportPdfWriter& w, const TSalesInvoice& inv, const TInvoicePrintBuyer& b) {
    w.Separator();
    w.PlainLine("CUMPARATOR:");
    if (!inv.BuyerDenumire.empty()) w.Row("Denumire:", inv.BuyerDenumire);
    // Unlike the rows below, this one is printed even without a value, as "-". A VAT payer's code
    // goes through VatCodeWithPrefix with the buyer's country, "RO" when that is blank; any other
    // buyer's code is printed as stored.
    std::string cui = "-";
    const std::string country = Trim(inv.BuyerCountry).empty() ? "RO" : inv.BuyerCountry;
    if (!inv.BuyerCUI.empty())
        cui = inv.BuyerIsVatPayer ? VatCodeWithPrefix(inv.BuyerCUI, country) : inv.BuyerCUI;
    w.Row("CUI:", cui);
    const std::pair<const char*, const std::string*> rows[] = {
        {"Nr. Reg. Com.:", &inv.BuyerNrRegCom},
        {"Adresa:", &inv.BuyerAddress},
        {"Judet/Localitate:", &b.JudetLocalitate},
        {"Oras:", &inv.BuyerCity},
        {"Tara:", &b.Tara},
        {"Telefon:", &b.Telefon},
        {"IBAN:", &inv.BuyerIban},
        {"Banca:", &inv.BuyerBanca},
        {"Platitor de TVA:", &b.PlatitorTvaText}};
    for (const auto& [label, value] : rows)
        if (!value->empty()) w.Row(label, *value);
}

void DrawTable(TReportPdfWriter& w, const TInvoiceTable& table) {
    w.Separator();
    w.PlainLine("PRODUSE/SERVICII:");
    // The columns are lined up with blanks, which works only in a face whose characters are all
    // equally wide.
    w.SetFont(9, true, TPdfFace::Courier);
    for (const std::string& line : table.Header.Figures) w.PlainLine(line);
    for (const std::string& line : table.Header.Name) w.PlainLine(line);
    w.SetFont(9, false, TPdfFace::Courier);
    w.Rule();
    for (const TInvoiceTableRow& row : table.Rows) {
        for (const std::string& line : row.Figures) w.PlainLine(line);
        for (const std::string& line : row.Name) w.PlainLine(line);
    }
    // Back to the regular face for the totals, which are drawn by Row in the current font.
    w.SetFont(9, false);
    w.Rule();
}

// The words of a text in pieces of at most AWidth characters, a word longer
// than that cut between its characters.
std::vector<std::string> WrapChars(const std::string& AText, std::size_t AWidth) {
    std::vector<std::string> out;
    std::string current;
    std::size_t i = 0;
    while (i < AText.size()) {
        std::size_t end = AText.find(' ', i);
        if (end == std::string::npos) end = AText.size();
        std::string word = AText.substr(i, end - i);
        i = end + 1;
        // Several blanks in a row give empty words; skipping them leaves a single blank between
        // words.
        if (word.empty()) continue;
        const std::size_t joined =
            TextLength(current) + (current.empty() ? 0 : 1) + TextLength(word);
        if (joined <= AWidth) {
            current += (current.empty() ? "" : " ") + word;
            continue;
        }
        if (!current.empty()) out.push_back(std::move(current));
        // A moved-from string has no defined content, so it is emptied before it is used again.
        current.clear();
        while (TextLength(word) > AWidth) {
            const std::string head = Utf8Prefix(word, AWidth);
            out.push_back(head);
            word.erase(0, head.size());
        }
        // What is left of a cut word stays open, so the next word can still join it on the same
        // line.
        current = word;
    }
    // Blank text still gives one empty piece, so InvoiceTable can read parts[0] without a check.
    if (!current.empty() || out.empty()) out.push_back(current);
    return out;
}

}  // namespace

// Groups by the line's stored rate alone, so lines that differ only in category or exemption code
// share a row here, though InvoiceFigures keeps them in separate groups. The amounts are worked
// out as for a VAT payer.
std::vector<TVatSummaryRow> BuildVatSummary(const std::vector<TSalesInvoiceLine>& ALines) {
    const TInvoiceFigures figures = InvoiceFigures(ALines, true);
    std::vector<TVatSummaryRow> rows;
    for (std::size_t i = 0; i < ALines.size(); ++i) {
        const TInvoiceLineFigures& f = figures.Lines[i];
        const double percent = ALines[i].VatPercent;
        TVatSummaryRow* row = nullptr;
        // Rates are compared with a tolerance, since they are doubles. The search runs anew for
        // each line, because push_back may move the rows and leave an older pointer dangling.
        for (auto& r : rows)
            if (std::fabs(r.VatPercent - percent) < 0.001) {
                row = &r;
                break;
            }
        if (!row) {
            rows.push_back({percent, 0, 0, 0});
            row = &rows.back();
        }
        row->Net += CentsValue(f.NetCents);
        row->Tva += CentsValue(f.VatCents);
        row->Total += CentsValue(f.GrossCents);
    }
    return rows;
}

// Every code not named here, "380" and "751" among them, gets the plain title.
std::string InvoiceTypeTitle(const std::string& AInvoiceType) {
    if (AInvoiceType == "384") return "FACTURA DE CORECTIE";
    if (AInvoiceType == "389") return "AUTOFACTURA";
    return "FACTURA";
}

std::string InvoiceTypeDescription(const std::string& AInvoiceType) {
    if (AInvoiceType == "380") return "Cod 380 - factura normala";
    if (AInvoiceType == "751") return "Cod 751 - in baza unui bon fiscal";
    if (AInvoiceType == "384") return "Cod 384 - factura de corectie";
    if (AInvoiceType == "389") return "Cod 389 - autofactura";
    return "Cod " + AInvoiceType;
}

// AFigures must come from the same lines in the same order, as both are read with one index. First
// the cells are formatted, then the column widths chosen, then the text lines put together.
TInvoiceTable InvoiceTable(const std::vector<TSalesInvoiceLine>& ALines,
                           const TInvoiceFigures& AFigures, bool AShowVatBreakdown) {
    // The columns: header, usual width, and the text of each line.
    struct TColumn {
        std::string Header;
        std::size_t Width;
        std::vector<std::string> Cells;
    };
    std::vector<TColumn> columns = {
        {"Cantitate", 12, {}}, {"Pret", 12, {}}, {"Pret unitar", 14, {}}};
    // The columns must be added in the order and under the conditions in which the loop below
    // fills them, since c only counts up.
    if (AShowVatBreakdown) columns.push_back({"%TVA", 7, {}});
    columns.push_back({"Valoare fara TVA", 19, {}});
    if (AShowVatBreakdown) columns.push_back({"TVA", 12, {}});
    for (std::size_t i = 0; i < ALines.size(); ++i) {
        const TSalesInvoiceLine& l = ALines[i];
        const TInvoiceLineFigures& f = AFigures.Lines[i];
        const double net = CentsValue(f.NetCents);
        // The price of one unit without VAT, taken back from the rounded net: 25.21 for 3 pieces
        // gives about 8.40. A quantity of 0 cannot divide, so the stored price stands in.
        const double unitNet = l.Quantity == 0 ? l.UnitPrice : net / l.Quantity;
        std::size_t c = 0;
        columns[c++].Cells.push_back(FormatQuantity(l.Quantity));
        columns[c++].Cells.push_back(FormatMoney(l.UnitPrice));
        columns[c++].Cells.push_back(FormatMoney(unitNet));
        if (AShowVatBreakdown) columns[c++].Cells.push_back(FormatPercent(l.VatPercent) + "%");
        columns[c++].Cells.push_back(FormatMoney(net));
        if (AShowVatBreakdown) columns[c++].Cells.push_back(FormatMoney(CentsValue(f.VatCents)));
    }
    // Each column as wide as its longest text and two blanks; with one blank
    // when that is too wide for the page.
    std::vector<std::size_t> widths;
    // Only columns widened by their text shrink on the second try: a 12-character amount in a
    // column of 12 takes 14, then 13. If even that is too wide, these last widths stay and the
    // figures are split below.
    for (std::size_t gap : {2, 1}) {
        widths.clear();
        std::size_t total = 0;
        for (const TColumn& col : columns) {
            std::size_t longest = TextLength(col.Header);
            for (const std::string& cell : col.Cells) longest = std::max(longest, TextLength(cell));
            widths.push_back(std::max(col.Width, longest + gap));
            total += widths.back();
        }
        if (total <= kInvoiceTableMaxChars) break;
    }
    std::size_t total = 0;
    for (std::size_t w : widths) total += w;
    // The usual widths add up to 57, or 76 with the VAT columns, so an ordinary table is 80 wide.
    // The clamp needs kInvoiceTableMaxChars to be at least 80.
    const std::size_t width = std::clamp<std::size_t>(total, 80, kInvoiceTableMaxChars);
    // The columns of one line of figures; two lines, split between columns,
    // when one would be wider than the page.
    auto figures = [&](auto cellOf) {
        std::vector<std::string> lines(1);
        std::size_t used = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // The check on used keeps a column wider than the whole line from leaving an empty
            // line before it.
            if (used + widths[c] > width && used > 0) {
                lines.emplace_back();
                used = 0;
            }
            lines.back() += PadLeft(cellOf(columns[c]), widths[c]);
            used += widths[c];
        }
        // Pads on the left, so the last column of each line ends at the right edge of the table.
        for (std::string& line : lines) line = PadLeft(line, width);
        return lines;
    };
    TInvoiceTable table;
    table.Header.Figures = figures([](const TColumn& col) { return col.Header; });
    table.Header.Name = {JustifyPair("     Denumire", "UM", width)};
    for (std::size_t i = 0; i < ALines.size(); ++i) {
        TInvoiceTableRow row;
        row.Figures = figures([i](const TColumn& col) { return col.Cells[i]; });
        const std::string prefix = "     " + std::to_string(i + 1) + ". ";
        const std::string& unit = ALines[i].UnitMeasure;
        // The room for the name beside its number and unit: at a width of 80, "     1. " takes 8
        // and "buc" with a blank 4, which leaves 68. The inner min keeps the unsigned subtraction
        // from wrapping round with a very long unit, and the floor of 10 gives WrapChars a width
        // it can work with.
        const std::size_t room = std::max<std::size_t>(
            width - std::min(width, TextLength(prefix) + TextLength(unit) + 1), 10);
        const std::vector<std::string> parts =
            WrapChars(InvoiceItemName(ALines[i].ProductName), room);
        row.Name.push_back(JustifyPair(prefix + parts[0], unit, width));
        // Further pieces of the name are indented by the length of the prefix, so they stand under
        // its first letter; the unit is not repeated.
        for (std::size_t k = 1; k < parts.size(); ++k)
            row.Name.push_back(std::string(TextLength(prefix), ' ') + parts[k]);
        table.Rows.push_back(std::move(row));
    }
    return table;
}

std::string BuildInvoicePdf(const TSalesInvoice& AInvoice,
                            const std::vector<TSalesInvoiceLine>& ALines,
                            const TInvoicePrintSeller& ASeller, const TInvoicePrintBuyer& ABuyer,
                            const TInvoicePrintOptions& AOptions) {
    const TSalesInvoice& inv = AInvoice;
    const TInvoicePrintOptions& o = AOptions;
    TPdfCanvas pdf;
    TReportPdfWriter w(pdf);

    if (Filled(o.LogoPath)) w.Logo(o.LogoPath);
    // Notes from the print options, drawn above the title; the invoice's own Observatii come near
    // the end. Without either note the heading and separator are left out too.
    if (Filled(o.NoteProcentTva) || Filled(o.NoteObservatii)) {
        w.SetFont(9, true);
        w.PlainLine("Observatii factura:");
        w.SetFont(9, false);
        if (Filled(o.NoteProcentTva)) w.Row("Procent TVA:", o.NoteProcentTva);
        if (Filled(o.NoteObservatii)) w.Paragraph(o.NoteObservatii);
        w.Separator();
    }

    w.Heading(InvoiceTypeTitle(inv.InvoiceType));
    w.Row("Serie / Numar:", InvoiceNumberText(inv.Series, inv.Number));
    w.Row("Data emiterii:", inv.CreatedAt);
    if (inv.Status == "anulata") w.Row("Stare:", "ANULATA");
    // The smaller size is for the type description alone.
    w.SetFont(8, false);
    w.Row("", InvoiceTypeDescription(inv.InvoiceType));
    w.SetFont(9, false);

    DrawSeller(w, ASeller);
    DrawBuyer(w, inv, ABuyer);
    // The same figures as the e-invoice: the columns add up to the totals.
    const TInvoiceFigures figures = InvoiceFigures(ALines, o.SellerIsVatPayer);
    // The table and the three totals below read the same figures object, so the printed columns
    // add up to the printed totals.
    DrawTable(w, InvoiceTable(ALines, figures, o.ShowVatBreakdown));

    w.Row("Total fara TVA:", FormatLei(CentsValue(figures.NetCents)));
    w.Row("Total TVA:", FormatLei(CentsValue(figures.VatCents)));
    w.SetFont(9, true);
    w.Row("TOTAL DE PLATA:", FormatLei(CentsValue(figures.GrossCents)));
    // Without this the rows after the total would be bold as well.
    w.SetFont(9, false);

    const std::vector<TVatSummaryRow> summary = BuildVatSummary(ALines);
    if (o.ShowVatSummary && !summary.empty()) {
        w.Separator();
        w.PlainLine("Recapitulatie pe cote de TVA:");
        // The first row is the header, as AmountTable expects.
        std::vector<std::array<std::string, 4>> rows = {
            {"Cota TVA", "Baza (fara TVA)", "Valoare TVA", "Total"}};
        for (const auto& r : summary)
            rows.push_back({FormatPercent(r.VatPercent) + "%", FormatLei(r.Net), FormatLei(r.Tva),
                            FormatLei(r.Total)});
        w.AmountTable(rows);
    }
    if (o.ShowPaymentModes && Filled(o.PaymentModesText)) {
        w.Separator();
        w.Row("Mod de plata:", o.PaymentModesText);
    }
    if (Filled(inv.Observatii)) {
        w.Separator();
        w.PlainLine("Observatii:");
        w.Paragraph(inv.Observatii);
    }
    w.Separator();
    w.PlainLine(
        "Document generat de sistemul de casa (POS) - fara semnatura/stampila, conform legii.");
    // Comes last, after everything has been drawn.
    return pdf.Finish();
}

}  // namespace kv
