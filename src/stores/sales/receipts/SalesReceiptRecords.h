// Records of the sales store's receipts: sale receipts with their lines,
// payments, card-terminal attempts and operation log.
//
// Every record that a look-up returns ends with Found: true when it was
// filled from a row. Absent links read as 0, absent texts as "".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sqlite/RecordMap.h"

namespace kv {

// One basket line as a sale station sends it; also the line of a pending order.
struct TSalesReceiptLineInput {
    int32_t ProductID = 0;
    std::string ProductName;
    double Quantity = 0;
    std::string UnitMeasure;
    double UnitPrice = 0;
    std::string VatClass;  // fiscal VAT class code
    // The whole discount of the line, quantity-tier discount included.
    double DiscountValue = 0;
    // The part of DiscountValue that comes from a quantity price tier.
    double TierDiscountValue = 0;
    double LineTotal = 0;
    std::string Note;
    // Quantity already sent to the kitchen (pending orders only).
    double MarcajSentQty = 0;
};

struct TSalesReceiptPaymentInput {
    int32_t PaymentModeID = 0;
    std::string PaymentModeName;
    double Amount = 0;          // the part of the total paid this way
    double TenderedAmount = 0;  // what the customer handed over for this part
};

// One card-terminal attempt, approved or not; stored as given.
struct TSalesReceiptCardTxInput {
    int32_t PaymentModeID = 0;
    std::string PaymentModeName;
    bool Success = false;
    std::string Status;
    int32_t ResultCode = 0;
    int32_t ErrorCode = 0;
    std::string ErrorMessage;
    std::string Reference;
    std::string DeclineCode;
    std::string DeclineReason;
    std::string RRN;
    std::string AuthID;
    int64_t Amount = 0;  // minor units
    std::string MaskedPAN;
    std::string CardScheme;
    std::string Cardholder;
    std::string ProviderRef;
    std::string MerchantID;
    std::string TerminalID;
    std::string AID;
    std::string STAN;
    std::string BatchNum;
    std::string ReceiptNumber;
    std::string HostRRN;
    std::string HostAuthID;
    int32_t HostCode = 0;
    int64_t Tip = 0;       // minor units
    int64_t Cashback = 0;  // minor units
    std::string Currency;
    std::string TransDate;
    std::string TransTime;
    int32_t PayInterface = 0;
};

// What CreateReceipt takes.
struct TSalesReceiptInput {
    std::string ClientKey;    // idempotency key of the sale station; "" = none
    std::string PendingCode;  // not stored: the pending order the sale came from
    std::string SaleModule;
    std::string Username;
    int32_t OrderNr = 0;
    std::string PosNr;
    std::string StoreNr;
    int32_t PaymentModeID = 0;  // the receipt's main payment mode
    std::string PaymentModeName;
    bool EmiteBonFiscal = false;
    double Total = 0;
    std::string FiscalStatus;
    std::string FiscalJobID;
    std::string FiscalSlipNumber;
    std::string FiscalError;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    std::vector<TSalesReceiptLineInput> Lines;
    std::vector<TSalesReceiptPaymentInput> Payments;
    std::vector<TSalesReceiptCardTxInput> CardTransactions;
    std::string IdCasaMarcat;
    bool FiscalSkippedByOperator = false;
    std::vector<std::string> MentionLines;  // not stored: order mentions for the caller
};

struct TSalesReceipt {
    int32_t ID = 0;
    std::string Uuid;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::string Username;
    std::string SaleModule;
    int32_t OrderNr = 0;
    std::string PosNr;
    std::string StoreNr;
    int32_t PaymentModeID = 0;
    std::string PaymentModeName;
    bool EmiteBonFiscal = false;
    double Total = 0;
    std::string FiscalStatus;
    std::string FiscalJobID;
    std::string FiscalSlipNumber;
    std::string FiscalError;
    std::string BuyerCUI;
    std::string BuyerDenumire;
    std::string IdCasaMarcat;
    int32_t FiscalClosureID = 0;  // 0 while the receipt is open
    bool FiscalSkippedByOperator = false;
    bool Found = false;
};

struct TSalesReceiptLine {
    int32_t ID = 0;
    int32_t ReceiptID = 0;
    int32_t ProductID = 0;
    std::string ProductName;
    double Quantity = 0;
    std::string UnitMeasure;
    double UnitPrice = 0;
    std::string VatClass;
    double DiscountValue = 0;
    double LineTotal = 0;
    std::string Note;
};

// A card-terminal attempt's stored columns, with their JSON keys.
template <class T>
constexpr auto CardTxFields() {
    return RecordMap<T>({
        {"payment_mode_id", &T::PaymentModeID, "paymentModeId"},
        {"payment_mode_name", &T::PaymentModeName, "paymentModeName"},
        {"success", &T::Success, "success"},
        {"status", &T::Status, "status"},
        {"result", &T::ResultCode, "result"},
        {"error_code", &T::ErrorCode, "errorCode"},
        {"error_message", &T::ErrorMessage, "errorMessage"},
        {"reference", &T::Reference, "reference"},
        {"decline_code", &T::DeclineCode, "declineCode"},
        {"decline_reason", &T::DeclineReason, "declineReason"},
        {"rrn", &T::RRN, "rrn"},
        {"auth_id", &T::AuthID, "authID"},
        {"amount", &T::Amount, "amount"},
        {"masked_pan", &T::MaskedPAN, "maskedPAN"},
        {"card_scheme", &T::CardScheme, "cardScheme"},
        {"cardholder", &T::Cardholder, "cardholder"},
        {"provider_ref", &T::ProviderRef, "providerRef"},
        {"merchant_id", &T::MerchantID, "merchantID"},
        {"terminal_id", &T::TerminalID, "terminalID"},
        {"aid", &T::AID, "aid"},
        {"stan", &T::STAN, "stan"},
        {"batch_num", &T::BatchNum, "batchNum"},
        {"receipt_number", &T::ReceiptNumber, "receiptNumber"},
        {"host_rrn", &T::HostRRN, "hostRRN"},
        {"host_auth_id", &T::HostAuthID, "hostAuthID"},
        {"host_code", &T::HostCode, "hostCode"},
        {"tip", &T::Tip, "tip"},
        {"cashback", &T::Cashback, "cashback"},
        {"currency", &T::Currency, "currency"},
        {"trans_date", &T::TransDate, "transDate"},
        {"trans_time", &T::TransTime, "transTime"},
        {"pay_interface", &T::PayInterface, "payInterface"},
    });
}

// What a card-terminal attempt stores as it is given (besides its receipt's
// id and time).
constexpr auto kCardTxInputMap = CardTxFields<TSalesReceiptCardTxInput>();

// The columns every sale line has, whichever table keeps it (receipt, pending
// order or delivery order lines), with their JSON keys.
template <class T>
constexpr auto SaleLineFields() {
    return RecordMap<T>({
        {"product_id", &T::ProductID, "productId"},
        {"product_name", &T::ProductName, "productName"},
        {"quantity", &T::Quantity, "quantity"},
        {"unit_measure", &T::UnitMeasure, "unitMeasure"},
        {"unit_price", &T::UnitPrice, "unitPrice"},
        {"vat_class", &T::VatClass, "vatClass"},
    });
}

// The amounts a receipt or pending order line adds to the shared columns.
template <class T>
constexpr auto SaleLineAmountFields() {
    return RecordMap<T>({
        {"discount_value", &T::DiscountValue, "discountValue"},
        {"line_total", &T::LineTotal, "lineTotal"},
    });
}

// A stored receipt line as it is read back and sent.
constexpr auto kReceiptLineMap =
    RecordMap<TSalesReceiptLine>({
        {"id", &TSalesReceiptLine::ID},
        {"receipt_id", &TSalesReceiptLine::ReceiptID},
    }) +
    SaleLineFields<TSalesReceiptLine>() + SaleLineAmountFields<TSalesReceiptLine>() +
    RecordMap<TSalesReceiptLine>({{"note", &TSalesReceiptLine::Note, "note"}});

// What a receipt line stores of a basket line (besides its receipt's id).
constexpr auto kReceiptLineInputMap =
    SaleLineFields<TSalesReceiptLineInput>() + SaleLineAmountFields<TSalesReceiptLineInput>() +
    RecordMap<TSalesReceiptLineInput>({
        {"tier_discount_value", &TSalesReceiptLineInput::TierDiscountValue},
        {"note", &TSalesReceiptLineInput::Note},
    });

struct TSalesReceiptPayment {
    int32_t ID = 0;
    int32_t ReceiptID = 0;
    int32_t PaymentModeID = 0;
    std::string PaymentModeName;
    double Amount = 0;
    double TenderedAmount = 0;
    double ChangeGiven = 0;
    int32_t Ord = 0;
};

struct TSalesReceiptCardTx : TSalesReceiptCardTxInput {
    int32_t ID = 0;
    int32_t ReceiptID = 0;
    std::string CreatedAt;
};

// One entry of a receipt's operation log.
struct TSalesReceiptOp {
    int32_t ID = 0;
    int32_t ReceiptID = 0;
    std::string CreatedAt;
    std::string Username;
    std::string Action;
    std::string Details;
    bool Found = false;
};

// A receipt's head as it is read back and listed; the buyer's columns apart,
// for the lists that leave them out of the JSON.
constexpr auto kReceiptHeadMap = RecordMap<TSalesReceipt>({
    {"id", &TSalesReceipt::ID, "id"},
    {"uuid", &TSalesReceipt::Uuid, "uuid"},
    {"created_at", &TSalesReceipt::CreatedAt, "createdAt"},
    {"updated_at", &TSalesReceipt::UpdatedAt},
    {"username", &TSalesReceipt::Username, "username"},
    {"sale_module", &TSalesReceipt::SaleModule, "saleModule"},
    {"order_nr", &TSalesReceipt::OrderNr, "orderNr"},
    {"pos_nr", &TSalesReceipt::PosNr, "posNr"},
    {"store_nr", &TSalesReceipt::StoreNr, "storeNr"},
    {"payment_mode_id", &TSalesReceipt::PaymentModeID, "paymentModeId"},
    {"payment_mode_name", &TSalesReceipt::PaymentModeName, "paymentModeName"},
    {"emite_bon_fiscal", &TSalesReceipt::EmiteBonFiscal, "emiteBonFiscal"},
    {"total", &TSalesReceipt::Total, "total"},
    {"fiscal_status", &TSalesReceipt::FiscalStatus, "fiscalStatus"},
    {"fiscal_job_id", &TSalesReceipt::FiscalJobID, "fiscalJobId"},
    {"fiscal_slip_number", &TSalesReceipt::FiscalSlipNumber, "fiscalSlipNumber"},
    {"fiscal_error", &TSalesReceipt::FiscalError, "fiscalError"},
});
constexpr auto kReceiptBuyerMap = RecordMap<TSalesReceipt>({
    {"buyer_cui", &TSalesReceipt::BuyerCUI, "buyerCUI"},
    {"buyer_denumire", &TSalesReceipt::BuyerDenumire, "buyerDenumire"},
});
constexpr auto kReceiptTailMap = RecordMap<TSalesReceipt>({
    {"id_casa_marcat", &TSalesReceipt::IdCasaMarcat, "idCasaMarcat"},
    {"fiscal_closure_id", &TSalesReceipt::FiscalClosureID, "fiscalClosureId"},
    {"fiscal_skipped_by_operator", &TSalesReceipt::FiscalSkippedByOperator,
     "fiscalSkippedByOperator"},
});
constexpr auto kReceiptMap = kReceiptHeadMap + kReceiptBuyerMap + kReceiptTailMap;

constexpr auto kReceiptPaymentMap = RecordMap<TSalesReceiptPayment>({
    {"id", &TSalesReceiptPayment::ID},
    {"receipt_id", &TSalesReceiptPayment::ReceiptID},
    {"payment_mode_id", &TSalesReceiptPayment::PaymentModeID, "paymentModeId"},
    {"payment_mode_name", &TSalesReceiptPayment::PaymentModeName, "paymentModeName"},
    {"amount", &TSalesReceiptPayment::Amount, "amount"},
    {"tendered_amount", &TSalesReceiptPayment::TenderedAmount, "tenderedAmount"},
    {"change_given", &TSalesReceiptPayment::ChangeGiven, "changeGiven"},
    {"ord", &TSalesReceiptPayment::Ord},
});

constexpr auto kReceiptCardTxMap =
    RecordMap<TSalesReceiptCardTx>({
        {"id", &TSalesReceiptCardTx::ID},
        {"receipt_id", &TSalesReceiptCardTx::ReceiptID},
    }) +
    CardTxFields<TSalesReceiptCardTx>() +
    RecordMap<TSalesReceiptCardTx>({{"created_at", &TSalesReceiptCardTx::CreatedAt, "createdAt"}});

constexpr auto kReceiptOpMap = RecordMap<TSalesReceiptOp>({
    {"id", &TSalesReceiptOp::ID},
    {"receipt_id", &TSalesReceiptOp::ReceiptID},
    {"created_at", &TSalesReceiptOp::CreatedAt},
    {"username", &TSalesReceiptOp::Username},
    {"action", &TSalesReceiptOp::Action},
    {"details", &TSalesReceiptOp::Details},
});

}  // namespace kv
