// Client of the delivery platform's store-management API: publishes the
// shop's delivery menu (built from the sales catalogue), asks for the
// processing status of a published menu and changes the price and
// availability of one product.
//
// Free functions without state: each call runs on the caller's thread, makes
// at most one HTTP request with a client of its own, writes nothing to the
// database and logs nothing; its whole outcome is a TGlovoMenuResult. The
// API key goes only into the "Authorization" header: it is never logged,
// shown or copied into a result.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <vector>

#include "stores/sales/catalogue/SalesPriceRecords.h"
#include "stores/sales/delivery/SalesDeliveryRecords.h"

namespace kv {

struct TGlovoMenuResult {
    bool Success = false;
    int32_t HttpStatus = 0;  // 0 when no answer came
    std::string ResponseBody;
    std::string ErrorMsg;
    // No answer came, or the answer's status is 500 or above.
    bool IsConnectivityError = false;
    int32_t ProductCount = 0;  // menu publication only
    std::string TransactionID;
    std::string Status;
    std::string Message;
};

// The platform's two base addresses (HTTPS; blanks and trailing "/" are not
// used); the composition root reads them from the settings file and hands
// them to the delivery routes, tests point them at fakes.
struct TGlovoBaseAddresses {
    std::string Production = "https://api.glovoapp.com";
    std::string Staging = "https://stageapi.glovoapp.com";
};
// The addresses of the settings file's [Glovo] section, keys
// "ProductionBaseUrl" and "StagingBaseUrl". A key missing or empty there takes
// the environment's KESTROVA_GLOVO_PRODUCTION_URL / KESTROVA_GLOVO_STAGING_URL
// (test runs point every service they start at a closed local port), else
// the default.
TGlovoBaseAddresses GlovoBaseAddressesFromIni(const std::string& AIniPath);

// The waits of every call.
inline constexpr const char* kGlovoConnectWait = "glovo.connect";
inline constexpr int kGlovoConnectWaitMs = 15000;
inline constexpr const char* kGlovoAnswerWait = "glovo.answer";
inline constexpr int kGlovoAnswerWaitMs = 30000;

// Each call goes to the base address of the configuration's environment in
// ABases, unless the configuration overrides it.
void GlovoUploadMenu(const TGlovoBaseAddresses& ABases, const TDeliveryProcessor& AProcessor,
                     const TGlovoConfig& AConfig, TGlovoMenuResult& AResult);
void GlovoCheckMenuStatus(const TGlovoBaseAddresses& ABases, const TGlovoConfig& AConfig,
                          const std::string& ATransactionID, TGlovoMenuResult& AResult);
void GlovoUpdateProduct(const TGlovoBaseAddresses& ABases, const TGlovoConfig& AConfig,
                        const std::string& AProductCode, double APrice, bool AAvailable,
                        TGlovoMenuResult& AResult);
// The processor's own "delivery" row of a product whose module-price rows are
// given, when the product may be sent to that processor: its general
// "Delivery" switch (processor 0) and the processor's switch are both on.
// The row carries the price and the availability sent; rows of other modules
// are passed over. Null when the product is not eligible.
const TSalesProductModulePrice* GlovoDeliveryRow(
    const std::vector<const TSalesProductModulePrice*>& ARows, int32_t AProcessorID);
// The menu document from four reads of the sales store. Errors of the store
// reach the caller.
nlohmann::ordered_json BuildGlovoMenuJson(const TDeliveryProcessor& AProcessor,
                                          const TGlovoConfig& AConfig, int32_t& AProductCount);
void GlovoPostMenu(const TGlovoBaseAddresses& ABases, const TGlovoConfig& AConfig,
                   const nlohmann::ordered_json& AMenu, TGlovoMenuResult& AResult);

// Building blocks, open to tests.
std::string GlovoBaseUrl(const TGlovoBaseAddresses& ABases, const TGlovoConfig& AConfig);
std::string GlovoPathOrDefault(const std::string& AOverride, const std::string& ADefault);
std::string GlovoJoinImageUrl(const std::string& AImageBaseUrl, const std::string& AImg);
std::string GlovoFormatPrice(double AValue);
void GlovoParseMenuReply(const std::string& ABody, TGlovoMenuResult& AResult);
void GlovoParseProductReply(const std::string& ABody, TGlovoMenuResult& AResult);
// JSON text with every character below 32 or above 127 written as \u and
// four hexadecimal digits (a surrogate pair above U+FFFF).
std::string GlovoJsonText(const nlohmann::ordered_json& AValue);

}  // namespace kv
