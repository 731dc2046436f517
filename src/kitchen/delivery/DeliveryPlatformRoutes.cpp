// Delivery processors, the delivery-platform configuration of a processor,
// the platform calls and the platform operation log.
//
// The platform's API key never leaves the hub through these routes: a reply
// shows the mask instead, and a configuration posted back with the mask keeps
// the stored key. The client of the platform (GlovoIntegration) never copies
// the key into its result, so the operation-log rows cannot hold it either.
#include <map>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "kitchen/delivery/DeliveryRoutes.h"
#include "kitchen/delivery/GlovoIntegration.h"
#include "platform/Text.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

// Used in both directions: SendConfig writes it in place of a stored key, and the configuration
// POST compares the posted key with it. Both sides must keep using this one constant, or a form
// sent back unchanged would store the mask as the key.
const char* const kApiKeyMask = "********";
// The two operation kinds written to the log. A menu upload is logged with product id 0 and an
// empty product name, a product update with the real ones.
const char* const kMenuUpload = "menu_upload";
const char* const kProductUpdate = "product_update";
const char* const kProcessorIdInvalid = "\"processorId\" invalid.";
const char* const kProcessorNotFound = "Procesatorul nu a fost gasit.";

// Default paths of the platform, shown by the configuration route.
const char* const kDefaultUploadPath = "/api/v3/menu/upload";
const char* const kDefaultValidatePath = "/api/v3/menu/validate";
const char* const kDefaultStatusCheckPath = "/api/v3/menu/checkstatus/";
// Sent to the client as it stands, with both %s still in it; no handler here formats it.
const char* const kDefaultProductUpdatePath = "/api/v3/item/modify/stores/%s/products/%s";

