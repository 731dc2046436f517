// Records of the Z closing report of a cash register: sales by section,
// category and product, receipts with a buyer tax code, invoices, payments
// per mode, VAT per class and the cancelled pending orders of the period.
//
// Look-ups end with Found: true when the record was filled from a row.
//
// The maps below read the report's queries (the columns are the queries'
// select expressions, over the counted lines' aliases where the part sums
// them) and give each part's JSON. Rows that the report works out after the
// read (a net, a VAT split) are sent only: they stand after the rows read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sqlite/RecordMap.h"

namespace kv {

// An amount read through the report's guard: NULL, infinite or beyond 1e9
// reads as 0. The report's queries wrap such a column in the guard.
constexpr unsigned kZReportGuardedField = 1u << 8;

struct TZReportSectionTotal {
    int32_t SectionID = 0;  // 0 = no section
    std::string SectionName;
    double Gross = 0;
    double Discount = 0;
    double Markup = 0;
    double Net = 0;
};

constexpr auto kZReportSectionReadMap = RecordMap<TZReportSectionTotal>({
    {"sid", &TZReportSectionTotal::SectionID, "sectionId"},
    {"sname", &TZReportSectionTotal::SectionName, "sectionName"},
    {"SUM(gross)", &TZReportSectionTotal::Gross, "gross"},
    {"SUM(disc)", &TZReportSectionTotal::Discount, "discount"},
});
constexpr auto kZReportSectionMap =
    kZReportSectionReadMap + RecordMap<TZReportSectionTotal>({
                                 {"markup", &TZReportSectionTotal::Markup, "markup"},
                                 {"net", &TZReportSectionTotal::Net, "net"},
                             });

struct TZReportCategoryTotal {
    int32_t CategoryID = 0;  // 0 = no category
    std::string CategoryName;
    double Gross = 0;
    double Discount = 0;
    double Markup = 0;
    double Net = 0;
};

constexpr auto kZReportCategoryReadMap = RecordMap<TZReportCategoryTotal>({
    {"cid", &TZReportCategoryTotal::CategoryID, "categoryId"},
    {"cname", &TZReportCategoryTotal::CategoryName, "categoryName"},
    {"SUM(gross)", &TZReportCategoryTotal::Gross, "gross"},
    {"SUM(disc)", &TZReportCategoryTotal::Discount, "discount"},
});
constexpr auto kZReportCategoryMap =
    kZReportCategoryReadMap + RecordMap<TZReportCategoryTotal>({
                                  {"markup", &TZReportCategoryTotal::Markup, "markup"},
                                  {"net", &TZReportCategoryTotal::Net, "net"},
                              });

struct TZReportProductTotal {
    int32_t CategoryID = 0;
    std::string CategoryName;
    int32_t ProductID = 0;
    std::string ProductName;
    double Quantity = 0;
    double Gross = 0;
    double Discount = 0;
    double Net = 0;
};

constexpr auto kZReportProductReadMap = RecordMap<TZReportProductTotal>({
    {"cid", &TZReportProductTotal::CategoryID, "categoryId"},
    {"cname", &TZReportProductTotal::CategoryName, "categoryName"},
    {"pid", &TZReportProductTotal::ProductID, "productId"},
    {"pname", &TZReportProductTotal::ProductName, "productName"},
    {"SUM(qty)", &TZReportProductTotal::Quantity, "quantity"},
    {"SUM(gross)", &TZReportProductTotal::Gross, "gross"},
    {"SUM(disc)", &TZReportProductTotal::Discount, "discount"},
});
constexpr auto kZReportProductMap =
    kZReportProductReadMap +
    RecordMap<TZReportProductTotal>({{"net", &TZReportProductTotal::Net, "net"}});

struct TZReportInvoiceSummary {
    int32_t ID = 0;
    std::string Series;
    int32_t Number = 0;
    std::string InvoiceType;
    std::string BuyerDenumire;
    std::string BuyerCUI;
    double Total = 0;
    std::string CreatedAt;
};

// Read from the invoices table.
constexpr auto kZReportInvoiceMap = RecordMap<TZReportInvoiceSummary>({
    {"id", &TZReportInvoiceSummary::ID, "id"},
    {"series", &TZReportInvoiceSummary::Series, "series"},
    {"number", &TZReportInvoiceSummary::Number, "number"},
    {"invoice_type", &TZReportInvoiceSummary::InvoiceType, "invoiceType"},
    {"buyer_denumire", &TZReportInvoiceSummary::BuyerDenumire, "buyerDenumire"},
    {"buyer_cui", &TZReportInvoiceSummary::BuyerCUI, "buyerCui"},
    {"total", &TZReportInvoiceSummary::Total, "total", kZReportGuardedField},
    {"created_at", &TZReportInvoiceSummary::CreatedAt, "createdAt"},
});

struct TZReportCuiReceipt {
    int32_t ReceiptID = 0;
    int32_t OrderNr = 0;
    std::string FiscalSlipNumber;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    double Total = 0;
    std::string CreatedAt;
};

// Read from the sales receipts table.
constexpr auto kZReportCuiReceiptMap = RecordMap<TZReportCuiReceipt>({
    {"id", &TZReportCuiReceipt::ReceiptID, "receiptId"},
    {"order_nr", &TZReportCuiReceipt::OrderNr, "orderNr"},
    {"fiscal_slip_number", &TZReportCuiReceipt::FiscalSlipNumber, "fiscalSlipNumber"},
    {"buyer_cui", &TZReportCuiReceipt::BuyerCUI, "buyerCui"},
    {"buyer_denumire", &TZReportCuiReceipt::BuyerDenumire, "buyerDenumire"},
    {"total", &TZReportCuiReceipt::Total, "total", kZReportGuardedField},
    {"created_at", &TZReportCuiReceipt::CreatedAt, "createdAt"},
});

struct TZReportPaymentMode {
    int32_t PaymentModeID = 0;
    std::string PaymentModeName;
    double Amount = 0;
};

// Read from the payments' sums per mode.
constexpr auto kZReportPaymentModeMap = RecordMap<TZReportPaymentMode>({
    {"mid", &TZReportPaymentMode::PaymentModeID, "paymentModeId"},
    {"mname", &TZReportPaymentMode::PaymentModeName, "paymentModeName"},
    {"SUM(amt)", &TZReportPaymentMode::Amount, "amount"},
});

struct TZReportVatBucket {
    std::string VatClass;
    std::string Denumire;
    double Procent = 0;
    double Net = 0;
    double Vat = 0;
    double Gross = 0;
};

// Sent only: a bucket's rate is looked up and its split worked out per class.
constexpr auto kZReportVatBucketMap = RecordMap<TZReportVatBucket>({
    {"vc", &TZReportVatBucket::VatClass, "vatClass"},
    {"denumire", &TZReportVatBucket::Denumire, "denumire"},
    {"procent", &TZReportVatBucket::Procent, "procent"},
    {"net", &TZReportVatBucket::Net, "net"},
    {"vat", &TZReportVatBucket::Vat, "vat"},
    {"gross", &TZReportVatBucket::Gross, "gross"},
});

struct TZReportCancelledPending {
    std::string Code;
    int32_t PendingNr = 0;
    std::string Username;
    std::string CancelledBy;
    std::string CancelledAt;
    int32_t LineCount = 0;
    double Total = 0;
};

// Read from the cancelled pending orders table.
constexpr auto kZReportCancelledPendingMap = RecordMap<TZReportCancelledPending>({
    {"code", &TZReportCancelledPending::Code, "code"},
    {"pending_nr", &TZReportCancelledPending::PendingNr, "pendingNr"},
    {"username", &TZReportCancelledPending::Username, "username"},
    {"cancelled_by", &TZReportCancelledPending::CancelledBy, "cancelledBy"},
    {"cancelled_at", &TZReportCancelledPending::CancelledAt, "cancelledAt"},
    {"line_count", &TZReportCancelledPending::LineCount, "lineCount"},
    {"total", &TZReportCancelledPending::Total, "total", kZReportGuardedField},
});

struct TZClosingReport {
    int32_t ClosureID = 0;
    std::string IdCasaMarcat;
    int32_t NrRaportZ = 0;
    std::string CreatedAt;
    std::string Username;
    int32_t ReceiptCount = 0;
    std::vector<TZReportSectionTotal> Sections;
    std::vector<TZReportCategoryTotal> Categories;
    std::vector<TZReportProductTotal> Products;
    std::vector<TZReportInvoiceSummary> InvoicesIssued;
    std::vector<TZReportCuiReceipt> CuiReceipts;
    double TotalGross = 0;
    double TotalDiscount = 0;
    double TotalMarkup = 0;  // the sales model carries no surcharge: always 0
    double TotalNet = 0;
    std::vector<TZReportPaymentMode> PaymentModes;
    double TotalIncasat = 0;
    std::vector<TZReportVatBucket> VatBuckets;
    double TotalVatGross = 0;
    bool Reconciled = false;
    int32_t FiscalizedCount = 0;
    double FiscalizedTotal = 0;
    int32_t CancelledCount = 0;
    double CancelledTotal = 0;
    int32_t FailedCount = 0;
    double FailedTotal = 0;
    int32_t OtherCount = 0;
    double OtherTotal = 0;
    int32_t CashNfCount = 0;
    double CashNfTotal = 0;
    std::vector<TZReportCancelledPending> CancelledPending;
    int32_t CancelledPendingCount = 0;
    double CancelledPendingTotal = 0;
    bool Found = false;
};

// The report's own figures, sent only: its closure, the receipts per fiscal
// state and the sales totals.
constexpr auto kZReportHeadMap = RecordMap<TZClosingReport>({
    {"closure_id", &TZClosingReport::ClosureID, "closureId"},
    {"id_casa_marcat", &TZClosingReport::IdCasaMarcat, "idCasaMarcat"},
    {"nr_raport_z", &TZClosingReport::NrRaportZ, "nrRaportZ"},
    {"created_at", &TZClosingReport::CreatedAt, "createdAt"},
    {"username", &TZClosingReport::Username, "username"},
    {"receipt_count", &TZClosingReport::ReceiptCount, "receiptCount"},
});
constexpr auto kZReportBreakdownMap = RecordMap<TZClosingReport>({
    {"fiscalized_count", &TZClosingReport::FiscalizedCount, "fiscalizedCount"},
    {"fiscalized_total", &TZClosingReport::FiscalizedTotal, "fiscalizedTotal"},
    {"cancelled_count", &TZClosingReport::CancelledCount, "cancelledCount"},
    {"cancelled_total", &TZClosingReport::CancelledTotal, "cancelledTotal"},
    {"failed_count", &TZClosingReport::FailedCount, "failedCount"},
    {"failed_total", &TZClosingReport::FailedTotal, "failedTotal"},
    {"other_count", &TZClosingReport::OtherCount, "otherCount"},
    {"other_total", &TZClosingReport::OtherTotal, "otherTotal"},
    {"cash_nf_count", &TZClosingReport::CashNfCount, "cashNfCount"},
    {"cash_nf_total", &TZClosingReport::CashNfTotal, "cashNfTotal"},
});
constexpr auto kZReportTotalsMap = RecordMap<TZClosingReport>({
    {"total_gross", &TZClosingReport::TotalGross, "gross"},
    {"total_discount", &TZClosingReport::TotalDiscount, "discount"},
    {"total_markup", &TZClosingReport::TotalMarkup, "markup"},
    {"total_net", &TZClosingReport::TotalNet, "net"},
});

}  // namespace kv
