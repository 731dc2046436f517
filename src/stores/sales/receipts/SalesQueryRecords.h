// Records of the receipt statistics and of the card-transaction log.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct TSalesDailyStat {
    std::string SaleDate;  // "yyyy-mm-dd"
    double Total = 0;
    int32_t Cnt = 0;
};

struct TSalesPaymentModeStat {
    std::string PaymentModeName;
    double Total = 0;
    int32_t Cnt = 0;
};

struct TSalesModuleStat {
    std::string SaleModule;
    double Total = 0;
    int32_t Cnt = 0;
};

struct TSalesProductStat {
    std::string ProductName;
    double Quantity = 0;
    double Total = 0;
};

// A card transaction with the receipt it belongs to.
struct TSalesCardTxLogEntry {
    int32_t ID = 0;
    int32_t ReceiptID = 0;
    std::string ReceiptUuid;
    int32_t OrderNr = 0;
    std::string ReceiptCreatedAt;
    std::string Username;
    std::string SaleModule;
    std::string FiscalStatus;
    std::string FiscalSlipNumber;
    std::string PaymentModeName;
    bool Success = false;
    std::string Status;
    std::string ErrorMessage;
    std::string RRN;
    std::string AuthID;
    int64_t Amount = 0;  // minor units
    std::string MaskedPAN;
    std::string CardScheme;
    std::string TerminalID;
    std::string MerchantID;
    std::string Currency;
    std::string TransDate;
    std::string TransTime;
    std::string CreatedAt;
};

}  // namespace kv
