/*
 * Builds the delivery menu from the sales catalogue and carries out three HTTP exchanges with the
 * platform: menu upload, status query and change of one product. Each of these calls first clears
 * its result and checks the configuration it needs; what is missing comes back as ErrorMsg before
 * any request. They then meet in Exchange, which sends the request, sorts the outcome into
 * success, refusal or connectivity error, and gives a 2xx body to the reader chosen by the caller.
 * Uploading has two steps, BuildGlovoMenuJson and GlovoPostMenu, and the second clears the result
 * again, so the product count is stored last.
 */
#include "kitchen/delivery/GlovoIntegration.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "host/AppSettings.h"
#include "host/JsonReply.h"
#include "platform/HttpClient.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"

namespace kv {

namespace {

using TJson = nlohmann::ordered_json;

const char* const kUploadPath = "/api/v3/menu/upload";
// Ends in "/" because the transaction id is appended directly; an overriding path must bring its
// own separator too.
const char* const kStatusPath = "/api/v3/menu/checkstatus/";
// The first place takes the store and the second the product, in the order GlovoUpdateProduct
// passes them to FillTemplate.
const char* const kProductPath = "/api/v3/item/modify/stores/%s/products/%s";
const char* const kDeliveryModule = "delivery";

const char* const kNotGlovo = "Acest procesator nu este configurat cu integrarea Glovo API.";
const char* const kNoConfig = "Nu exista o configurare Glovo salvata pentru acest procesator.";
const char* const kNoApiKey = "Cheia API Glovo nu este configurata.";
const char* const kNoStoreId = "Store ID Glovo nu este configurat.";
const char* const kNoTransaction = "Lipseste codul de urmarire (transaction_id).";
const char* const kNoProductCode = "Codul produsului lipseste.";

std::string StripTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The text of a member: a string as it is, a number in decimal, null as "".
std::string MemberText(const TJson& AObject, const char* AName) {
    auto it = AObject.find(AName);
    if (it == AObject.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // The replace handler substitutes invalid UTF-8 where the default one would throw. An object
    // or array comes out as compact JSON text.
    return it->dump(-1, ' ', false, TJson::error_handler_t::replace);
}

// Fills the template's "%s" places in turn; a template with fewer places
// than values cannot be filled.
std::string FillTemplate(const std::string& ATemplate, const std::vector<std::string>& AValues) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < ATemplate.size(); ++i) {
        // Only the template is scanned, not the inserted values, so a "%" from URL encoding cannot
        // be taken for a place. Once the values run out, a further "%s" is copied as it stands.
        if (ATemplate[i] == '%' && i + 1 < ATemplate.size() && ATemplate[i + 1] == 's' &&
            next < AValues.size()) {
            out += AValues[next++];
            ++i;
        } else {
            out += ATemplate[i];
        }
    }
    // The exception passes through GlovoUpdateProduct to its caller; an unusable path override is
    // not reported in ErrorMsg.
    if (next < AValues.size())
        throw std::runtime_error(
            "The product path has too few places for the store and the product.");
    return out;
}

// Expects a result that was just cleared, since it sets only the fields its outcome concerns. A
// null ABody sends neither body nor content type, and AReader runs only for a 2xx answer.
void Exchange(const std::string& AMethod, const std::string& AUrl, const std::string& AApiKey,
              const std::string* ABody, void (*AReader)(const std::string&, TGlovoMenuResult&),
              TGlovoMenuResult& AResult) {
    THttpClientRequest rq;
    rq.Method = AMethod;
    rq.Url = AUrl;
    rq.Headers.emplace_back("Authorization", AApiKey);
    if (ABody != nullptr) {
        rq.Headers.emplace_back("Content-Type", "application/json");
        rq.Body = *ABody;
    }
    rq.ConnectWait = {kGlovoConnectWait, kGlovoConnectWaitMs};
    rq.AnswerWait = {kGlovoAnswerWait, kGlovoAnswerWaitMs};
    THttpClient client;
    THttpResult answer = client.Perform(rq);
    // Without an answer HttpStatus stays 0, which tells this case from a 5xx answer; both set
    // IsConnectivityError.
    if (!answer.Success) {
        AResult.ErrorMsg = "Eroare comunicare cu Glovo: " +
                           (answer.ErrorDetail.empty() ? answer.ErrorMsg : answer.ErrorDetail);
        AResult.IsConnectivityError = true;
        return;
    }
    AResult.HttpStatus = static_cast<int32_t>(answer.Status);
    AResult.ResponseBody = answer.Body;
    if (answer.Status >= 200 && answer.Status <= 299) {
        // Success must be set before the reader runs, because GlovoParseProductReply may take it
        // back.
        AResult.Success = true;
        AReader(AResult.ResponseBody, AResult);
        return;
    }
    AResult.ErrorMsg = "Glovo a raspuns cu eroare HTTP " + std::to_string(answer.Status);
    if (!answer.Body.empty()) AResult.ErrorMsg += ": " + answer.Body;
    // A 503 counts as a connectivity error, a 404 does not; a 3xx answer also ends here as a plain
    // refusal.
    AResult.IsConnectivityError = answer.Status >= 500;
}

}  // namespace

