/*
 * Serves the lists that hang off one product: barcodes, alternative names, module prices and
 * quantity price tiers. The two text lists behave alike, so one function registers their routes
 * from a table of texts and store functions, while prices and tiers have handlers of their own.
 * Requests pass a session or catalogue right check, then checks of the values, and reach the
 * store's write last. A product marked special is refused discounts and tiers here, so these
 * routes depend on the mark set by the product save.
 */
#include "salesapi/ProductSubListRoutes.h"

#include <cstdint>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/SaleAmountCheck.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

inline constexpr const char* kProductIdInvalid = "\"productId\" invalid.";
inline constexpr const char* kProductIdRequired = "\"productId\" este obligatoriu.";
inline constexpr const char* kProductNotFound = "Produsul nu a fost gasit.";
inline constexpr const char* kPriceNegative = "\"price\" nu poate fi negativ.";
// Counted in characters. The refusal text in kAltNames repeats the number, so the two have to
// change together.
inline constexpr std::size_t kMaxAltName = 75;

bool ProductExists(int32_t AID) {
    return TSalesStore::TryGetProductByID(AID).Found;
}

// A list route's "productId" (query, default 0): 400 with ARefusal below 1.
bool ReadListProductID(const THttpRequest& request, THttpResponse& response, const char* ARefusal,
                       int32_t& AOut, TSaleSessions& sessions) {
    // The session is checked before the parameter. A false result means the reply has already been
    // sent, so the caller must return without writing another.
    if (!RequireSaleSession(sessions, request, response)) return false;
    AOut = ParamInt(request, "productId", 0);
    if (AOut >= 1) return true;
    SendError(response, 400, 400, ARefusal);
    return false;
}

// ---- barcodes and alternative names: one text per row, trimmed.

struct TTextList {
    // Serves as the JSON key in both directions: the add route reads the text under it and the
    // list route writes it back under the same name.
    const char* Member;    // "barcode" / "altName"
    const char* Required;  // the refusal of an empty text
    std::size_t MaxChars;  // 0: no limit
    const char* TooLong;
    // Plain function pointers, so a list can be described by a constant; a lambda that captures
    // something would not fit here. Add returns the id that goes into the reply, and both Add and
    // List take the product id first, while Delete takes the id of the row.
    std::vector<TSalesIdText> (*List)(int32_t);
    int32_t (*Add)(int32_t, const std::string&);
    void (*Delete)(int32_t);
};

// The limit of 0 switches the length check off, so the empty TooLong text is not sent.
const TTextList kBarcodes{"barcode",
                          "\"barcode\" este obligatoriu.",
                          0,
                          "",
                          TSalesStore::GetProductBarcodes,
                          TSalesStore::AddProductBarcode,
                          TSalesStore::DeleteProductBarcode};
const TTextList kAltNames{"altName",
                          "\"altName\" este obligatoriu.",
                          kMaxAltName,
                          "\"altName\" poate avea maxim 75 de caractere.",
                          TSalesStore::GetProductAltNames,
                          TSalesStore::AddProductAltName,
                          TSalesStore::DeleteProductAltName};

// Registers three routes per list: the base path for reading, and the same path with "/add" and
// "/delete".
void AddTextList(TRouteTable& routes, const std::string& base, const TTextList& AList,
                 TSaleSessions& sessions) {
    // The handlers copy this pointer and run long after this function has returned, so the list
    // must live as long as the routes; the two namespace constants do, a temporary would not. The
    // sessions object is captured by reference and must outlive the routes too.
    const TTextList* list = &AList;
    routes.Add(base, [list, &sessions](const THttpRequest& request, THttpResponse& response) {
        int32_t productID = 0;
        if (!ReadListProductID(request, response, kProductIdInvalid, productID, sessions)) return;
        SendItems(response, list->List(productID), [list](const TSalesIdText& r) {
            TJson j;
            j["id"] = r.first;
            j[list->Member] = r.second;
            return j;
        });
    });
    routes.Add(base + "/add",
               [list, &sessions](const THttpRequest& request, THttpResponse& response) {
                   TJson body;
                   // Barcodes and alternative names are changed through the signed-in check,
                   // whereas prices and tiers below go through RequireProductAdminPost.
                   if (!ReadSignedInPost(sessions, request, response, body)) return;
                   const int32_t productID = JsonInt(body, "productId", 0);
                   // Trimmed before the checks, so a text of blanks is refused as empty, the
                   // length is measured on what remains, and the trimmed form is what gets stored.
                   const std::string text = TrimControl(JsonStr(body, list->Member));
                   if (productID < 1) return SendError(response, 400, 400, kProductIdInvalid);
                   if (text.empty()) return SendError(response, 400, 400, list->Required);
                   // A limit of 0 skips the test; otherwise exactly 75 characters pass for an
                   // alternative name and 76 are refused.
                   if (list->MaxChars > 0 && Utf8CharCount(text) > list->MaxChars)
                       return SendError(response, 400, 400, list->TooLong);
                   // Comes after the checks on the body because it needs a store read. It turns an
                   // unknown product into a clear 404 before the row is added.
                   if (!ProductExists(productID))
                       return SendError(response, 404, 404, kProductNotFound);
                   SendSaved(response, list->Add(productID, text));
               });
    routes.Add(base + "/delete",
               [list, &sessions](const THttpRequest& request, THttpResponse& response) {
                   TJson body;
                   if (!ReadSignedInPost(sessions, request, response, body)) return;
                   const int32_t id = JsonInt(body, "id", 0);
                   if (id < 1) return SendError(response, 400, 400, "\"id\" invalid.");
                   // The function returns nothing, so the handler cannot tell whether the row
                   // existed and answers success once the call returns.
                   list->Delete(id);
                   SendSuccess(response);
               });
}

