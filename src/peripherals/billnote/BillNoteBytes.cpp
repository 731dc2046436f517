/*
 * Turns a bill note's content, items and sums into one string of ESC/POS commands and text.
 * BillNoteBuildBytes appends the blocks in paper order, and the printer keeps alignment, bold and
 * size until told otherwise, so a block that switches one on must switch it back. Texts from
 * outside pass through Text, Line or Columns, which make them one byte a character; commands and
 * rasters are appended raw, because that conversion could change their bytes.
 */
#include "peripherals/billnote/BillNoteBytes.h"

#include "peripherals/billnote/BillNotePrinter.h"
#include "peripherals/billnote/BillNoteText.h"
#include "peripherals/label/LabelJob.h"
#include "platform/Text.h"

namespace kv {

namespace {

// A zero parameter has to be joined as a counted string: inside a plain literal it would end the
// text, and the command would take the next printed byte as its parameter.
const std::string kNul(1, '\0');
const std::string kInit = "\x1B\x40";
const std::string kCentre = "\x1B\x61\x01";
const std::string kLeft = "\x1B\x61" + kNul;
const std::string kBoldOn = "\x1B\x45\x01";
const std::string kBoldOff = "\x1B\x45" + kNul;
const std::string kNormal = "\x1D\x21" + kNul;
const std::string kTall = "\x1D\x21\x01";
const std::string kLarge = "\x1D\x21\x11";
const std::string kCut = "\x1D\x56\x01";
const std::string kRule = std::string(kBillNoteLineChars, '-') + "\n";

// Text one byte a character, folded.
std::string Text(const std::string& t) {
    // Folding comes first because Romanian letters such as s with a comma below have no Latin-1
    // byte.
    return LabelLatin1Bytes(BillNoteFoldDiacritics(t));
}
std::string Line(const std::string& t) {
    return Text(t) + "\n";
}
std::string Columns(const std::string& left, const std::string& right) {
    return Text(BillNoteTwoColumns(left, right)) + "\n";
}

}  // namespace

std::string BillNoteDayTime(TTimePoint t) {
    const std::string s = FormatDateTime(t);  // yyyy-mm-dd hh:nn:ss
    // The pieces are cut by position: "2024-03-05 14:07:09" gives "05", "03" and "2024", and the
    // tail from position 10 brings its own leading space, so the result is "05.03.2024 14:07:09".
    return s.substr(8, 2) + "." + s.substr(5, 2) + "." + s.substr(0, 4) + s.substr(10);
}

std::string BillNoteBuildBytes(const TBillNoteContent& c, const std::vector<TBillNoteItem>& items,
                               const TBillNoteMeta& m,
                               const std::vector<TBillNoteVatBreakdownLine>& vat,
                               const TBillNoteBonDiscount& discount, double tip,
                               char decimalSeparator, TTimePoint printedAt) {
    std::string s = kInit;
    if (!Trim(c.LogoFullPath).empty()) {
        const std::string logo = BillNoteLogoRaster(c.LogoFullPath);
        // A logo that cannot be drawn comes back empty and is left out; the note is still printed.
        if (!logo.empty()) s += logo + "\n";
    }
    if (!c.SkipHeader) {
        if (!Trim(c.Header1).empty())
            s += BillNoteTextBanner(c.Header1, c.Header1Font, c.Header1Bold,
                                    BillNoteBannerPixels(c.Header1Size)) +
                 "\x1B\x4A\x0A";
        s += kCentre;
        // Blank header lines take no paper. SkipHeader drops these and the banner, but not the
        // logo above.
        for (const std::string* h : {&c.Header2, &c.Header3})
            if (!Trim(*h).empty()) s += Line(*h);
        s += kLeft + "\n";
    }
    if (m.IsPrenota) {
        s += kCentre + kBoldOn;
        s += Line("ACEASTA ESTE O NOTA INFORMATIVA.");
        s += Line("VA RUGAM SA O VERIFICATI SI SA SOLICITATI");
        s += Line("EMITEREA BONULUI FISCAL LA MOMENTUL PLATII.");
        s += kBoldOff + kLeft + kRule;
    }
    s += kBoldOn + "Nota nr: " + std::to_string(m.NoteNumber);
    if (m.OrderNr > 0) s += "   Comanda Nr: " + std::to_string(m.OrderNr);
    s += "\n" + kBoldOff + kRule;
    // The size chosen for the products stays in force through the whole item loop, until kNormal
    // before the subtotal.
    s += c.ReducedProductFont ? kNormal : kTall;
    double subtotal = 0;
    for (const TBillNoteItem& item : items) {
        s += Line(item.ProductName);
        const std::string quantity = FormatDecimal(item.Quantity, 3, decimalSeparator);
        // The right column is the price before the discount, while the subtotal sums LineTotal.
        // For 2 x 10.00 with a discount of 3 and a LineTotal of 17, the paper shows 20.00, then
        // -3.00, and 17 is added.
        s += Columns("  " + quantity + " x " + BillNoteMoney(item.UnitPrice),
                     BillNoteMoney(item.Quantity * item.UnitPrice));
        if (item.DiscountValue > 0.004)
            s += Columns("  Reducere", "-" + BillNoteMoney(item.DiscountValue));
        subtotal += item.LineTotal;
    }
    s += kNormal + kRule + Columns("Subtotal", BillNoteMoney(subtotal));
    double total = subtotal;
    // The amount is subtracted as given; the percentage appears in the label and is not used to
    // compute it. An amount of 0.004 or less is neither printed nor subtracted.
    if (discount.Active && discount.Amount > 0.004) {
        const std::string left =
            discount.IsPercent
                ? "Discount " + FormatDecimal(discount.PercentOrValue, 2, decimalSeparator) + "%"
                : "Discount";
        s += Columns(left, "-" + BillNoteMoney(discount.Amount));
        total -= discount.Amount;
    }
    // With SkipTip the tip is left out of the total as well, so the printed sums still add up.
    if (!c.SkipTip && tip > 0) {
        s += Columns("Bacsis", BillNoteMoney(tip));
        total += tip;
    }
    s += kBoldOn + kTall + Columns("TOTAL", BillNoteMoney(total)) + kNormal + kBoldOff;
    if (!vat.empty()) {
        s += "\n" + kBoldOn + "Defalcare TVA\n" + kBoldOff;
        for (const TBillNoteVatBreakdownLine& v : vat) {
            s += Line("TVA " + FormatDecimal(v.Percent, 2, decimalSeparator) + "%");
            s += Columns("  Baza (neta)", BillNoteMoney(v.Net));
            s += Columns("  Valoare TVA", BillNoteMoney(v.VatValue));
            s += Columns("  Brut", BillNoteMoney(v.Gross));
        }
    }
    s += kRule;
    // The name is folded before the columns are laid out, so their spacing is worked out on the
    // letters that get printed.
    if (!Trim(m.PaymentModeName).empty())
        s += Columns("Mod de incasare", BillNoteFoldDiacritics(m.PaymentModeName));
    if (!c.SkipFooter) {
        s += kCentre;
        for (const std::string* f : {&c.Footer1, &c.Footer2, &c.Footer3})
            if (!Trim(*f).empty()) s += Line(*f);
        s += kLeft + "\n";
    }
    s += Line("P: " + BillNoteTextOrDash(m.PosNr) + "  S: " + BillNoteTextOrDash(m.StoreNr) +
              "  Cod Amef: " + BillNoteTextOrDash(m.IdCasaMarcat));
    s += Line(BillNoteDayTime(printedAt) + "  U: " + BillNoteTextOrDash(m.Username) +
              "  M: " + BillNoteTextOrDash(m.SaleModule)) +
         "\n";
    // This form of the barcode command has no length byte: the data runs up to a NUL, so kNul must
    // follow the barcode text directly.
    if (m.BarcodeOrderID > 0)
        s += kCentre + "\x1D\x68\x50\x1D\x77\x02\x1D\x48\x02\x1D\x6B\x04" +
             BillNoteOrderBarcodeText(m.BarcodeOrderID, m.OrderNr, m.StoreNr) + kNul + kLeft + "\n";
    if (!m.ExtraInfoLines.empty()) {
        s += kRule;
        for (const TBillNoteExtraInfoLine& e : m.ExtraInfoLines) {
            // The blank test comes before BlankBefore, so an empty entry does not even leave an
            // empty line.
            if (Trim(e.Text).empty()) continue;
            if (e.BlankBefore) s += "\n";
            if (e.Bold) s += kBoldOn;
            s += Line(e.Text);
            if (e.Bold) s += kBoldOff;
        }
        s += "\n\n";
    }
    if (m.BigOrderNrFooter && m.OrderNr > 0) {
        // Size goes back to normal right after the number, but bold stays on for the waiting mark
        // that may follow.
        s += kCentre + kBoldOn + kLarge + std::to_string(m.OrderNr) + "\n" + kNormal;
        if (m.FromPendingOrder) s += "ASTEPTARE\n";
        s += kBoldOff + kLeft + "\n";
    } else if (m.FromPendingOrder) {
        s += kCentre + kBoldOn + "ASTEPTARE\n" + kBoldOff + kLeft + "\n";
    }
    // The empty lines move the last printed text past the cutter, which sits above the print head.
    s += "\n\n\n" + kCut;
    return s;
}

}  // namespace kv