TGlovoBaseAddresses GlovoBaseAddressesFromIni(const std::string& AIniPath) {
    TGlovoBaseAddresses result;
    // AOut already holds the default address and is left untouched when neither the settings file
    // nor the environment gives a value. Trimming comes first, so a key holding only blanks counts
    // as empty.
    auto pick = [&](const char* AKey, const char* AEnv, std::string& AOut) {
        if (std::string v = Trim(ReadIniValue(AIniPath, "Glovo", AKey)); !v.empty()) {
            AOut = StripTrailingSlashes(v);
            return;
        }
        if (const char* env = std::getenv(AEnv); env && *env)
            AOut = StripTrailingSlashes(Trim(env));
    };
    pick("ProductionBaseUrl", "KESTROVA_GLOVO_PRODUCTION_URL", result.Production);
    pick("StagingBaseUrl", "KESTROVA_GLOVO_STAGING_URL", result.Staging);
    return result;
}

std::string GlovoJsonText(const TJson& AValue) {
    return DumpJsonEscaped(AValue);
}

std::string GlovoBaseUrl(const TGlovoBaseAddresses& ABases, const TGlovoConfig& AConfig) {
    std::string over = Trim(AConfig.BaseUrlOverride);
    if (!over.empty()) return StripTrailingSlashes(over);
    // Only "prod", in any letter case, selects production. An empty or different value, even
    // "production", goes to staging.
    return StripTrailingSlashes(Trim(SameIgnoringCase(Trim(AConfig.StoreEnvironment), "prod")
                                         ? ABases.Production
                                         : ABases.Staging));
}

std::string GlovoPathOrDefault(const std::string& AOverride, const std::string& ADefault) {
    std::string over = Trim(AOverride);
    return over.empty() ? ADefault : over;
}

std::string GlovoJoinImageUrl(const std::string& AImageBaseUrl, const std::string& AImg) {
    std::string out = StripTrailingSlashes(AImageBaseUrl);
    if (!StartsWith(AImg, "/")) out += '/';
    return out + AImg;
}