// ---- module prices

TJson ModulePriceJson(const TSalesProductModulePrice& m) {
    TJson j;
    j["id"] = m.ID;
    j["module"] = m.Module;
    j["processorId"] = m.ProcessorID;
    j["enabled"] = m.Enabled;
    j["price"] = m.Price;
    j["discountType"] = m.DiscountType;
    j["discountValue"] = m.DiscountValue;
    j["available"] = m.Available;
    return j;
}

void HandleModulePrices(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    int32_t productID = 0;
    if (!ReadListProductID(request, response, kProductIdRequired, productID, sessions)) return;
    SendItems(response, TSalesStore::GetProductModulePrices(productID), ModulePriceJson);
}

// A product's prices in the sale modules and its price tiers are changed
// only with the catalogue right, like the product's own price.
void HandleModulePricesSave(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    const int32_t productID = JsonInt(body, "productId", 0);
    const std::string module = JsonStr(body, "module");
    // A body without "enabled" turns the entry off, while one without "available" leaves it
    // available; the two defaults differ.
    const bool enabled = JsonBool(body, "enabled", false);
    const double price = JsonNum(body, "price", 0);
    const std::string discountType = JsonStr(body, "discountType");
    const double discountValue = JsonNum(body, "discountValue", 0);
    const int32_t processorID = JsonInt(body, "processorId", 0);
    const bool available = JsonBool(body, "available", true);

    // Sends the same number for both status arguments of SendError. It returns void, which allows
    // the "return refuse(...)" form in the checks below.
    auto refuse = [&response](int AStatus, const std::string& AText) {
        SendError(response, AStatus, AStatus, AText);
    };
    if (productID < 1) return refuse(400, kProductIdRequired);
    // The whole product is kept, not just the fact that it exists, because its special mark
    // decides about the discount further down.
    const TSalesProduct product = TSalesStore::TryGetProductByID(productID);
    if (!product.Found) return refuse(404, kProductNotFound);
    if (!IsSaleModule(module)) return refuse(400, kSaleModuleText);
    // A price for one processor makes sense in the delivery module alone, and the processor must
    // be active. With processorId 0 the entry is the module's general one, which the sale
    // catalogue uses when the processor has no enabled entry of its own.
    if (processorID > 0) {
        if (module != "delivery")
            return refuse(400, "\"processorId\" este permis doar pentru modulul delivery.");
        const TDeliveryProcessor p = TSalesStore::TryGetDeliveryProcessorByID(processorID);
        if (!p.Found || !p.Active)
            return refuse(400, "Procesatorul de comenzi selectat nu exista sau nu este activ.");
    }
    if (!discountType.empty() && discountType != "percent" && discountType != "value")
        return refuse(400, "\"discountType\" trebuie sa fie gol, \"percent\" sau \"value\".");
    // The refusal depends on the discount type alone: a special product may still have its own
    // price per module as long as "discountType" is empty.
    if (product.IsSpecial && !discountType.empty())
        return refuse(400,
                      "Produsul este marcat ca Special - nu poate avea discount (nu primeste "
                      "reducere sau majorare de pret).");
    if (price < 0) return refuse(400, kPriceNegative);
    if (discountValue < 0) return refuse(400, "Valoarea discountului nu poate fi negativa.");
    // The upper limit holds for percentages: 100 passes and 100.5 is refused, while a "value"
    // discount of 150 goes on to the amount check.
    if (discountType == "percent" && discountValue > 100)
        return refuse(400, "Discountul procentual trebuie sa fie intre 0 si 100.");
    TSaleAmountCheck amounts;
    // Both amounts go through one checker, so a single refusal text covers them. The sign was
    // tested above, with messages of its own.
    amounts.Amount("price", price).Amount("discountValue", discountValue);
    if (!amounts.Refusal().empty()) return refuse(400, amounts.Refusal());
    TSalesStore::SaveProductModulePrice(productID, module, enabled, price, discountType,
                                        discountValue, processorID, available);
    SendSuccess(response);
}

