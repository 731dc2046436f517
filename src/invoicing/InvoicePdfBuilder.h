// One stored invoice rendered as an A4 PDF: logo and notes, title, supplier
// and buyer, the product table in a fixed-pitch face, totals, the optional VAT
// summary, payment modes and remarks.
#pragma once

#include <string>
#include <vector>

#include "invoicing/InvoiceFigures.h"
#include "stores/sales/parties/SalesInvoiceRecords.h"

namespace kv {

// The supplier as printed, from the company settings.
struct TInvoicePrintSeller {
    std::string Denumire;
    std::string Cui;
    std::string NrRegCom;
    std::string Adresa;
    std::string Iban;
    std::string Banca;
    std::string Telefon;
    std::string JudetLocalitate;
    std::string PlatitorTvaText;
    std::string WorkpointAdresa;
    std::string WorkpointJudetLocalitate;
    std::string WorkpointTelefon;
};

// What the invoice record does not hold of the buyer.
struct TInvoicePrintBuyer {
    std::string Telefon;
    std::string JudetLocalitate;
    std::string PlatitorTvaText;
    std::string Tara;  // the country's name, for a buyer outside Romania
};

struct TInvoicePrintOptions {
    std::string NoteProcentTva;
    std::string NoteObservatii;
    std::string LogoPath;  // a local picture file (BMP, JPEG, PNG, GIF); "" for none
    bool ShowVatBreakdown = true;
    bool ShowPaymentModes = false;
    std::string PaymentModesText;
    bool ShowVatSummary = false;
    // A seller outside VAT charges none: every line's VAT is 0, as on the
    // e-invoice.
    bool SellerIsVatPayer = true;
};

struct TVatSummaryRow {
    double VatPercent = 0;
    double Net = 0;
    double Tva = 0;
    double Total = 0;
};

// One row per VAT percentage in the order each first occurs; percentages
// closer than 0.001 share a row. The amounts are the lines' figures (see
// InvoiceFigures.h), so the rows add up to the invoice's totals.
std::vector<TVatSummaryRow> BuildVatSummary(const std::vector<TSalesInvoiceLine>& ALines);

std::string InvoiceTypeTitle(const std::string& AInvoiceType);
std::string InvoiceTypeDescription(const std::string& AInvoiceType);

// The most fixed-pitch characters a line of the product table may hold: what
// fits between the page's margins.
inline constexpr std::size_t kInvoiceTableMaxChars = 95;

// The product table as fixed-pitch text lines, right-aligned to a common
// width of at least 80 characters: per row the figures (one line, or two
// when the amounts are too wide for one) and the name with the unit (as many
// lines as the name needs). Each column is as wide as its longest text and a
// gap, never narrower than its usual width, so no amount is ever cut.
struct TInvoiceTableRow {
    std::vector<std::string> Figures;
    std::vector<std::string> Name;
};
struct TInvoiceTable {
    TInvoiceTableRow Header;
    std::vector<TInvoiceTableRow> Rows;  // one per invoice line, numbered from 1
};
TInvoiceTable InvoiceTable(const std::vector<TSalesInvoiceLine>& ALines,
                           const TInvoiceFigures& AFigures, bool AShowVatBreakdown);

// The finished PDF's bytes. A logo that cannot be read is left out.
std::string BuildInvoicePdf(const TSalesInvoice& AInvoice,
                            const std::vector<TSalesInvoiceLine>& ALines,
                            const TInvoicePrintSeller& ASeller, const TInvoicePrintBuyer& ABuyer,
                            const TInvoicePrintOptions& AOptions);

}  // namespace kv
