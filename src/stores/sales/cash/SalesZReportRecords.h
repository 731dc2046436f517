// Records of the Z closing report of a cash register: sales by section,
// category and product, receipts with a buyer tax code, invoices, payments
// per mode, VAT per class and the cancelled pending orders of the period.
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct TZReportSectionTotal {
    int32_t SectionID = 0;  // 0 = no section
    std::string SectionName;
    double Gross = 0;
    double Discount = 0;
    double Markup = 0;
    double Net = 0;
};

struct TZReportCategoryTotal {
    int32_t CategoryID = 0;  // 0 = no category
    std::string CategoryName;
    double Gross = 0;
    double Discount = 0;
    double Markup = 0;
    double Net = 0;
};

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

struct TZReportCuiReceipt {
    int32_t ReceiptID = 0;
    int32_t OrderNr = 0;
    std::string FiscalSlipNumber;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    double Total = 0;
    std::string CreatedAt;
};

struct TZReportPaymentMode {
    int32_t PaymentModeID = 0;
    std::string PaymentModeName;
    double Amount = 0;
};

struct TZReportVatBucket {
    std::string VatClass;
    std::string Denumire;
    double Procent = 0;
    double Net = 0;
    double Vat = 0;
    double Gross = 0;
};

struct TZReportCancelledPending {
    std::string Code;
    int32_t PendingNr = 0;
    std::string Username;
    std::string CancelledBy;
    std::string CancelledAt;
    int32_t LineCount = 0;
    double Total = 0;
};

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

}  // namespace kv