// Number of characters of a UTF-8 text.
size_t CharCount(const std::string& s) {
    // Counts the bytes that do not have the form 10xxxxxx, because those only continue a
    // character. For the two bytes C4 83, C4 masked gives C0 and is counted, 83 masked gives 80
    // and is skipped, so the result is 1. An empty text gives 0.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The status and message a logged publication or product change keeps.
void LoggedOutcome(const TGlovoMenuResult& AResult, std::string& AStatus, std::string& AMessage) {
    // A success without a status of its own is logged as "TRIMIS". A failure is logged as "EROARE"
    // even when the result carries a status, and its message comes from ErrorMsg instead of
    // Message.
    if (AResult.Success) {
        AStatus = AResult.Status.empty() ? "TRIMIS" : AResult.Status;
        AMessage = AResult.Message;
    } else {
        AStatus = "EROARE";
        AMessage = AResult.ErrorMsg;
    }
}

// Lists the processors for any valid sale session. Inactive ones are asked for only when
// includeInactive is exactly "1"; "true" counts as no.
void HandleDeliveryProcesatori(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const bool all = request.Param("includeInactive") == "1";
    TJson items = TJson::array();
    for (const TDeliveryProcessor& p : TSalesStore::GetAllDeliveryProcessors(all)) {
        TJson item = kDeliveryProcessorMap.Json(p);
        // The integration type is tested first, so a processor without an integration reports
        // false and costs no extra lookup in the store.
        item["hasUploadedMenu"] =
            !p.IntegrationType.empty() && TSalesStore::HasGlovoMenuBeenUploaded(p.ID);
        items.push_back(std::move(item));
    }
    TJson reply = TJson::object();
    reply["success"] = true;
    reply["items"] = std::move(items);
    SendJsonDoc(response, 200, reply);
}

// Creates or updates one processor, depending on the id: a missing, zero or negative id creates, a
// positive one updates. All checks run before the store is touched, so a refused request changes
// nothing.
void HandleDeliveryProcesatoriSave(const THttpRequest& request, THttpResponse& response,
                                   TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    if (!RequireDeliveryPost(sessions, request, response, session, body)) return;
    const int id = JsonInt(body, "id", 0);
    const std::string denumire = Trim(JsonStr(body, "denumire"));
    const std::string culoare = Trim(JsonStr(body, "culoare"));
    const bool active = JsonBool(body, "active", true);
    const int ord = JsonInt(body, "ord", 0);
    const std::string integration = Trim(JsonStr(body, "integrationType"));
    if (denumire.empty()) return SendDeliveryError(response, 400, "\"denumire\" este obligatorie.");
    // Seven characters are the '#' plus six more, as in "#FFC400". The length is counted in
    // characters, not bytes, and a missing colour counts 0 and is refused, which makes the colour
    // mandatory like the name.
    if (CharCount(culoare) != 7 || culoare[0] != '#')
        return SendDeliveryError(response, 400,
                                 "\"culoare\" trebuie sa fie un cod hex valid, ex. \"#FFC400\".");
    // An empty type is accepted and means no integration. The comparison is exact after trimming,
    // so "Glovo" is refused here, although the product update compares the stored type without
    // regard to case.
    if (!integration.empty() && integration != "glovo")
        return SendDeliveryError(
            response, 400,
            "\"integrationType\" necunoscut - momentan doar \"glovo\" este implementat.");
    // Starts as the posted id and is replaced only by a creation, so the reply names the affected
    // row in both cases.
    int32_t savedId = id;
    if (id <= 0)
        savedId = TSalesStore::CreateDeliveryProcessor(denumire, culoare, ord, integration);
    else
        TSalesStore::UpdateDeliveryProcessor(id, denumire, culoare, active, ord, integration);
    TJson reply = TJson::object();
    reply["id"] = savedId;
    reply["success"] = true;
    SendJsonDoc(response, 200, reply);
}

// A missing id reads as 0 and is refused. Log rows may outlive their processor: the operation list
// shows "(sters)" when it finds no name for one.
void HandleDeliveryProcesatoriDelete(const THttpRequest& request, THttpResponse& response,
                                     TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    if (!RequireDeliveryPost(sessions, request, response, session, body)) return;
    const int id = JsonInt(body, "id", 0);
    if (id <= 0) return SendDeliveryError(response, 400, "\"id\" invalid.");
    TSalesStore::DeleteDeliveryProcessor(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// The ten texts of a platform configuration, in the order of the replies.
struct TConfigTexts {
    // Must stay equal to the fallback the configuration POST uses for a missing storeEnvironment.
    // Then a processor with no saved configuration compares equal to an empty form.
    std::string StoreEnvironment = "staging";
    std::string StoreID, PartnerName, ApiKey, ImageBaseUrl, BaseUrlOverride, UploadPathOverride,
        ValidatePathOverride, StatusCheckPathOverride, ProductUpdatePathOverride;

    // Compares all ten texts, and the configuration POST relies on it to decide whether anything
    // changed. A field added to the struct joins the comparison by itself, but it must also be
    // filled in SavedTexts and read from the body, or saved and posted values would differ without
    // a real change.
    bool operator==(const TConfigTexts&) const = default;
};

// Brings the stored configuration into the form in which posted values are compared. With nothing
// stored, it returns the defaults: "staging" and nine empty texts. The key is copied unmasked, so
// the result must reach a client only through SendConfig.
TConfigTexts SavedTexts(const TGlovoConfig& c) {
    TConfigTexts t;
    if (!c.Found) return t;
    t.StoreEnvironment = c.StoreEnvironment;
    t.StoreID = c.StoreID;
    t.PartnerName = c.PartnerName;
    t.ApiKey = c.ApiKey;
    t.ImageBaseUrl = c.ImageBaseUrl;
    t.BaseUrlOverride = c.BaseUrlOverride;
    t.UploadPathOverride = c.UploadPathOverride;
    t.ValidatePathOverride = c.ValidatePathOverride;
    t.StatusCheckPathOverride = c.StatusCheckPathOverride;
    t.ProductUpdatePathOverride = c.ProductUpdatePathOverride;
    return t;
}

void SendConfig(THttpResponse& response, const TConfigTexts& t, bool ACanEdit,
                const TGlovoBaseAddresses& bases) {
    TJson reply = TJson::object();
    reply["success"] = true;
    reply["storeEnvironment"] = t.StoreEnvironment;
    reply["storeId"] = t.StoreID;
    reply["partnerName"] = t.PartnerName;
    // No stored key gives an empty text instead of the mask, so the client can tell whether a key
    // exists.
    reply["apiKey"] = t.ApiKey.empty() ? "" : kApiKeyMask;
    reply["imageBaseUrl"] = t.ImageBaseUrl;
    reply["baseUrlOverride"] = t.BaseUrlOverride;
    reply["uploadPathOverride"] = t.UploadPathOverride;
    reply["validatePathOverride"] = t.ValidatePathOverride;
    reply["statusCheckPathOverride"] = t.StatusCheckPathOverride;
    reply["productUpdatePathOverride"] = t.ProductUpdatePathOverride;
    reply["defaultBaseUrlStaging"] = bases.Staging;
    reply["defaultBaseUrlProd"] = bases.Production;
    reply["defaultUploadPath"] = kDefaultUploadPath;
    reply["defaultValidatePath"] = kDefaultValidatePath;
    reply["defaultStatusCheckPath"] = kDefaultStatusCheckPath;
    reply["defaultProductUpdatePath"] = kDefaultProductUpdatePath;
    // Only tells the client whether to offer editing. The rule itself is enforced by the POST
    // branch, which compares the posted texts with the saved ones.
    reply["canEdit"] = ACanEdit;
    SendJsonDoc(response, 200, reply);
}

// One route for reading and saving a configuration. The processor id comes from the request
// parameters for both methods, not from the JSON body, and the processor must exist before the
// method is looked at.
void HandleDeliveryProcesatoriGlovoConfig(const THttpRequest& request, THttpResponse& response,
                                          const TGlovoBaseAddresses& bases,
                                          TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const int processorId = ParamInt(request, "processorId", 0);
    if (processorId <= 0) return SendDeliveryError(response, 400, kProcessorIdInvalid);
    if (!TSalesStore::TryGetDeliveryProcessorByID(processorId).Found)
        return SendDeliveryError(response, 404, kProcessorNotFound);
    if (!RequireMethods(request, response, "GET", "POST")) return;
    // Loaded before the methods part because both need it: GET shows it, while POST takes the
    // stored key from it and compares the posted texts with it.
    const TConfigTexts saved = SavedTexts(TSalesStore::TryGetGlovoConfig(processorId));
    if (request.Method == "GET") return SendConfig(response, saved, session.IsSuperUser, bases);

    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // Trims each posted text and uses the default for a missing one. A POST therefore replaces the
    // whole configuration: a field left out becomes empty, or "staging" for the environment, and
    // does not keep its stored value.
    auto text = [&](const char* AKey, const std::string& ADefault = "") {
        return Trim(JsonStr(body, AKey, ADefault));
    };
    TConfigTexts posted;
    posted.StoreEnvironment = text("storeEnvironment", "staging");
    posted.StoreID = text("storeId");
    posted.PartnerName = text("partnerName");
    // An empty key is not the mask, so it counts as a change and clears the stored key. The mask
    // posted when no key is stored resolves to an empty key.
    posted.ApiKey = text("apiKey");
    posted.ImageBaseUrl = text("imageBaseUrl");
    posted.BaseUrlOverride = text("baseUrlOverride");
    posted.UploadPathOverride = text("uploadPathOverride");
    posted.ValidatePathOverride = text("validatePathOverride");
    posted.StatusCheckPathOverride = text("statusCheckPathOverride");
    posted.ProductUpdatePathOverride = text("productUpdatePathOverride");
    // The mask is what GET showed: it stands for the key already stored.
    if (posted.ApiKey == kApiKeyMask) posted.ApiKey = saved.ApiKey;

    // The match is exact, so "Prod" is refused. Only a field that is missing gets "staging".
    if (posted.StoreEnvironment != "staging" && posted.StoreEnvironment != "prod")
        return SendDeliveryError(response, 400,
                                 "\"storeEnvironment\" trebuie sa fie \"staging\" sau \"prod\".");
    // Has to come after the mask is replaced by the stored key. With the key "k1" saved, an
    // unchanged form posts "********"; compared before the replacement it would differ and be
    // refused. As it is, an ordinary user may save an unchanged form, and any real difference
    // needs a super user.
    if (!session.IsSuperUser && !(posted == saved))
        return SendDeliveryError(response, 403,
                                 "Doar super_user poate modifica configurarea API Glovo.");
    TSalesStore::SaveGlovoConfig(processorId, posted.StoreEnvironment, posted.StoreID,
                                 posted.PartnerName, posted.ApiKey, posted.ImageBaseUrl,
                                 posted.BaseUrlOverride, posted.UploadPathOverride,
                                 posted.ValidatePathOverride, posted.StatusCheckPathOverride,
                                 posted.ProductUpdatePathOverride);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// Sends the whole menu of one processor and logs the attempt. Only the id and the existence of the
// processor are checked here; the configuration is handed on even when none was found, and the
// outcome is read from the result.
void HandleGlovoTrimiteMeniu(const THttpRequest& request, THttpResponse& response,
                             const TGlovoBaseAddresses& bases, TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    if (!RequireDeliveryPost(sessions, request, response, session, body)) return;
    const int processorId = JsonInt(body, "processorId", 0);
    if (processorId <= 0) return SendDeliveryError(response, 400, kProcessorIdInvalid);
    const TDeliveryProcessor processor = TSalesStore::TryGetDeliveryProcessorByID(processorId);
    if (!processor.Found) return SendDeliveryError(response, 404, kProcessorNotFound);

    TGlovoMenuResult result;
    GlovoUploadMenu(bases, processor, TSalesStore::TryGetGlovoConfig(processorId), result);
    std::string status, message;
    LoggedOutcome(result, status, message);
    // Runs after failures as well as successes, so each attempt that reached the upload call
    // leaves a row. Its transaction id is what a later status check by opId reads back.
    const int32_t opId = TSalesStore::LogGlovoOperation(
        processorId, kMenuUpload, 0, "", result.TransactionID, status, message, session.Username);

    TJson reply = TJson::object();
    // A failed upload is still answered with HTTP 200; the client must read success, and
    // httpStatus holds what the result reported.
    reply["success"] = result.Success;
    reply["httpStatus"] = result.HttpStatus;
    reply["productCount"] = result.ProductCount;
    reply["errorMessage"] = result.ErrorMsg;
    reply["responseBody"] = result.ResponseBody;
    reply["transactionId"] = result.TransactionID;
    // This is the status as the result gave it, which can differ from the logged one: a success
    // with an empty status is replied as "" but logged as "TRIMIS".
    reply["status"] = result.Status;
    reply["opId"] = opId;
    SendJsonDoc(response, 200, reply);
}

// Checks an earlier upload in one of two ways: by opId, which takes the processor and tracking
// code from the log row, or by a processorId and trackingCode posted directly.
void HandleGlovoVerificaStatus(const THttpRequest& request, THttpResponse& response,
                               const TGlovoBaseAddresses& bases, TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    if (!RequireDeliveryPost(sessions, request, response, session, body)) return;
    const int opId = JsonInt(body, "opId", 0);
    int processorId = JsonInt(body, "processorId", 0);
    std::string trackingCode = Trim(JsonStr(body, "trackingCode"));
    if (opId > 0) {
        const TGlovoOperationLog row = TSalesStore::TryGetGlovoOperationByID(opId);
        if (!row.Found)
            return SendDeliveryError(response, 404, "Operatia nu a fost gasita in jurnal.");
        // The row wins over whatever the body said, so the check cannot mix one operation with the
        // processor or code of another.
        processorId = row.ProcessorID;
        trackingCode = Trim(row.TransactionID);
    }
    // The checks stand after the log lookup so that they cover both sources. A logged operation
    // that got no transaction id ends at the tracking code check, and one whose processor was
    // deleted since then ends with 404.
    if (processorId <= 0) return SendDeliveryError(response, 400, kProcessorIdInvalid);
    if (trackingCode.empty()) return SendDeliveryError(response, 400, "\"trackingCode\" lipseste.");
    if (!TSalesStore::TryGetDeliveryProcessorByID(processorId).Found)
        return SendDeliveryError(response, 404, kProcessorNotFound);

    TGlovoMenuResult result;
    GlovoCheckMenuStatus(bases, TSalesStore::TryGetGlovoConfig(processorId), trackingCode, result);
    // Only a check started from a log row has a row to update; with opId 0 the outcome goes to the
    // reply alone. A failed check gets a status of its own, "EROARE VERIFICARE", which keeps it
    // apart from a failed operation, logged as "EROARE".
    if (opId > 0) {
        if (result.Success)
            TSalesStore::UpdateGlovoOperationStatus(
                opId, result.Status.empty() ? "NECUNOSCUT" : result.Status, result.Message);
        else
            TSalesStore::UpdateGlovoOperationStatus(opId, "EROARE VERIFICARE", result.ErrorMsg);
    }

    TJson reply = TJson::object();
    reply["success"] = result.Success;
    reply["httpStatus"] = result.HttpStatus;
    reply["errorMessage"] = result.ErrorMsg;
    reply["transactionId"] = result.TransactionID;
    reply["status"] = result.Status;
    reply["message"] = result.Message;
    reply["responseBody"] = result.ResponseBody;
    SendJsonDoc(response, 200, reply);
}

// Sends the price and availability of one product. The conditions are tested one after another,
// and the first that fails answers the request, so nothing is sent or logged until all of them
// hold.
void HandleGlovoActualizeazaProdus(const THttpRequest& request, THttpResponse& response,
                                   const TGlovoBaseAddresses& bases, TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    if (!RequireDeliveryPost(sessions, request, response, session, body)) return;
    const int processorId = JsonInt(body, "processorId", 0);
    const int productId = JsonInt(body, "productId", 0);
    if (processorId <= 0) return SendDeliveryError(response, 400, kProcessorIdInvalid);
    if (productId <= 0) return SendDeliveryError(response, 400, "\"productId\" invalid.");
    const TDeliveryProcessor processor = TSalesStore::TryGetDeliveryProcessorByID(processorId);
    if (!processor.Found) return SendDeliveryError(response, 404, kProcessorNotFound);
    // Trimmed and compared without regard to case, so a stored " Glovo" also passes.
    if (!SameIgnoringCase(Trim(processor.IntegrationType), "glovo"))
        return SendDeliveryError(response, 400,
                                 "Acest procesator nu este configurat cu integrarea Glovo API.");
    const TGlovoConfig config = TSalesStore::TryGetGlovoConfig(processorId);
    if (!config.Found)
        return SendDeliveryError(response, 400,
                                 "Nu exista o configurare Glovo salvata pentru acest procesator.");
    if (!TSalesStore::HasGlovoMenuBeenUploaded(processorId))
        return SendDeliveryError(response, 400,
                                 "Nu a fost trimis inca niciun meniu complet catre acest livrator "
                                 "- trimite intai meniul complet.");
    const TSalesProduct product = TSalesStore::TryGetProductByID(productId);
    if (!product.Found) return SendDeliveryError(response, 404, "Produsul nu a fost gasit.");
    const std::vector<TSalesProductModulePrice> rows =
        TSalesStore::GetProductModulePrices(productId);
    // GlovoDeliveryRow takes pointers, so this list points into rows. The vector must not be
    // changed or go out of scope while refs or own are in use, since growing it could move its
    // elements.
    std::vector<const TSalesProductModulePrice*> refs;
    for (const auto& row : rows) refs.push_back(&row);
    const TSalesProductModulePrice* own = GlovoDeliveryRow(refs, processorId);
    // Null means that no price row of this product serves the processor, so there is no price to
    // send.
    if (own == nullptr)
        return SendDeliveryError(response, 400,
                                 "Produsul nu este eligibil pentru " + processor.Denumire +
                                     " (verifica switch-urile \"Delivery\" si \"" +
                                     processor.Denumire + "\" din fisa produsului).");
    // The same two values go to the platform call and into the reply, so the client sees exactly
    // what was sent.
    const double price = own->Price;
    const bool available = own->Available;

    TGlovoMenuResult result;
    // The platform call identifies the product by its Code, while the log row keeps the productId
    // and the name.
    GlovoUpdateProduct(bases, config, product.Code, price, available, result);
    std::string status, message;
    LoggedOutcome(result, status, message);
    const int32_t opId =
        TSalesStore::LogGlovoOperation(processorId, kProductUpdate, productId, product.Name,
                                       result.TransactionID, status, message, session.Username);

    TJson reply = TJson::object();
    reply["success"] = result.Success;
    reply["httpStatus"] = result.HttpStatus;
    reply["errorMessage"] = result.ErrorMsg;
    reply["responseBody"] = result.ResponseBody;
    reply["transactionId"] = result.TransactionID;
    reply["status"] = result.Status;
    reply["opId"] = opId;
    reply["price"] = price;
    reply["available"] = available;
    SendJsonDoc(response, 200, reply);
}

// Lists logged operations, optionally for one processor, with the processor's name added to each
// row.
void HandleGlovoOperatii(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const int processorId = ParamInt(request, "processorId", 0);
    int limit = ParamInt(request, "limit", 100);
    // A value out of range falls back to 100 and is not cut to the maximum: 500 is kept, but 501,
    // 0 and -5 all give 100.
    if (limit <= 0 || limit > 500) limit = 100;
    std::map<int32_t, std::string> names;
    // Loaded once, before the rows, to avoid a lookup per row. Inactive processors are included so
    // that their old operations still show a name.
    for (const auto& p : TSalesStore::GetAllDeliveryProcessors(true)) names[p.ID] = p.Denumire;
    TJson items = TJson::array();
    for (const TGlovoOperationLog& row :
         TSalesStore::GetGlovoOperationsLog(processorId > 0 ? processorId : 0, limit)) {
        auto name = names.find(row.ProcessorID);
        TJson item = kGlovoOperationHeadMap.Json(row);
        // A row whose processor is no longer in the list shows "(sters)" as its name. The name is
        // set between the head and tail fields, and the tail map adds to the same object.
        item["processorDenumire"] = name == names.end() ? "(sters)" : name->second;
        kGlovoOperationTailMap.WriteJson(item, row);
        items.push_back(std::move(item));
    }
    TJson reply = TJson::object();
    reply["success"] = true;
    reply["items"] = std::move(items);
    SendJsonDoc(response, 200, reply);
}

}  // namespace

// Common entry check of the POST handlers. The tests stop at the first that fails, so the body is
// not parsed without a session and the right method. On false the callers return without writing a
// reply of their own; ASession and ABody may be used only on true.
bool RequireDeliveryPost(TSaleSessions& ASessions, const THttpRequest& request,
                         THttpResponse& response, TSaleSession& ASession, TJson& ABody) {
    return RequireSaleSession(ASessions, request, response, ASession) &&
           RequirePost(request, response) && ParseJsonObjectBody(request, response, ABody);
}

// Passes the same number as both the second and the third argument of SendError, so callers give
// the status once.
void SendDeliveryError(THttpResponse& response, int AStatus, const std::string& AMessage) {
    SendError(response, AStatus, AStatus, AMessage);
}

// Binds each path to its handler. The sessions object is held by reference in the handlers and
// must outlive the route table.
void RegisterDeliveryPlatformRoutes(TRouteTable& ARoutes, const TGlovoBaseAddresses& ABases,
                                    TSaleSessions& sessions) {
    // Adapts a handler that also needs the base addresses to the plain handler type. The inner
    // function copies ABases because it runs long after this registration has returned; capturing
    // the reference would tie it to the caller's object.
    auto with = [&ABases, &sessions](void (*handler)(const THttpRequest&, THttpResponse&,
                                                     const TGlovoBaseAddresses&,
                                                     TSaleSessions&)) -> THttpHandler {
        return [bases = ABases, handler, &sessions](const THttpRequest& q, THttpResponse& r) {
            handler(q, r, bases, sessions);
        };
    };
    ARoutes.Add("/sale/nomenclatoare/deliveryprocesatori",
                WithSessions(sessions, HandleDeliveryProcesatori));
    ARoutes.Add("/sale/nomenclatoare/deliveryprocesatori/save",
                WithSessions(sessions, HandleDeliveryProcesatoriSave));
    ARoutes.Add("/sale/nomenclatoare/deliveryprocesatori/delete",
                WithSessions(sessions, HandleDeliveryProcesatoriDelete));
    ARoutes.Add("/sale/nomenclatoare/deliveryprocesatori/glovoconfig",
                with(HandleDeliveryProcesatoriGlovoConfig));
    ARoutes.Add("/sale/integrari/glovo/trimitemeniu", with(HandleGlovoTrimiteMeniu));
    ARoutes.Add("/sale/integrari/glovo/verificastatus", with(HandleGlovoVerificaStatus));
    ARoutes.Add("/sale/integrari/glovo/actualizeazaprodus", with(HandleGlovoActualizeazaProdus));
    // Registered without the base addresses because it only reads the log and makes no platform
    // call.
    ARoutes.Add("/sale/integrari/glovo/operatii", WithSessions(sessions, HandleGlovoOperatii));
}

}  // namespace kv
