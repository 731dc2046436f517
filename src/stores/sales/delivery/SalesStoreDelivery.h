// Delivery processors, delivery orders with their provisional lines, and the
// delivery-platform settings and operation journal. Reached through
// TSalesStore (SalesStore.h).
//
// Order states: an "external" order starts "receptionata", any other
// "preluata"; "receptionata" becomes "preluata"; any state may become
// "finalizata" or "anulata". The routes refuse changes to finished orders;
// the store applies what it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/sales/delivery/SalesDeliveryRecords.h"

namespace kv {

class TSalesStoreDelivery {
public:
    // Processors (ordered by ord, then name); deleting deactivates.
    static std::vector<TDeliveryProcessor> GetAllDeliveryProcessors(bool AIncludeInactive);
    static TDeliveryProcessor TryGetDeliveryProcessorByID(int32_t AID);
    static int32_t CreateDeliveryProcessor(const std::string& ADenumire,
                                           const std::string& ACuloare, int32_t AOrd,
                                           const std::string& AIntegrationType);
    static void UpdateDeliveryProcessor(int32_t AID, const std::string& ADenumire,
                                        const std::string& ACuloare, bool AActive, int32_t AOrd,
                                        const std::string& AIntegrationType);
    static bool DeleteDeliveryProcessor(int32_t AID);

    // Platform settings. The API key is stored sealed with the machine key
    // and read back in clear; a key stored in clear by an older version is
    // still read (and sealed at the next save). Without a row: Found false,
    // ProcessorID set, texts empty.
    static TGlovoConfig TryGetGlovoConfig(int32_t AProcessorID);
    static void SaveGlovoConfig(int32_t AProcessorID, const std::string& AStoreEnvironment,
                                const std::string& AStoreID, const std::string& APartnerName,
                                const std::string& AApiKey, const std::string& AImageBaseUrl,
                                const std::string& ABaseUrlOverride,
                                const std::string& AUploadPathOverride,
                                const std::string& AValidatePathOverride,
                                const std::string& AStatusCheckPathOverride,
                                const std::string& AProductUpdatePathOverride);
    static int32_t LogGlovoOperation(int32_t AProcessorID, const std::string& AOperationType,
                                     int32_t AProductID, const std::string& AProductName,
                                     const std::string& ATransactionID,
                                     const std::string& AInitialStatus,
                                     const std::string& AInitialMessage,
                                     const std::string& ACreatedBy);
    static void UpdateGlovoOperationStatus(int32_t AOperationID, const std::string& AStatus,
                                           const std::string& AMessage);
    // Newest first; every processor when AProcessorID <= 0.
    static std::vector<TGlovoOperationLog> GetGlovoOperationsLog(int32_t AProcessorID,
                                                                 int32_t ALimit);
    static TGlovoOperationLog TryGetGlovoOperationByID(int32_t AOperationID);
    static bool HasGlovoMenuBeenUploaded(int32_t AProcessorID);

    // Orders.
    static std::vector<TDeliveryOrder> GetActiveDeliveryOrders();
    // "toate", "receptionata", "preluate", "livrate", "anulate" (case
    // ignored); any other text lists the orders in progress.
    static std::vector<TDeliveryOrder> GetDeliveryOrdersByFilter(const std::string& AFilter);
    static TDeliveryOrder GetDeliveryOrderByID(int32_t AID);
    static int32_t CreateDeliveryOrder(const TDeliveryOrder& AInput);
    static void UpdateDeliveryOrderClient(int32_t AID, int32_t AClientID,
                                          const std::string& AClientName,
                                          const std::string& AClientPhone, int32_t AClientAddressID,
                                          const std::string& AClientAddressText);
    static void MarkDeliveryOrderPrenotaEmisa(int32_t AID, double ATotal);
    static void SetDeliveryOrderIntendedPaymentMode(int32_t AID, int32_t AModeID);
    // The order's number of the module "delivery", given once; 0 for an order
    // that does not exist. Two callers at once get the same number.
    static int32_t EnsureDeliveryOrderNr(int32_t AID);
    static bool MarkDeliveryOrderPreluata(int32_t AID);
    static bool CancelDeliveryOrder(int32_t AID);
    // Finalised with its sale receipt; the provisional lines are dropped.
    static bool FinalizeDeliveryOrder(int32_t AID, int32_t ASalesReceiptID);
    static std::vector<TDeliveryOrderLine> GetDeliveryOrderLines(int32_t ADeliveryOrderID);
    // Replaces the provisional lines in one write transaction; a failure
    // keeps the previous lines and is passed on unchanged.
    static bool SaveDeliveryOrderLines(int32_t ADeliveryOrderID,
                                       const std::vector<TDeliveryOrderLineInput>& ALines);
    // "street, locality, jud. county" from the reference data.
    static std::string FormatFullAddressText(const std::string& AStreetAddress, int32_t AJudetID,
                                             int32_t ALocalitateID);
};

}  // namespace kv