std::string GlovoFormatPrice(double AValue) {
    // Rounded half away from zero on the cents, written without the locale.
    double cents = std::round(AValue * 100.0) / 100.0;
    // Negative zero compares equal to 0 and is replaced by the positive one: -0.001 gives -0.1
    // cents, which rounds to -0 and is written "0.00".
    if (cents == 0) cents = 0;  // no "-0.00"
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, cents, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

// An empty, malformed or non-object body leaves the three fields empty and Success as Exchange set
// it; the raw text can still be read in ResponseBody.
void GlovoParseMenuReply(const std::string& ABody, TGlovoMenuResult& AResult) {
    if (Trim(ABody).empty()) return;
    // The last argument turns off exceptions: malformed text yields a discarded value, tested on
    // the next line.
    TJson j = TJson::parse(ABody, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    AResult.TransactionID = MemberText(j, "transaction_id");
    AResult.Status = MemberText(j, "status");
    // The presence of "message" decides, not its content: a null "message" gives an empty text and
    // "detail" is not consulted.
    AResult.Message = j.contains("message") ? MemberText(j, "message") : MemberText(j, "detail");
}

// A 2xx answer can still carry a refusal in "error"; the call then fails although HttpStatus stays
// 2xx. An unreadable body keeps the success and leaves Status empty.
void GlovoParseProductReply(const std::string& ABody, TGlovoMenuResult& AResult) {
    TJson j = TJson::parse(ABody, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    std::string error = MemberText(j, "error");
    if (!error.empty()) {
        AResult.Success = false;
        AResult.ErrorMsg = "Glovo a raspuns cu eroare: " + error;
        AResult.Status = "ERROR";
    } else {
        AResult.Status = "SUCCESS";
    }
}

const TSalesProductModulePrice* GlovoDeliveryRow(
    const std::vector<const TSalesProductModulePrice*>& ARows, int32_t AProcessorID) {
    const TSalesProductModulePrice* general = nullptr;
    const TSalesProductModulePrice* own = nullptr;
    for (const auto* row : ARows) {
        if (row->Module != kDeliveryModule) continue;
        // Among duplicate rows the first one counts, even if it is disabled and a later one is
        // enabled.
        if (row->ProcessorID == 0 && general == nullptr) general = row;
        if (row->ProcessorID == AProcessorID && own == nullptr) own = row;
    }
    // Availability is not tested here, so an unavailable product stays eligible and is sent with
    // "available" false.
    if (general == nullptr || !general->Enabled || own == nullptr || !own->Enabled) return nullptr;
    return own;
}

TJson BuildGlovoMenuJson(const TDeliveryProcessor& AProcessor, const TGlovoConfig& AConfig,
                         int32_t& AProductCount) {
    AProductCount = 0;
    const auto categories = TSalesStore::GetAllCategories(false);
    const auto subcategories = TSalesStore::GetAllSubcategories(-1, false);
    const auto products = TSalesStore::GetAllProducts("", -1, -1, -1, -1, "", false, 0, 1000000);
    const auto prices = TSalesStore::GetAllProductModulePrices();

    // The maps hold pointers into prices and products, so both vectors must stay alive and
    // unchanged until the menu is built.
    std::unordered_map<int32_t, std::vector<const TSalesProductModulePrice*>> delivery;
    for (const auto& p : prices)
        if (p.Module == kDeliveryModule) delivery[p.ProductID].push_back(&p);
    // Products by subcategory, each list in the store's order.
    std::unordered_map<int32_t, std::vector<const TSalesProduct*>> bySubcategory;
    // Inactive products and those without a subcategory never reach the menu.
    for (const auto& p : products)
        if (p.Active && p.SubcategoryID > 0) bySubcategory[p.SubcategoryID].push_back(&p);

    const std::string imageBase = Trim(AConfig.ImageBaseUrl);
    TJson categoryEntries = TJson::array();
    for (const auto& cat : categories) {
        TJson sections = TJson::array();
        // Walking the lists rather than the map keeps the store's order of categories and
        // subcategories; the map serves only for lookup.
        for (const auto& sub : subcategories) {
            if (sub.CategoryID != cat.ID) continue;
            auto inSub = bySubcategory.find(sub.ID);
            if (inSub == bySubcategory.end()) continue;
            TJson entries = TJson::array();
            for (const TSalesProduct* prod : inSub->second) {
                auto rows = delivery.find(prod->ID);
                if (rows == delivery.end()) continue;
                const TSalesProductModulePrice* own = GlovoDeliveryRow(rows->second, AProcessor.ID);
                if (own == nullptr) continue;
                TJson entry = TJson::object();
                // The platform knows the product by its code, not by the database ID.
                entry["id"] = prod->Code;
                entry["name"] = prod->Name;
                entry["price"] = GlovoFormatPrice(own->Price);
                entry["available"] = own->Available;
                if (!Trim(prod->Img).empty() && !imageBase.empty())
                    entry["image_url"] = GlovoJoinImageUrl(AConfig.ImageBaseUrl, prod->Img);
                entries.push_back(std::move(entry));
                ++AProductCount;
            }
            // A subcategory without eligible products is dropped, and below a category left
            // without sections, so the menu holds no empty groups.
            if (entries.empty()) continue;
            TJson section = TJson::object();
            section["name"] = sub.Name;
            section["position"] = sub.Ord;
            section["products"] = std::move(entries);
            sections.push_back(std::move(section));
        }
        if (sections.empty()) continue;
        TJson entry = TJson::object();
        entry["name"] = cat.Name;
        entry["position"] = cat.Ord;
        entry["sections"] = std::move(sections);
        categoryEntries.push_back(std::move(entry));
    }

    // One fixed super category wraps the whole menu; it is written even when no category
    // qualified, which is why the uploader looks at AProductCount and not at the document.
    TJson superCategory = TJson::object();
    superCategory["name"] = "Meniu";
    superCategory["position"] = 1;
    superCategory["categories"] = std::move(categoryEntries);
    TJson menu = TJson::object();
    menu["store_environment"] = Trim(AConfig.StoreEnvironment);
    menu["store_id"] = Trim(AConfig.StoreID);
    menu["partner_name"] = Trim(AConfig.PartnerName);
    menu["super_categories"] = TJson::array({std::move(superCategory)});
    return menu;
}

// Sends a finished menu without looking at its content or at the integration type; GlovoUploadMenu
// makes those checks before calling it.
void GlovoPostMenu(const TGlovoBaseAddresses& ABases, const TGlovoConfig& AConfig,
                   const TJson& AMenu, TGlovoMenuResult& AResult) {
    AResult = {};
    const std::string key = Trim(AConfig.ApiKey);
    if (key.empty()) {
        AResult.ErrorMsg = kNoApiKey;
        return;
    }
    if (Trim(AConfig.StoreID).empty()) {
        AResult.ErrorMsg = kNoStoreId;
        return;
    }
    const std::string body = GlovoJsonText(AMenu);
    Exchange(
        "POST",
        GlovoBaseUrl(ABases, AConfig) + GlovoPathOrDefault(AConfig.UploadPathOverride, kUploadPath),
        key, &body, &GlovoParseMenuReply, AResult);
}

void GlovoUploadMenu(const TGlovoBaseAddresses& ABases, const TDeliveryProcessor& AProcessor,
                     const TGlovoConfig& AConfig, TGlovoMenuResult& AResult) {
    AResult = {};
    if (!SameIgnoringCase(Trim(AProcessor.IntegrationType), "glovo")) {
        AResult.ErrorMsg = kNotGlovo;
        return;
    }
    if (!AConfig.Found) {
        AResult.ErrorMsg = kNoConfig;
        return;
    }
    int32_t count = 0;
    const TJson menu = BuildGlovoMenuJson(AProcessor, AConfig, count);
    // Stops before the request, so a catalogue with no eligible product does not publish an empty
    // menu.
    if (count == 0) {
        AResult.ErrorMsg =
            "Niciun produs eligibil pentru Glovo (verifica switch-urile \"Delivery\" si \"" +
            AProcessor.Denumire + "\" din fisa fiecarui produs).";
        return;
    }
    GlovoPostMenu(ABases, AConfig, menu, AResult);
    // Must follow GlovoPostMenu, whose reset would wipe the count. It is set after a failed post
    // too, so it tells how many products the document held, not how many were accepted.
    AResult.ProductCount = count;
}

// Needs no store ID: the transaction id from an earlier upload's reply identifies the menu.
void GlovoCheckMenuStatus(const TGlovoBaseAddresses& ABases, const TGlovoConfig& AConfig,
                          const std::string& ATransactionID, TGlovoMenuResult& AResult) {
    AResult = {};
    const std::string key = Trim(AConfig.ApiKey);
    if (key.empty()) {
        AResult.ErrorMsg = kNoApiKey;
        return;
    }
    const std::string id = Trim(ATransactionID);
    if (id.empty()) {
        AResult.ErrorMsg = kNoTransaction;
        return;
    }
    Exchange("GET",
             GlovoBaseUrl(ABases, AConfig) +
                 GlovoPathOrDefault(AConfig.StatusCheckPathOverride, kStatusPath) + UrlEncode(id),
             key, nullptr, &GlovoParseMenuReply, AResult);
}

void GlovoUpdateProduct(const TGlovoBaseAddresses& ABases, const TGlovoConfig& AConfig,
                        const std::string& AProductCode, double APrice, bool AAvailable,
                        TGlovoMenuResult& AResult) {
    AResult = {};
    const std::string key = Trim(AConfig.ApiKey);
    if (key.empty()) {
        AResult.ErrorMsg = kNoApiKey;
        return;
    }
    const std::string store = Trim(AConfig.StoreID);
    if (store.empty()) {
        AResult.ErrorMsg = kNoStoreId;
        return;
    }
    const std::string code = Trim(AProductCode);
    if (code.empty()) {
        AResult.ErrorMsg = kNoProductCode;
        return;
    }
    // Both values are encoded before they enter the path; an overriding template must keep the
    // store before the product.
    const std::string path =
        FillTemplate(GlovoPathOrDefault(AConfig.ProductUpdatePathOverride, kProductPath),
                     {UrlEncode(store), UrlEncode(code)});
    TJson body = TJson::object();
    // The price travels as text with two decimals, in the same form as in the menu: 12.5 is sent
    // as "12.50".
    body["price"] = GlovoFormatPrice(APrice);
    body["available"] = AAvailable;
    const std::string text = GlovoJsonText(body);
    Exchange("POST", GlovoBaseUrl(ABases, AConfig) + path, key, &text, &GlovoParseProductReply,
             AResult);
}

}  // namespace kv
