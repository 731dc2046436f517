// What the e-invoice and the printed invoice both state, worked out once so
// the two never disagree: the invoice's number, its items' names and every
// amount.
//
// Prices include VAT, so what was paid is the fixed point: each line's gross
// is its total rounded to the ban, a line's net is its own net rounded, and a
// VAT group's tax is its gross less the sum of its lines' nets. The totals
// then equal what was paid, the nets add up to the net total, and the taxes
// to the VAT total. Amounts are whole bani (hundredths of a leu).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stores/sales/parties/SalesInvoiceRecords.h"

namespace kv {

// "KV 12", or "12" alone for an empty series.
std::string InvoiceNumberText(const std::string& ASeries, int32_t ANumber);

// The trimmed name with every letter in upper case, diacritics included
// ("ciocolată neagră" -> "CIOCOLATĂ NEAGRĂ").
std::string InvoiceItemName(std::string_view AName);

// AValue in bani, rounded half away from zero on its decimal value (1.005 ->
// 101); not a number and infinity count as 0.
int64_t AmountCents(double AValue);
// "-1234.50": a point, two decimals, no grouping.
std::string CentsText(int64_t ACents);
inline double CentsValue(int64_t ACents) {
    return static_cast<double>(ACents) / 100.0;
}

struct TInvoiceLineFigures {
    std::string Category;  // the e-invoice VAT category, upper case
    double Percent = 0;    // the line's rate for "S", else 0
    std::string ReasonCode;
    std::string ReasonText;
    int64_t NetCents = 0;
    int64_t VatCents = 0;
    int64_t GrossCents = 0;
};

struct TInvoiceVatGroup {
    std::string Category;
    double Percent = 0;
    std::string ReasonCode;
    std::string ReasonText;  // of the group's first line
    int64_t TaxableCents = 0;
    int64_t TaxCents = 0;
    int64_t GrossCents = 0;
};

struct TInvoiceFigures {
    std::vector<TInvoiceLineFigures> Lines;  // one per invoice line, in order
    std::vector<TInvoiceVatGroup> Groups;    // in order of first appearance
    int64_t NetCents = 0;
    int64_t VatCents = 0;
    int64_t GrossCents = 0;  // what was paid
};

// A line's category is its stored one ("S" when blank); "S" at 0 % or less is
// zero rated ("Z"). A seller that is not a VAT payer charges no VAT: every
// line is "O" (not subject to VAT). Lines of one category, rate and
// exemption code form a group. Only categories other than "S" and "Z" carry
// an exemption reason.
TInvoiceFigures InvoiceFigures(const std::vector<TSalesInvoiceLine>& ALines,
                               bool ASellerIsVatPayer);

}  // namespace kv
