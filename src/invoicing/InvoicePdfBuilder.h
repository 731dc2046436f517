// One stored invoice rendered as an A4 PDF: logo and notes, title, supplier
// and buyer, the product table in a fixed-pitch face, totals, the optional VAT
// summary, payment modes and remarks.
#pragma once

#include <string>
#include <vector>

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
};

struct TInvoicePrintOptions {
    std::string NoteProcentTva;
    std::string NoteObservatii;
    std::string LogoPath;  // a local picture file (BMP, JPEG, PNG, GIF); "" for none
    bool ShowVatBreakdown = true;
    bool ShowPaymentModes = false;
    std::string PaymentModesText;
    bool ShowVatSummary = false;
};

struct TVatSummaryRow {
    double VatPercent = 0;
    double Net = 0;
    double Tva = 0;
    double Total = 0;
};

// One row per VAT percentage in the order each first occurs; percentages
// closer than 0.001 share a row.
std::vector<TVatSummaryRow> BuildVatSummary(const std::vector<TSalesInvoiceLine>& ALines);

std::string InvoiceTypeTitle(const std::string& AInvoiceType);
std::string InvoiceTypeDescription(const std::string& AInvoiceType);

// The two 80-character text lines of the product table: the header, and per
// invoice line (numbered from 1) its figures and its name with the unit.
struct TInvoiceTableLines {
    std::string Figures;
    std::string Name;
};
TInvoiceTableLines InvoiceTableHeader(bool AShowVatBreakdown);
TInvoiceTableLines InvoiceTableLine(int AIndex, const TSalesInvoiceLine& ALine,
                                    bool AShowVatBreakdown);

// The finished PDF's bytes. A logo that cannot be read is left out.
std::string BuildInvoicePdf(const TSalesInvoice& AInvoice,
                            const std::vector<TSalesInvoiceLine>& ALines,
                            const TInvoicePrintSeller& ASeller, const TInvoicePrintBuyer& ABuyer,
                            const TInvoicePrintOptions& AOptions);

}  // namespace kv
