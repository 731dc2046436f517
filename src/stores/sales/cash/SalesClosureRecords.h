// Records of the fiscal (Z) closures of the cash registers and of the
// registers' open receipts.
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>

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

// A cash register with open receipts.
struct TOpenTillSummary {
    std::string IdCasaMarcat;
    int32_t ReceiptCount = 0;
    double TotalAmount = 0;
};

}  // namespace kv
