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

// A pending order's stored head; the client's name and phone, which come from
// the client's row, stand between the two parts in the JSON.
constexpr auto kPendingHeadMap = RecordMap<TPendingOrder>({
    {"id", &TPendingOrder::ID, "id"},
    {"uuid", &TPendingOrder::Uuid},
    {"sale_module", &TPendingOrder::SaleModule, "saleModule"},
    {"pending_nr", &TPendingOrder::PendingNr, "pendingNr"},
    {"code", &TPendingOrder::Code, "code"},
    {"username", &TPendingOrder::Username, "username"},
    {"client_id", &TPendingOrder::ClientID, "clientId"},
});
constexpr auto kPendingTailMap = RecordMap<TPendingOrder>({
    {"order_label", &TPendingOrder::OrderLabel, "orderLabel"},
    {"buyer_cui", &TPendingOrder::BuyerCUI, "buyerCUI"},
    {"buyer_denumire", &TPendingOrder::BuyerDenumire, "buyerDenumire"},
    {"discount_percent", &TPendingOrder::DiscountPercent, "discountPercent"},
    {"total", &TPendingOrder::Total, "total"},
    {"created_at", &TPendingOrder::CreatedAt, "createdAt"},
});

// A cancelled pending order; its lines are the JSON text kept with it.
constexpr auto kCancelledPendingMap = RecordMap<TCancelledPendingOrder>({
    {"id", &TCancelledPendingOrder::ID, "id"},
    {"pending_id", &TCancelledPendingOrder::PendingID, "pendingId"},
    {"sale_module", &TCancelledPendingOrder::SaleModule, "saleModule"},
    {"pending_nr", &TCancelledPendingOrder::PendingNr, "pendingNr"},
    {"code", &TCancelledPendingOrder::Code, "code"},
    {"pending_date", &TCancelledPendingOrder::PendingDate, "pendingDate"},
    {"username", &TCancelledPendingOrder::Username, "username"},
    {"order_label", &TCancelledPendingOrder::OrderLabel, "orderLabel"},
    {"buyer_cui", &TCancelledPendingOrder::BuyerCUI, "buyerCUI"},
    {"buyer_denumire", &TCancelledPendingOrder::BuyerDenumire, "buyerDenumire"},
    {"discount_percent", &TCancelledPendingOrder::DiscountPercent, "discountPercent"},
    {"total", &TCancelledPendingOrder::Total, "total"},
    {"line_count", &TCancelledPendingOrder::LineCount, "lineCount"},
    {"lines_json", &TCancelledPendingOrder::LinesJson},
    {"created_at", &TCancelledPendingOrder::CreatedAt, "createdAt"},
    {"cancelled_at", &TCancelledPendingOrder::CancelledAt, "cancelledAt"},
    {"cancelled_by", &TCancelledPendingOrder::CancelledBy, "cancelledBy"},
});

}  // namespace kv
