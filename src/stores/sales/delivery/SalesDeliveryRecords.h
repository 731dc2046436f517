// Records of the sales store's delivery side: delivery processors, delivery
// orders with their provisional lines, and the delivery-platform connection
// settings and operation journal.
//
// Look-ups end with Found: true when the record was filled from a row.
#pragma once

#include <cstdint>
#include <string>

#include "stores/sales/receipts/SalesReceiptRecords.h"

namespace kv {

struct TDeliveryProcessor {
    int32_t ID = 0;
    std::string Denumire;
    std::string Culoare;  // "#RRGGBB"
    bool Active = false;
    int32_t Ord = 0;
    std::string IntegrationType;  // "glovo" or ""
    std::string CreatedAt;
    std::string UpdatedAt;
    bool Found = false;
};

// Delivery-platform settings of one processor; ApiKey is the clear key.
struct TGlovoConfig {
    int32_t ProcessorID = 0;
    std::string StoreEnvironment;  // "staging" or "prod"
    std::string StoreID;
    std::string PartnerName;
    std::string ApiKey;
    std::string ImageBaseUrl;
    std::string BaseUrlOverride;
    std::string UploadPathOverride;
    std::string ValidatePathOverride;
    std::string StatusCheckPathOverride;
    std::string ProductUpdatePathOverride;
    std::string UpdatedAt;
    bool Found = false;
};

struct TGlovoOperationLog {
    int32_t ID = 0;
    int32_t ProcessorID = 0;
    std::string OperationType;  // "menu_upload" or "product_update"
    int32_t ProductID = 0;      // 0 for a menu upload
    std::string ProductName;
    std::string TransactionID;
    std::string LastStatus;
    std::string LastMessage;
    std::string LastCheckedAt;
    std::string CreatedBy;
    std::string CreatedAt;
    bool Found = false;
};

struct TDeliveryOrder {
    int32_t ID = 0;
    std::string OrderType;  // "pickup", "client" or "external"
    int32_t ClientID = 0;
    std::string ClientName;
    std::string ClientPhone;
    int32_t ClientAddressID = 0;
    std::string ClientAddressText;
    int32_t ClientInvoicingLinkID = 0;
    std::string ClientInvoicingName;
    int32_t ExternalProcessorID = 0;
    std::string ExternalProcessorName;
    std::string ExternalProcessorColor;
    std::string ExternalOrderCode;
    std::string Status;  // "receptionata", "preluata", "finalizata", "anulata"
    int32_t SalesReceiptID = 0;
    int32_t OrderNr = 0;
    bool PrenotaEmisa = false;
    double PrenotaTotal = 0;
    bool HasPrenotaTotal = false;
    int32_t IntendedPaymentModeId = 0;
    std::string CreatedBy;
    std::string CreatedAt;
    std::string UpdatedAt;
    // Filled by the filtered lists only.
    std::string ReceiptFiscalStatus;
    bool ReceiptEmiteBonFiscal = false;
    double ReceiptTotal = 0;
    double LinesTotal = 0;
    bool Found = false;
};

struct TDeliveryOrderLine {
    int32_t ID = 0;
    int32_t DeliveryOrderID = 0;
    int32_t ProductID = 0;
    std::string ProductName;
    double Quantity = 0;
    std::string UnitMeasure;
    double UnitPrice = 0;
    std::string VatClass;
    double TierDiscountValue = 0;
    std::string PrefIds;
    int32_t Ord = 0;
    int32_t ServingOrder = 0;
};

struct TDeliveryOrderLineInput {
    int32_t ProductID = 0;
    std::string ProductName;
    double Quantity = 0;
    std::string UnitMeasure;
    double UnitPrice = 0;
    std::string VatClass;
    double TierDiscountValue = 0;
    std::string PrefIds;
    int32_t ServingOrder = 0;
};

// A delivery processor in parts, in its columns' order: what the caller
// sets, then the times the store stamps.
constexpr auto kDeliveryProcessorIdMap =
    RecordMap<TDeliveryProcessor>({{"id", &TDeliveryProcessor::ID, "id"}});
constexpr auto kDeliveryProcessorFieldsMap = RecordMap<TDeliveryProcessor>({
    {"denumire", &TDeliveryProcessor::Denumire, "denumire"},
    {"culoare", &TDeliveryProcessor::Culoare, "culoare"},
    {"active", &TDeliveryProcessor::Active, "active"},
    {"ord", &TDeliveryProcessor::Ord, "ord"},
    {"integration_type", &TDeliveryProcessor::IntegrationType, "integrationType"},
});
constexpr auto kDeliveryProcessorCreatedMap =
    RecordMap<TDeliveryProcessor>({{"created_at", &TDeliveryProcessor::CreatedAt}});
constexpr auto kDeliveryProcessorUpdatedMap =
    RecordMap<TDeliveryProcessor>({{"updated_at", &TDeliveryProcessor::UpdatedAt}});
constexpr auto kDeliveryProcessorMap = kDeliveryProcessorIdMap + kDeliveryProcessorFieldsMap +
                                       kDeliveryProcessorCreatedMap + kDeliveryProcessorUpdatedMap;

// A processor's delivery-platform settings as stored; the key's column
// holds the sealed key, which the store seals and opens around the map.
constexpr auto kGlovoConfigMap = RecordMap<TGlovoConfig>({
    {"processor_id", &TGlovoConfig::ProcessorID},
    {"store_environment", &TGlovoConfig::StoreEnvironment},
    {"store_id", &TGlovoConfig::StoreID},
    {"partner_name", &TGlovoConfig::PartnerName},
    {"api_key", &TGlovoConfig::ApiKey},
    {"image_base_url", &TGlovoConfig::ImageBaseUrl},
    {"base_url_override", &TGlovoConfig::BaseUrlOverride},
    {"upload_path_override", &TGlovoConfig::UploadPathOverride},
    {"validate_path_override", &TGlovoConfig::ValidatePathOverride},
    {"status_check_path_override", &TGlovoConfig::StatusCheckPathOverride},
    {"product_update_path_override", &TGlovoConfig::ProductUpdatePathOverride},
    {"updated_at", &TGlovoConfig::UpdatedAt},
});

// An entry of the delivery-platform journal in parts, in its columns' order;
// the processor's name stands between the head and the tail in the JSON, and
// a check of the entry rewrites its status.
constexpr auto kGlovoOperationIdMap =
    RecordMap<TGlovoOperationLog>({{"id", &TGlovoOperationLog::ID, "id"}});
constexpr auto kGlovoOperationProcessorMap = RecordMap<TGlovoOperationLog>(
    {{"processor_id", &TGlovoOperationLog::ProcessorID, "processorId"}});
constexpr auto kGlovoOperationHeadMap = kGlovoOperationIdMap + kGlovoOperationProcessorMap;
constexpr auto kGlovoOperationItemMap = RecordMap<TGlovoOperationLog>({
    {"operation_type", &TGlovoOperationLog::OperationType, "operationType"},
    {"product_id", &TGlovoOperationLog::ProductID, "productId", kOptionalLinkField},
    {"product_name", &TGlovoOperationLog::ProductName, "productName"},
    {"transaction_id", &TGlovoOperationLog::TransactionID, "transactionId"},
});
constexpr auto kGlovoOperationStatusMap = RecordMap<TGlovoOperationLog>({
    {"last_status", &TGlovoOperationLog::LastStatus, "lastStatus"},
    {"last_message", &TGlovoOperationLog::LastMessage, "lastMessage"},
    {"last_checked_at", &TGlovoOperationLog::LastCheckedAt, "lastCheckedAt"},
});
constexpr auto kGlovoOperationOriginMap = RecordMap<TGlovoOperationLog>({
    {"created_by", &TGlovoOperationLog::CreatedBy, "createdBy"},
    {"created_at", &TGlovoOperationLog::CreatedAt, "createdAt"},
});
constexpr auto kGlovoOperationTailMap =
    kGlovoOperationItemMap + kGlovoOperationStatusMap + kGlovoOperationOriginMap;

// A delivery order in parts, in its columns' order: the opening's JSON puts
// the full address after the address text, and the provisional total is
// sent as null when there is none.
constexpr auto kDeliveryOrderIdMap = RecordMap<TDeliveryOrder>({{"id", &TDeliveryOrder::ID, "id"}});
constexpr auto kDeliveryOrderTypeMap =
    RecordMap<TDeliveryOrder>({{"order_type", &TDeliveryOrder::OrderType, "orderType"}});
// The customer, which an order may change after it is taken.
constexpr auto kDeliveryOrderCustomerMap = RecordMap<TDeliveryOrder>({
    {"client_id", &TDeliveryOrder::ClientID, "clientId"},
    {"client_name", &TDeliveryOrder::ClientName, "clientName"},
    {"client_phone", &TDeliveryOrder::ClientPhone, "clientPhone"},
    {"client_address_id", &TDeliveryOrder::ClientAddressID, "clientAddressId"},
    {"client_address_text", &TDeliveryOrder::ClientAddressText, "clientAddressText"},
});
constexpr auto kDeliveryOrderClientMap =
    kDeliveryOrderIdMap + kDeliveryOrderTypeMap + kDeliveryOrderCustomerMap;
constexpr auto kDeliveryOrderInvoicingMap = RecordMap<TDeliveryOrder>({
    {"client_invoicing_link_id", &TDeliveryOrder::ClientInvoicingLinkID, "clientInvoicingLinkId"},
    {"client_invoicing_name", &TDeliveryOrder::ClientInvoicingName, "clientInvoicingName"},
});
constexpr auto kDeliveryOrderStateMap = RecordMap<TDeliveryOrder>({
    {"external_processor_id", &TDeliveryOrder::ExternalProcessorID, "externalProcessorId"},
    {"external_processor_name", &TDeliveryOrder::ExternalProcessorName, "externalProcessorName"},
    {"external_processor_color", &TDeliveryOrder::ExternalProcessorColor, "externalProcessorColor"},
    {"external_order_code", &TDeliveryOrder::ExternalOrderCode, "externalOrderCode"},
    {"status", &TDeliveryOrder::Status, "status"},
    {"sales_receipt_id", &TDeliveryOrder::SalesReceiptID, "salesReceiptId"},
    {"order_nr", &TDeliveryOrder::OrderNr, "orderNr"},
    {"prenota_emisa", &TDeliveryOrder::PrenotaEmisa, "prenotaEmisa"},
});
constexpr auto kDeliveryOrderPrenotaMap =
    RecordMap<TDeliveryOrder>({{"prenota_total", &TDeliveryOrder::PrenotaTotal}});
constexpr auto kDeliveryOrderTailMap = RecordMap<TDeliveryOrder>({
    {"intended_payment_mode_id", &TDeliveryOrder::IntendedPaymentModeId, "intendedPaymentModeId"},
    {"created_by", &TDeliveryOrder::CreatedBy, "createdBy"},
    {"created_at", &TDeliveryOrder::CreatedAt, "createdAt"},
});
constexpr auto kDeliveryOrderUpdatedMap =
    RecordMap<TDeliveryOrder>({{"updated_at", &TDeliveryOrder::UpdatedAt}});
constexpr auto kDeliveryOrderMap = kDeliveryOrderClientMap + kDeliveryOrderInvoicingMap +
                                   kDeliveryOrderStateMap + kDeliveryOrderPrenotaMap +
                                   kDeliveryOrderTailMap + kDeliveryOrderUpdatedMap;
// What a new order stores: every column but the table's own id and the
// provisional note's total, which stays NULL until a note is printed.
constexpr auto kDeliveryOrderWriteMap = kDeliveryOrderTypeMap + kDeliveryOrderCustomerMap +
                                        kDeliveryOrderInvoicingMap + kDeliveryOrderStateMap +
                                        kDeliveryOrderTailMap + kDeliveryOrderUpdatedMap;

// A delivery order line as it is read back and sent.
constexpr auto kDeliveryLineMap =
    RecordMap<TDeliveryOrderLine>({
        {"id", &TDeliveryOrderLine::ID},
        {"delivery_order_id", &TDeliveryOrderLine::DeliveryOrderID},
    }) +
    SaleLineFields<TDeliveryOrderLine>() +
    RecordMap<TDeliveryOrderLine>({
        {"tier_discount_value", &TDeliveryOrderLine::TierDiscountValue, "tierDiscountValue"},
        {"pref_ids", &TDeliveryOrderLine::PrefIds, "prefIds"},
        {"ord", &TDeliveryOrderLine::Ord},
        {"serving_order", &TDeliveryOrderLine::ServingOrder, "servingOrder"},
    });

// What a delivery order line stores (besides its order's id, place and times).
constexpr auto kDeliveryLineInputMap =
    SaleLineFields<TDeliveryOrderLineInput>() +
    RecordMap<TDeliveryOrderLineInput>({
        {"tier_discount_value", &TDeliveryOrderLineInput::TierDiscountValue},
        {"pref_ids", &TDeliveryOrderLineInput::PrefIds},
        {"serving_order", &TDeliveryOrderLineInput::ServingOrder},
    });

}  // namespace kv
