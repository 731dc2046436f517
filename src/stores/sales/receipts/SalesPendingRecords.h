// Records of pending (parked) orders and of their cancelled archive; their
// lines are receipt line inputs.
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/receipts/SalesReceiptRecords.h"

namespace kv {

struct TPendingOrderInput {
    std::string SaleModule;
    std::string Username;
    int32_t ClientID = 0;  // 0 or less: no client
    std::string OrderLabel;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    // Not stored: the discount kept is the client's own.
    double DiscountPercent = 0;
    double Total = 0;
    std::vector<TSalesReceiptLineInput> Lines;
};

// A pending order line as it is stored (besides its order's id and place)
// and sent.
constexpr auto kPendingLineMap =
    SaleLineFields<TSalesReceiptLineInput>() + SaleLineAmountFields<TSalesReceiptLineInput>() +
    RecordMap<TSalesReceiptLineInput>({
        {"marcaj_sent_qty", &TSalesReceiptLineInput::MarcajSentQty, "marcajSentQty"},
    });

struct TPendingOrderSummary {
    int32_t ID = 0;
    int32_t PendingNr = 0;
    std::string Code;
    std::string ClientName;  // the client's name, else the order label
    double Total = 0;
    int32_t LineCount = 0;
    std::string CreatedAt;
};

struct TPendingOrder {
    int32_t ID = 0;
    std::string Uuid;
    std::string SaleModule;
    int32_t PendingNr = 0;
    std::string Code;
    std::string Username;
    int32_t ClientID = 0;
    std::string ClientName;
    std::string ClientPhone;  // decrypted; "" when it cannot be
    std::string OrderLabel;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    double DiscountPercent = 0;
    double Total = 0;
    std::string CreatedAt;
    std::vector<TSalesReceiptLineInput> Lines;
    bool Found = false;
};

struct TCancelledPendingOrder {
    int32_t ID = 0;
    int32_t PendingID = 0;
    std::string SaleModule;
    int32_t PendingNr = 0;
    std::string Code;
    std::string PendingDate;
    std::string Username;
    std::string OrderLabel;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    double DiscountPercent = 0;
    double Total = 0;
    int32_t LineCount = 0;
    std::string LinesJson;
    std::string CreatedAt;
    std::string CancelledAt;
    std::string CancelledBy;
};

}  // namespace kv
