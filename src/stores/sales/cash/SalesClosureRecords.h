// Records of the fiscal (Z) closures of the cash registers and of the
// registers' open receipts.
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>

#include "stores/sqlite/RecordMap.h"

namespace kv {

struct TFiscalClosure {
    int32_t ID = 0;
    std::string IdCasaMarcat;
    int32_t NrRaportZ = 0;
    int32_t ReceiptCount = 0;
    double TotalAmount = 0;
    bool Success = false;
    std::string ErrorMessage;
    std::string Username;
    std::string CreatedAt;
    bool Found = false;
};

// What a closure stores, after its id.
constexpr auto kFiscalClosureFieldsMap = RecordMap<TFiscalClosure>({
    {"id_casa_marcat", &TFiscalClosure::IdCasaMarcat, "idCasaMarcat"},
    {"nr_raport_z", &TFiscalClosure::NrRaportZ, "nrRaportZ"},
    {"receipt_count", &TFiscalClosure::ReceiptCount, "receiptCount"},
    {"total_amount", &TFiscalClosure::TotalAmount, "totalAmount"},
    {"success", &TFiscalClosure::Success, "success"},
    {"error_message", &TFiscalClosure::ErrorMessage, "errorMessage"},
    {"username", &TFiscalClosure::Username, "username"},
    {"created_at", &TFiscalClosure::CreatedAt, "createdAt"},
});
constexpr auto kFiscalClosureMap =
    RecordMap<TFiscalClosure>({{"id", &TFiscalClosure::ID, "id"}}) + kFiscalClosureFieldsMap;

// A cash register with open receipts.
struct TOpenTillSummary {
    std::string IdCasaMarcat;
    int32_t ReceiptCount = 0;
    double TotalAmount = 0;
};

// Read from the open receipts grouped by register.
constexpr auto kOpenTillSummaryMap = RecordMap<TOpenTillSummary>({
    {"id_casa_marcat", &TOpenTillSummary::IdCasaMarcat, "idCasaMarcat"},
    {"COUNT(*)", &TOpenTillSummary::ReceiptCount, "receiptCount"},
    {"COALESCE(SUM(total), 0)", &TOpenTillSummary::TotalAmount, "totalAmount"},
});

}  // namespace kv
