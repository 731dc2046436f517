/*
 * Lays out the closing report and the cash disposition from top to bottom on a PDF canvas. A small
 * writer holds the current y, and its row helpers share one order: make sure the height fits, draw
 * at the current y, then advance by that height. The font is state of the shared canvas, so code
 * that changes it sets 9-point regular again afterwards. The figures come from the records passed
 * in and are formatted here, not recalculated. Each builder creates its own canvas and ends by
 * returning its finished bytes.
 */
#include "invoicing/ZReportPdfBuilder.h"

#include "invoicing/PdfCanvas.h"
#include "invoicing/PdfTexts.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"

namespace kv {

namespace {

// The x where the label column ends and the value column begins in two-column rows.
constexpr double kRowSplit = 300;

// The line-by-line layout of the closing report and the cash disposition.
class TReportPdfWriter : public TPdfLineWriter {
public:
    using TPdfLineWriter::TPdfLineWriter;

    // The setting stays on the canvas for the texts that follow, whichever helper draws them.
    void SetFont(double size, bool bold) { FPdf.SetFont(TPdfFace::Helvetica, size, bold); }

    void Heading(std::string_view text) {
        // Comes before the first use of FY, because a page break changes it. The same holds in the
        // row helpers below.
        EnsureSpace(kPdfHeadingHeight);
        SetFont(14, true);
        FPdf.Text(text, kPdfLeft, FY, kPdfRight, FY + kPdfHeadingHeight, TPdfAlign::Leading);
        FY += kPdfHeadingHeight;
        SetFont(9, false);
    }

    // The label is cut with an ellipsis at the column split, while the value ends at the right
    // margin. A row that is not bold touches no font and prints in whatever the caller has set.
    void Row(std::string_view label, std::string_view value, bool bold = false) {
        EnsureSpace(kPdfLineHeight);
        if (bold) SetFont(9, true);
        FPdf.Text(label, kPdfLeft, FY, kRowSplit, FY + kPdfLineHeight, TPdfAlign::Leading);
        FPdf.Text(value, kRowSplit, FY, kPdfRight, FY + kPdfLineHeight, TPdfAlign::Trailing);
        if (bold) SetFont(9, false);
        FY += kPdfLineHeight;
    }

    // Sets the font around a plain line, so the title has the height and page check of ordinary
    // text.
    void SectionTitle(std::string_view text) {
        SetFont(9, true);
        PlainLine(text);
        SetFont(9, false);
    }

    // A form field: the value starts at the column split and stands over a rule. The text takes 15
    // points, the rule lies at 17 and the remaining 4 separate it from the next line, so all 21
    // are checked at once and text and rule stay on one page. The font is the caller's, which lets
    // the disposition print its amount larger.
    void FieldLine(std::string_view label, std::string_view value) {
        EnsureSpace(21);
        FPdf.Text(label, kPdfLeft, FY, kRowSplit, FY + kPdfLineHeight, TPdfAlign::Leading);
        FPdf.Text(value, kRowSplit, FY, kPdfRight, FY + kPdfLineHeight, TPdfAlign::Leading);
        HLine(kRowSplit, FY + 17, kPdfRight);
        FY += 21;
    }

    // Four columns with gaps of 4 points (136 to 140, 246 to 250, 356 to 360). The header goes
    // through the same code as the values, so its titles share their edges and alignment.
    void VatRow(std::string_view cota, std::string_view net, std::string_view tva,
                std::string_view brut, bool isHeader) {
        EnsureSpace(kPdfLineHeight);
        if (isHeader) SetFont(9, true);
        FPdf.Text(cota, 40, FY, 136, FY + kPdfLineHeight, TPdfAlign::Leading);
        FPdf.Text(net, 140, FY, 246, FY + kPdfLineHeight, TPdfAlign::Trailing);
        FPdf.Text(tva, 250, FY, 356, FY + kPdfLineHeight, TPdfAlign::Trailing);
        FPdf.Text(brut, 360, FY, 555, FY + kPdfLineHeight, TPdfAlign::Trailing);
        if (isHeader) SetFont(9, false);
        FY += kPdfLineHeight;
    }

