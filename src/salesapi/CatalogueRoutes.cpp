/*
 * Lists, saves and deletes the categories, subcategories and sections of the catalogue, and lists
 * the sections of the order displays for linking. Reading asks for a sale session, while saving
 * and deleting ask for the products right. The save handlers follow one pattern: read the fields,
 * refuse what is missing, then create when the id is not positive, or else fetch the stored code
 * and update. Deletes go through HandleDeleteWith, and RegisterCatalogueRoutes ties the paths to
 * the handlers.
 */
#include "salesapi/CatalogueRoutes.h"

#include <string>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/LinkChecks.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SessionChecks.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

// Passed to the store's code generator for categories, subcategories and sections alike.
inline constexpr int kCodeLength = 12;

// The delete routes share their shape: a positive id, then deactivation
// whether or not the row exists.
template <typename F>
void HandleDeleteWith(const THttpRequest& request, THttpResponse& response, F ADelete,
                      TSaleSessions& sessions) {
    // Holds the right, method, body and id checks for the three delete routes, so each of them
    // supplies just its store call. ADelete runs only with a positive id; a missing "id" reads as
    // 0 and is refused.
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    if (id <= 0) return SendError(response, 400, 400, "\"id\" invalid.");
    ADelete(id);
    SendSuccess(response);
}

// A save with an id carries the stored code over: the code is made by the
// store and never read from the request. An unknown id keeps an empty code;
// the update then matches no row.
template <typename T>
std::string StoredCode(const T& ARecord) {
    // Works for any record type with Found and Code, which lets the three save handlers share it.
    return ARecord.Found ? ARecord.Code : std::string();
}

TJson CategoryJson(const TSalesCategory& c) {
    return kCategoryMap.Json(c);
}

TJson SubcategoryJson(const TSalesSubcategory& c) {
    return kSubcategoryMap.Json(c);
}

TJson SectionJson(const TSalesSection& s) {
    return kSectionMap.Json(s);
}

void HandleCategorii(const THttpRequest& request, THttpResponse& response,
                     TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    SendItems(response, TSalesStore::GetAllCategories(true), CategoryJson);
}

// An id that is absent, 0 or negative creates a category; a positive one updates. The update
// passes on every field, with defaults for those left out, so the caller must send the whole
// record: an omitted "ord" is written as 0, not kept.
void HandleCategoriiSave(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    const std::string name = JsonStr(body, "name");
    const int32_t ord = JsonInt(body, "ord", 0);
    const std::string img = JsonStr(body, "img");
    const std::string color = JsonStr(body, "color");
    // Matters for updates only: creation is not given this flag. An update that leaves "active"
    // out passes true, so a caller that edits an inactive category must send false again.
    const bool active = JsonBool(body, "active", true);
    // Blanks are a name: only an empty one is refused.
    if (name.empty()) return SendError(response, 400, 400, "\"name\" este obligatoriu.");
    if (id <= 0) {
        // The code has to be made first because the create call takes it as an argument. The new
        // row's id goes back to the caller, who needs it for later updates.
        const std::string code = TSalesStore::GenerateUniqueCode("categories", kCodeLength);
        return SendSaved(response, TSalesStore::CreateCategory(code, name, ord, img, color));
    }
    // Read before the update because UpdateCategory also takes a code; handing back the stored one
    // keeps it as it was.
    const std::string code = StoredCode(TSalesStore::TryGetCategoryByID(id));
    TSalesStore::UpdateCategory(id, code, name, active, ord, img, color);
    SendSaved(response, id);
}

void HandleCategoriiDelete(const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions) {
    HandleDeleteWith(
        request, response, [](int32_t id) { TSalesStore::DeleteCategory(id); }, sessions);
}

void HandleSubcategorii(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    // An absent or negative category_id reaches the store as -1, so -5 and no parameter act alike.
    // 0 is passed on as an id of its own.
    const int categoryID = ParamInt(request, "category_id", -1);
    SendItems(response, TSalesStore::GetAllSubcategories(categoryID >= 0 ? categoryID : -1, true),
              SubcategoryJson);
}

void HandleSubcategoriiSave(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    const int32_t categoryID = JsonInt(body, "categoryId", 0);
    const std::string name = JsonStr(body, "name");
    const int32_t ord = JsonInt(body, "ord", 0);
    const std::string img = JsonStr(body, "img");
    const std::string color = JsonStr(body, "color");
    const bool active = JsonBool(body, "active", true);
    // Comes before the lookup below, so that one runs only with a positive category id.
    if (name.empty() || categoryID <= 0)
        return SendError(response, 400, 400, "\"name\" si \"categoryId\" sunt obligatorii.");
    // Makes sure the parent category exists, for a new subcategory and for an update alike;
    // otherwise a row could be saved under a category id that has no row. An empty text means the
    // link holds; any other text is the refusal to send, built from the opening words and the noun
    // given here.
    const std::string missing =
        MissingRowRefusal("Subcategoria nu poate fi salvata",
                          {{TSalesLinkTable::Categories, categoryID, "categoria"}});
    if (!missing.empty()) return SendError(response, 400, 400, missing);
    if (id <= 0) {
        const std::string code = TSalesStore::GenerateUniqueCode("subcategories", kCodeLength);
        return SendSaved(response,
                         TSalesStore::CreateSubcategory(categoryID, code, name, ord, img, color));
    }
    // The category id is passed along with the code, so an update can also move the subcategory to
    // another category while its code stays.
    const std::string code = StoredCode(TSalesStore::TryGetSubcategoryByID(id));
    TSalesStore::UpdateSubcategory(id, categoryID, code, name, active, ord, img, color);
    SendSaved(response, id);
}