// ---- price tiers

TJson PriceTierJson(const TSalesProductPriceTier& t) {
    TJson j;
    j["id"] = t.ID;
    j["module"] = t.Module;
    j["minQuantity"] = t.MinQuantity;
    j["price"] = t.Price;
    j["ord"] = t.Ord;
    return j;
}

void HandlePriceTiers(const THttpRequest& request, THttpResponse& response,
                      TSaleSessions& sessions) {
    int32_t productID = 0;
    if (!ReadListProductID(request, response, kProductIdRequired, productID, sessions)) return;
    const std::string module = ParamText(request, "module");
    // The module is required because tiers are kept per product and module; a request without it
    // is refused, not answered with the tiers of all modules.
    if (!IsSaleModule(module)) return SendError(response, 400, 400, kSaleModuleText);
    SendItems(response, TSalesStore::GetProductPriceTiers(productID, module), PriceTierJson);
}

void HandlePriceTiersAdd(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    const int32_t productID = JsonInt(body, "productId", 0);
    const std::string module = JsonStr(body, "module");
    const double minQuantity = JsonNum(body, "minQuantity", 0);
    const double price = JsonNum(body, "price", 0);
    const int32_t ord = JsonInt(body, "ord", 0);
    if (productID < 1) return SendError(response, 400, 400, kProductIdRequired);
    const TSalesProduct product = TSalesStore::TryGetProductByID(productID);
    if (!product.Found) return SendError(response, 404, 404, kProductNotFound);
    if (!IsSaleModule(module)) return SendError(response, 400, 400, kSaleModuleText);
    // A tier is a price change by quantity, so a special product is refused one altogether, unlike
    // a module price, which it may have without a discount.
    if (product.IsSpecial)
        return SendError(response, 400, 400,
                         "Produsul este marcat ca Special - nu poate avea praguri de pret pe "
                         "cantitate (nu primeste reducere sau majorare de pret).");
    // A missing "minQuantity" reads as 0 and is refused here too. The price below may be 0, just
    // not negative.
    if (minQuantity <= 0)
        return SendError(response, 400, 400, "\"minQuantity\" trebuie sa fie mai mare decat 0.");
    if (price < 0) return SendError(response, 400, 400, kPriceNegative);
    TSaleAmountCheck amounts;
    // Quantity and price use different checks of the same object, so the method must match the
    // kind of value when a field is added.
    amounts.Quantity("minQuantity", minQuantity).Amount("price", price);
    if (!amounts.Refusal().empty()) return SendError(response, 400, 400, amounts.Refusal());
    SendSaved(response,
              TSalesStore::CreateProductPriceTier(productID, module, minQuantity, price, ord));
}

void HandlePriceTiersDelete(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    // This is the id of the tier row, as returned by the tier list and by the add route, not the
    // product id.
    const int32_t id = JsonInt(body, "id", 0);
    if (id < 1) return SendError(response, 400, 400, "\"id\" invalid.");
    TSalesStore::DeleteProductPriceTier(id);
    SendSuccess(response);
}

}  // namespace

void RegisterProductSubListRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    // The constants are passed by reference and their address is kept by the handlers, so they
    // must not be replaced by lists built on the spot.
    AddTextList(routes, "/sale/products/barcodes", kBarcodes, sessions);
    AddTextList(routes, "/sale/products/altnames", kAltNames, sessions);
    routes.Add("/sale/products/moduleprices", WithSessions(sessions, HandleModulePrices));
    routes.Add("/sale/products/moduleprices/save", WithSessions(sessions, HandleModulePricesSave));
    routes.Add("/sale/products/pricetiers", WithSessions(sessions, HandlePriceTiers));
    routes.Add("/sale/products/pricetiers/add", WithSessions(sessions, HandlePriceTiersAdd));
    routes.Add("/sale/products/pricetiers/delete", WithSessions(sessions, HandlePriceTiersDelete));
}

}  // namespace kv