    // The count and the money are both right-aligned, at 390 and 555, so the figures line up from
    // row to row.
    void BreakdownRow(std::string_view label, std::string_view count, std::string_view money) {
        EnsureSpace(kPdfLineHeight);
        FPdf.Text(label, 40, FY, 300, FY + kPdfLineHeight, TPdfAlign::Leading);
        FPdf.Text(count, 300, FY, 390, FY + kPdfLineHeight, TPdfAlign::Trailing);
        FPdf.Text(money, 390, FY, 555, FY + kPdfLineHeight, TPdfAlign::Trailing);
        FY += kPdfLineHeight;
    }
};

// Plain digits without grouping, as suits document numbers as well as counts.
std::string Num(int64_t n) {
    return std::to_string(n);
}

// The three main states are printed even at zero. The last two rows appear only when their count
// is above zero, so an ordinary report does not show them.
void DrawReceiptCounts(TReportPdfWriter& w, const TZClosingReport& r) {
    w.Separator();
    w.Row("BONURI EMISE:", Num(r.ReceiptCount), true);
    w.Separator();
    w.PlainLine("din care:");
    w.BreakdownRow("FISCALIZATE:", Num(r.FiscalizedCount), FormatLei(r.FiscalizedTotal));
    w.BreakdownRow("ANULATE:", Num(r.CancelledCount), FormatLei(r.CancelledTotal));
    w.BreakdownRow("ESUATE:", Num(r.FailedCount), FormatLei(r.FailedTotal));
    if (r.OtherCount > 0) w.BreakdownRow("ALTA STARE:", Num(r.OtherCount), FormatLei(r.OtherTotal));
    if (r.CashNfCount > 0) w.BreakdownRow("CASH NF:", Num(r.CashNfCount), FormatLei(r.CashNfTotal));
}

// Each section takes four rows: gross under its name, then discount, markup and net indented
// below. The totals after the loop are the report's own fields, not sums made here.
void DrawSections(TReportPdfWriter& w, const TZClosingReport& r) {
    w.Separator();
    w.SectionTitle("VANZARE PE SECTII:");
    w.Separator();
    for (const auto& s : r.Sections) {
        w.Row(UpperAscii(s.SectionName) + ":", FormatLei(s.Gross));
        w.Row("  (-) discount", FormatLei(s.Discount));
        w.Row("  (+) adaos", FormatLei(s.Markup));
        w.Row("  net", FormatLei(s.Net));
    }
    w.Row("TOTAL PE SECTII:", FormatLei(r.TotalGross));
    w.Row("(-) Discount:", FormatLei(r.TotalDiscount));
    w.Row("(+) Adaos:", FormatLei(r.TotalMarkup));
    w.Row("SUBTOTAL RECALCULAT:", FormatLei(r.TotalNet));
}

void DrawCategories(TReportPdfWriter& w, const TZClosingReport& r) {
    w.Separator();
    w.SectionTitle("VANZARE PE CATEGORII:");
    w.Separator();
    for (const auto& c : r.Categories) {
        w.Row(UpperAscii(c.CategoryName) + ":", FormatLei(c.Gross));
        // The product list is flat, so it is scanned in full for each category and filtered by id.
        // Products keep the order of the report within their category, and one appears only under
        // a listed category with the same id.
        for (const auto& p : r.Products) {
            if (p.CategoryID != c.CategoryID) continue;
            // The quantity is written with two fixed decimals, so 2 pieces show as "x2" followed
            // by the decimal separator and "00". The name and quantity share the label column and
            // are cut together if too wide.
            w.Row("    " + p.ProductName + " x" + FormatMoney(p.Quantity), FormatLei(p.Net));
        }
        w.Row("  (-) discount", FormatLei(c.Discount));
        w.Row("  (+) adaos", FormatLei(c.Markup));
        w.Row("  net", FormatLei(c.Net));
    }
}

// Payment modes first, then the VAT table. The VAT amounts carry no currency, because the columns
// hold bare figures, and a rate of 19 prints as "19%".
void DrawPaymentsAndVat(TReportPdfWriter& w, const TZClosingReport& r) {
    w.Separator();
    w.SectionTitle("MODURI DE INCASARE:");
    w.Separator();
    for (const auto& m : r.PaymentModes) w.Row(m.PaymentModeName + ":", FormatLei(m.Amount));
    w.Row("TOTAL INCASAT:", FormatLei(r.TotalIncasat));

    w.Separator();
    w.SectionTitle("DEFALCARE TVA:");
    w.Separator();
    w.VatRow("COTA", "NET", "TVA", "BRUT", true);
    for (const auto& v : r.VatBuckets)
        w.VatRow(FormatPercent(v.Procent) + "%", FormatMoney(v.Net), FormatMoney(v.Vat),
                 FormatMoney(v.Gross), false);
    w.Row("TOTAL TVA (BRUT):", FormatMoney(r.TotalVatGross));
}

void DrawInvoicesAndCuiReceipts(TReportPdfWriter& w, const TZClosingReport& r) {
    w.Separator();
    w.SectionTitle("FACTURI EMISE:");
    w.Separator();
    // An empty list gets a sentence of its own, so the reader can tell that there was nothing to
    // list from a section left out by the print flag.
    if (r.InvoicesIssued.empty()) w.PlainLine("Nicio factura emisa in perioada acestui raport.");
    for (const auto& i : r.InvoicesIssued) {
        // The identifying text gets the full line width; the date and the total follow in a
        // two-column row.
        w.PlainLine(i.Series + " " + Num(i.Number) + " (" + i.InvoiceType + ") - " +
                    i.BuyerDenumire + " - CUI " + i.BuyerCUI);
        w.Row("  data: " + i.CreatedAt, FormatLei(i.Total));
    }
    w.Separator();
    w.SectionTitle("BONURI EMISE CU CUI:");
    w.Separator();
    if (r.CuiReceipts.empty()) w.PlainLine("Niciun bon cu CUI emis in perioada acestui raport.");
    for (const auto& c : r.CuiReceipts) {
        w.PlainLine("Bon nr. " + Num(c.OrderNr) + " (" + c.FiscalSlipNumber + ") - " +
                    c.BuyerDenumire + " - CUI " + c.BuyerCUI);
        w.Row("  data: " + c.CreatedAt, FormatLei(c.Total));
    }
}

// Pending orders that were cancelled, each with a second line telling when and by whom. The count
// and total come from the report and are marked as not part of the sums above.
void DrawCancelledPending(TReportPdfWriter& w, const TZClosingReport& r) {
    w.Separator();
    w.SectionTitle("COMENZI IN ASTEPTARE ANULATE:");
    w.Separator();
    if (r.CancelledPending.empty())
        w.PlainLine("Nicio comanda in asteptare anulata in perioada acestui raport.");
    for (const auto& p : r.CancelledPending) {
        w.Row("Comanda " + p.Code + " (nr. " + Num(p.PendingNr) + ") - " + Num(p.LineCount) +
                  " linii",
              FormatLei(p.Total));
        w.PlainLine("  anulata " + p.CancelledAt + " de " + p.CancelledBy);
    }
    w.Row("TOTAL ANULATE IN ASTEPTARE (" + Num(r.CancelledPendingCount) + "):",
          FormatLei(r.CancelledPendingTotal));
    w.PlainLine("(informativ - NU sunt incluse in totalurile de mai sus)");
}

// A text of blanks alone counts as not filled in.
bool Filled(const std::string& s) {
    return !Trim(s).empty();
}

}  // namespace

std::string BuildZReportPdf(const TZClosingReport& AReport, bool APrintSoldProducts,
                            bool APrintInvoicesAndCuiReceipts) {
    // The writer keeps a reference to the canvas, so the canvas must be declared first and outlive
    // it.
    TPdfCanvas pdf;
    TReportPdfWriter w(pdf);
    const TZClosingReport& r = AReport;
    w.Heading("RAPORT INCHIDERE");
    w.Row("ID casa de marcat:", r.IdCasaMarcat);
    w.Row("Nr. Raport Z:", Num(r.NrRaportZ));
    w.Row("Data:", r.CreatedAt);
    w.Row("Operator:", r.Username);
    DrawReceiptCounts(w, r);
    DrawSections(w, r);
    // Needs both the flag and at least one category; otherwise not even the section title is
    // printed.
    if (APrintSoldProducts && !r.Categories.empty()) DrawCategories(w, r);
    DrawPaymentsAndVat(w, r);
    if (APrintInvoicesAndCuiReceipts) DrawInvoicesAndCuiReceipts(w, r);
    DrawCancelledPending(w, r);
    w.Separator();
    // The flag is taken from the report as it stands; no sums are compared here.
    w.PlainLine(r.Reconciled ? "RECONCILIAT OK." : "ATENTIE: sumele NU se reconciliaza exact.");
    return pdf.Finish();
}

// Reads the unit's name from the settings at each call and leaves the layout to the overload
// below, which can thus be used with a name already at hand.
std::string BuildCashDispositionPdf(const TCashMovement& AMovement,
                                    const std::string& ASupplierName,
                                    const std::string& AClientName) {
    return BuildCashDispositionPdf(AMovement, ASupplierName, AClientName,
                                   TSalesStore::GetSetting("company_denumire", ""));
}

std::string BuildCashDispositionPdf(const TCashMovement& AMovement,
                                    const std::string& ASupplierName,
                                    const std::string& AClientName, const std::string& AUnitName) {
    const TCashMovement& m = AMovement;
    // "plata" in any letter case makes a payment; every other value is treated as a receipt. The
    // title, the person and the detail rows depend on this one test.
    const bool payment = SameIgnoringCase(m.Tip, "plata");
    const std::string purpose = Filled(m.Explicatie) ? m.Explicatie : "-";
    const std::string unit = Trim(AUnitName);
    // The person named on the form. For a payment the recipient's typed name comes first, then the
    // supplier if the movement has one; for a receipt it is the client. The dash stays when none
    // of these is filled in.
    std::string person = "-";
    if (payment) {
        if (Filled(m.DestinatarNume))
            person = m.DestinatarNume;
        else if (m.FurnizorID > 0 && Filled(ASupplierName))
            person = ASupplierName;
    } else if (m.ClientID > 0 && Filled(AClientName)) {
        person = AClientName;
    }
    // Can be empty for amounts beyond the range of the words, in which case the line in letters is
    // left out and only the figures are printed.
    const std::string words = AmountInWords(m.Suma);

    TPdfCanvas pdf;
    TReportPdfWriter w(pdf);
    w.Heading(payment ? "DISPOZITIE DE PLATA CATRE CASIERIE"
                      : "DISPOZITIE DE INCASARE CATRE CASIERIE");
    w.PlainLine("(Cod 14-4-4)");
    w.Rule();
    if (!unit.empty()) w.FieldLine("Unitatea:", unit);
    w.Row("Nr.:", Num(m.ID));
    w.Row("Data:", m.CreatedAt);
    w.Rule();
    w.FieldLine("Numele si prenumele:", person);
    w.Rule();
    // Set outside the field helper, which draws in the current font; the reset after it keeps the
    // following lines at normal size.
    w.SetFont(10, true);
    w.FieldLine("Suma (in cifre):", FormatLei(m.Suma));
    w.SetFont(9, false);
    if (!words.empty()) w.PlainLine("(in litere): " + words);
    w.Rule();
    w.PlainLine("Scopul incasarii/platii:");
    w.PlainLine(purpose);
    w.Rule();

    // Printed only when the recipient's name was typed in. A supplier found by id alone gets no
    // such block, and each further detail needs a text of its own.
    if (payment && Filled(m.DestinatarNume)) {
        w.PlainLine("Date suplimentare privind beneficiarul sumei:");
        w.Row("Nume:", m.DestinatarNume);
        if (Filled(m.DestinatarActIdentitate)) w.Row("Act identitate:", m.DestinatarActIdentitate);
        if (Filled(m.DestinatarTelefon)) w.Row("Telefon:", m.DestinatarTelefon);
        if (Filled(m.DestinatarEmail)) w.Row("Email:", m.DestinatarEmail);
        w.Rule();
    }

    // The signature box over the space just reserved (on the new page when
    // the reservation started one).
    constexpr double kBoxHeight = 46;
    w.Reserve(kBoxHeight);
    // The reservation has already moved y past the box, so its top is found by going back by the
    // same height. Reading y before the reservation could give a place on the page before.
    const double top = w.CurrentY() - kBoxHeight;
    w.BoxRect(kPdfLeft, top, kPdfRight, top + kBoxHeight);
    // The width of 515 is split into four cells of 128.75, giving dividers at 168.75, 297.5 and
    // 426.25.
    for (double x : {168.75, 297.5, 426.25}) w.VLine(x, top, top + kBoxHeight);
    w.SetFont(7, false);
    // The captions are inset by 3 points on both sides of their cell: the first runs from 40 + 3
    // to 168.75 - 3. They do not move y, so the rule after the box starts below the reserved
    // space.
    w.TextAt("Conducatorul unitatii", 43, top + 3, 165.75);
    w.TextAt("Viza CFP", 171.75, top + 3, 294.5);
    w.TextAt("Compt. financiar-contabil", 300.5, top + 3, 423.25);
    w.TextAt("Casier", 429.25, top + 3, 552);
    w.SetFont(9, false);
    w.Rule();

    w.PlainLine("Detalii sistem (POS):");
    w.Row("Casa de marcat:", m.IdCasaMarcat);
    w.Row("Operator:", m.Username);
    // The supplier is listed here whenever the movement has one, even if the form above names a
    // typed recipient instead.
    if (payment && m.FurnizorID > 0) w.Row("Furnizor:", ASupplierName);
    if (!payment && m.ClientID > 0) w.Row("Client:", AClientName);
    // The document is produced in either case; a failure on the fiscal device is only reported,
    // with the device's message.
    if (m.FiscalSuccess)
        w.PlainLine("Emisa pe aparatul fiscal cu succes.");
    else
        w.PlainLine("ATENTIE: aparatul fiscal a raportat o eroare: " + m.FiscalErrorMessage);
    if (m.ExceptieRegistruCasa) w.PlainLine("Exceptie la preluare in Registrul de casa.");
    return pdf.Finish();
}

}  // namespace kv
