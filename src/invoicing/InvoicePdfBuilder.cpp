#include "invoicing/InvoicePdfBuilder.h"

#include <cmath>

#include "invoicing/PdfCanvas.h"
#include "invoicing/PdfTexts.h"
#include "invoicing/VatCode.h"
#include "platform/Text.h"

namespace kv {

namespace {

constexpr double kRowSplit = 170;
constexpr std::size_t kTableWidth = 80;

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

    // The current font stays.
    void Row(std::string_view label, std::string_view value) {
        EnsureSpace(kPdfLineHeight);
        FPdf.Text(label, kPdfLeft, FY, kRowSplit, FY + kPdfLineHeight, TPdfAlign::Leading);
        FPdf.Text(value, kRowSplit, FY, kPdfRight, FY + kPdfLineHeight, TPdfAlign::Trailing);
        FY += kPdfLineHeight;
    }

    void LineRow(std::string_view name, std::string_view qty, std::string_view price,
                 std::string_view vat, std::string_view total, bool isHeader) {
        EnsureSpace(kPdfLineHeight);
        if (isHeader) SetFont(9, true);
        const double y2 = FY + kPdfLineHeight;
        FPdf.Text(name, 40, FY, 341, y2, TPdfAlign::Leading);
        FPdf.Text(qty, 345, FY, 401, y2, TPdfAlign::Trailing);
        FPdf.Text(price, 405, FY, 456, y2, TPdfAlign::Trailing);
        if (!vat.empty()) FPdf.Text(vat, 460, FY, 501, y2, TPdfAlign::Trailing);
        FPdf.Text(total, 505, FY, 555, y2, TPdfAlign::Trailing);
        if (isHeader) SetFont(9, false);
        FY += kPdfLineHeight;
    }