void HandleSubcategoriiDelete(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions) {
    // The lambda narrows the store call to the id alone, the one argument HandleDeleteWith
    // supplies.
    HandleDeleteWith(
        request, response, [](int32_t id) { TSalesStore::DeleteSubcategory(id); }, sessions);
}

void HandleSectii(const THttpRequest& request, THttpResponse& response, TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    SendItems(response, TSalesStore::GetAllSections(true), SectionJson);
}

// Follows the save pattern of the categories, but also needs the order-display store, which is why
// this handler has an extra parameter and its own lambda at registration.
void HandleSectiiSave(const THttpRequest& request, THttpResponse& response,
                      TOssKdsStore& orderDisplays, TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    const std::string name = JsonStr(body, "name");
    const std::string dfiscal = JsonStr(body, "dfiscal");
    // The link to an order-display section travels in two fields, a number and a code. Both go to
    // the store as sent; left out, the number is 0.
    const int32_t idOssKds = JsonInt(body, "idOssKds", 0);
    const std::string idOssKdsCode = JsonStr(body, "idOssKdsCode");
    const int32_t ord = JsonInt(body, "ord", 0);
    const std::string img = JsonStr(body, "img");
    const std::string color = JsonStr(body, "color");
    const bool active = JsonBool(body, "active", true);
    if (name.empty()) return SendError(response, 400, 400, "\"name\" este obligatoriu.");
    // The store mirrors the section into the order-display store on both paths.
    if (id <= 0) {
        const std::string code = TSalesStore::GenerateUniqueCode("sections", kCodeLength);
        return SendSaved(response,
                         TSalesStore::CreateSection(code, name, dfiscal, idOssKds, ord, img,
                                                    idOssKdsCode, color, &orderDisplays));
    }
    // As with the categories, the code must be fetched before the update, which would otherwise
    // have none to pass. The order-display store is handed over by address here and on creation.
    const std::string code = StoredCode(TSalesStore::TryGetSectionByID(id));
    TSalesStore::UpdateSection(id, code, name, active, dfiscal, idOssKds, ord, img, idOssKdsCode,
                               color, &orderDisplays);
    SendSaved(response, id);
}

void HandleSectiiDelete(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    HandleDeleteWith(
        request, response, [](int32_t id) { TSalesStore::DeleteSection(id); }, sessions);
}

void HandleOssKdsSections(const THttpRequest& request, THttpResponse& response,
                          TOssKdsStore& orderDisplays, TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    // Before the order-display store is opened there is nothing to offer.
    std::vector<TOssKdsSection> sections;
    // While that store is closed the vector stays empty and the reply is an ordinary empty list,
    // not an error, so the section screen can still load.
    if (orderDisplays.IsOpen()) sections = orderDisplays.GetAllSections(true);
    SendItems(response, sections, [](const TOssKdsSection& s) {
        // Built by hand from three fields; the code is the value a section save sends back as
        // "idOssKdsCode".
        TJson j;
        j["code"] = s.Code;
        j["name"] = s.Name;
        j["active"] = s.Active;
        return j;
    });
}

}  // namespace

// Handlers that need nothing but the sessions are bound through WithSessions; the two that also
// use the order-display store get a lambda. The lambdas capture both objects by reference, so
// these must outlive the route table.
void RegisterCatalogueRoutes(TRouteTable& routes, TOssKdsStore& orderDisplays,
                             TSaleSessions& sessions) {
    routes.Add("/sale/nomenclatoare/categorii", WithSessions(sessions, HandleCategorii));
    routes.Add("/sale/nomenclatoare/categorii/save", WithSessions(sessions, HandleCategoriiSave));
    routes.Add("/sale/nomenclatoare/categorii/delete",
               WithSessions(sessions, HandleCategoriiDelete));
    routes.Add("/sale/nomenclatoare/subcategorii", WithSessions(sessions, HandleSubcategorii));
    routes.Add("/sale/nomenclatoare/subcategorii/save",
               WithSessions(sessions, HandleSubcategoriiSave));
    routes.Add("/sale/nomenclatoare/subcategorii/delete",
               WithSessions(sessions, HandleSubcategoriiDelete));
    routes.Add("/sale/nomenclatoare/sectii", WithSessions(sessions, HandleSectii));
    routes.Add("/sale/nomenclatoare/sectii/save",
               [&orderDisplays, &sessions](const THttpRequest& rq, THttpResponse& rs) {
                   HandleSectiiSave(rq, rs, orderDisplays, sessions);
               });
    routes.Add("/sale/nomenclatoare/sectii/delete", WithSessions(sessions, HandleSectiiDelete));
    routes.Add("/sale/nomenclatoare/osskds-sections",
               [&orderDisplays, &sessions](const THttpRequest& rq, THttpResponse& rs) {
                   HandleOssKdsSections(rq, rs, orderDisplays, sessions);
               });
}

}  // namespace kv
