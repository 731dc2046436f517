// The bill note's byte stream: header picture and lines, the products, the
// sums, VAT breakdown, identification, order barcode and end block. Pure: the
// time printed and the decimal separator are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Regional.h"

namespace kv {

struct TBillNoteItem {
    std::string ProductName;
    double Quantity = 0;
    double UnitPrice = 0;
    double LineTotal = 0;  // after the line's discount; only summed into the subtotal
    double DiscountValue = 0;
};

struct TBillNoteContent {
    std::string Header1;
    std::string Header1Font;
    std::string Header1Size;  // "normal", "double" or "triple"
    bool Header1Bold = false;
    std::string Header2, Header3;
    std::string Footer1, Footer2, Footer3;
    std::string LogoFullPath;
    bool SkipHeader = false;
    bool SkipFooter = false;
    bool SkipTip = false;
    bool ReducedProductFont = false;
};

struct TBillNoteExtraInfoLine {
    std::string Text;
    bool Bold = false;
    bool BlankBefore = false;
};

struct TBillNoteMeta {
    std::int64_t NoteNumber = 0;
    int OrderNr = 0;
    std::string PosNr, StoreNr, IdCasaMarcat;
    std::string Username;
    std::string SaleModule;
    std::vector<TBillNoteExtraInfoLine> ExtraInfoLines;
    int BarcodeOrderID = 0;
    std::string PaymentModeName;
    bool IsPrenota = false;
    bool BigOrderNrFooter = false;
    bool FromPendingOrder = false;
};

struct TBillNoteVatBreakdownLine {
    double Percent = 0, Net = 0, VatValue = 0, Gross = 0;
};

struct TBillNoteBonDiscount {
    bool Active = false;
    bool IsPercent = false;
    double PercentOrValue = 0;
    double Amount = 0;
};

// Local time as "dd.mm.yyyy hh:nn:ss".
std::string BillNoteDayTime(TTimePoint t);

std::string BillNoteBuildBytes(const TBillNoteContent& content,
                               const std::vector<TBillNoteItem>& items, const TBillNoteMeta& meta,
                               const std::vector<TBillNoteVatBreakdownLine>& vat,
                               const TBillNoteBonDiscount& discount, double tip,
                               char decimalSeparator = DecimalSeparator(),
                               TTimePoint printedAt = TClock::Now());

}  // namespace kv