    // The logo at most 160 points wide and 50 high, keeping its proportions;
    // a picture that cannot be read draws nothing.
    void Logo(const std::string& path) {
        const TPdfPicture picture = LoadPdfPicture(path);
        if (picture.Empty()) return;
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
    const std::pair<const char*, const std::string*> rows[] = {
        {"CUI:", &s.Cui},         {"Nr. Reg. Com.:", &s.NrRegCom},
        {"Adresa:", &s.Adresa},   {"Judet/Localitate:", &s.JudetLocalitate},
        {"Telefon:", &s.Telefon}, {"IBAN:", &s.Iban},
        {"Banca:", &s.Banca},     {"Platitor de TVA:", &s.PlatitorTvaText}};
    for (const auto& [label, value] : rows)
        if (!value->empty()) w.Row(label, *value);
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
    std::string cui = "-";
    if (!inv.BuyerCUI.empty())
        cui = inv.BuyerIsVatPayer ? VatCodeWithPrefix(inv.BuyerCUI) : inv.BuyerCUI;
    w.Row("CUI:", cui);
    const std::pair<const char*, const std::string*> rows[] = {
        {"Nr. Reg. Com.:", &inv.BuyerNrRegCom},
        {"Adresa:", &inv.BuyerAddress},
        {"Judet/Localitate:", &b.JudetLocalitate},
        {"Telefon:", &b.Telefon},
        {"IBAN:", &inv.BuyerIban},
        {"Banca:", &inv.BuyerBanca},
        {"Platitor de TVA:", &b.PlatitorTvaText}};
    for (const auto& [label, value] : rows)
        if (!value->empty()) w.Row(label, *value);
}

void DrawTable(TReportPdfWriter& w, const std::vector<TSalesInvoiceLine>& lines, bool showVat) {
    w.Separator();
    w.PlainLine("PRODUSE/SERVICII:");
    const TInvoiceTableLines header = InvoiceTableHeader(showVat);
    w.SetFont(9, true, TPdfFace::Courier);
    w.PlainLine(header.Figures);
    w.PlainLine(header.Name);
    w.SetFont(9, false, TPdfFace::Courier);
    w.Rule();
    int index = 0;
    for (const auto& line : lines) {
        const TInvoiceTableLines text = InvoiceTableLine(++index, line, showVat);
        w.PlainLine(text.Figures);
        w.PlainLine(text.Name);
    }
    w.SetFont(9, false);
    w.Rule();
}

}  // namespace

std::vector<TVatSummaryRow> BuildVatSummary(const std::vector<TSalesInvoiceLine>& ALines) {
    std::vector<TVatSummaryRow> rows;
    for (const auto& line : ALines) {
        TVatSummaryRow* row = nullptr;
        for (auto& r : rows)
            if (std::fabs(r.VatPercent - line.VatPercent) < 0.001) {
                row = &r;
                break;
            }
        if (!row) {
            rows.push_back({line.VatPercent, line.NetValue, line.TvaValue, line.LineTotal});
            continue;
        }
        row->Net += line.NetValue;
        row->Tva += line.TvaValue;
        row->Total += line.LineTotal;
    }
    return rows;
}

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

TInvoiceTableLines InvoiceTableHeader(bool AShowVatBreakdown) {
    std::string figures =
        PadLeft("Cantitate", 12) + PadLeft("Pret", 12) + PadLeft("Pret unitar", 14);
    if (AShowVatBreakdown) figures += PadLeft("%TVA", 7);
    figures += PadLeft("Valoare fara TVA", 19);
    if (AShowVatBreakdown) figures += PadLeft("TVA", 12);
    return {PadLeft(figures, kTableWidth), JustifyPair("     Denumire", "UM", kTableWidth)};
}

TInvoiceTableLines InvoiceTableLine(int AIndex, const TSalesInvoiceLine& ALine,
                                    bool AShowVatBreakdown) {
    const double unitNet = ALine.Quantity == 0 ? ALine.UnitPrice : ALine.NetValue / ALine.Quantity;
    std::string figures = PadLeft(FormatQuantity(ALine.Quantity), 12) +
                          PadLeft(FormatMoney(ALine.UnitPrice), 12) +
                          PadLeft(FormatMoney(unitNet), 14);
    if (AShowVatBreakdown) figures += PadLeft(FormatPercent(ALine.VatPercent) + "%", 7);
    figures += PadLeft(FormatMoney(ALine.NetValue), 19);
    if (AShowVatBreakdown) figures += PadLeft(FormatMoney(ALine.TvaValue), 12);
    return {PadLeft(figures, kTableWidth),
            JustifyPair("     " + std::to_string(AIndex) + ". " + UpperAscii(ALine.ProductName),
                        ALine.UnitMeasure, kTableWidth)};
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
    if (Filled(o.NoteProcentTva) || Filled(o.NoteObservatii)) {
        w.SetFont(9, true);
        w.PlainLine("Observatii factura:");
        w.SetFont(9, false);
        if (Filled(o.NoteProcentTva)) w.Row("Procent TVA:", o.NoteProcentTva);
        if (Filled(o.NoteObservatii)) w.PlainLine(o.NoteObservatii);
        w.Separator();
    }

    w.Heading(InvoiceTypeTitle(inv.InvoiceType));
    w.Row("Serie / Numar:", inv.Series + " " + std::to_string(inv.Number));
    w.Row("Data emiterii:", inv.CreatedAt);
    if (inv.Status == "anulata") w.Row("Stare:", "ANULATA");
    w.SetFont(8, false);
    w.Row("", InvoiceTypeDescription(inv.InvoiceType));
    w.SetFont(9, false);

    DrawSeller(w, ASeller);
    DrawBuyer(w, inv, ABuyer);
    DrawTable(w, ALines, o.ShowVatBreakdown);

    w.Row("Total fara TVA:", FormatLei(inv.TotalNet));
    w.Row("Total TVA:", FormatLei(inv.TotalTva));
    w.SetFont(9, true);
    w.Row("TOTAL DE PLATA:", FormatLei(inv.Total));
    w.SetFont(9, false);

    const std::vector<TVatSummaryRow> summary = BuildVatSummary(ALines);
    if (o.ShowVatSummary && !summary.empty()) {
        w.Separator();
        w.PlainLine("Recapitulatie pe cote de TVA:");
        w.LineRow("Cota TVA", "", "Baza (fara TVA)", "Valoare TVA", "Total", true);
        for (const auto& r : summary)
            w.LineRow(FormatPercent(r.VatPercent) + "%", "", FormatLei(r.Net), FormatLei(r.Tva),
                      FormatLei(r.Total), false);
    }
    if (o.ShowPaymentModes && Filled(o.PaymentModesText)) {
        w.Separator();
        w.Row("Mod de plata:", o.PaymentModesText);
    }
    if (Filled(inv.Observatii)) {
        w.Separator();
        w.PlainLine("Observatii:");
        w.PlainLine(inv.Observatii);
    }
    w.Separator();
    w.PlainLine(
        "Document generat de sistemul de casa (POS) - fara semnatura/stampila, conform legii.");
    return pdf.Finish();
}

}  // namespace kv
