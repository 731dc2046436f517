/*
 * Serves the small lists that products, sales and cash dispositions choose from, each with a route
 * to read, save and delete. Nothing is cached here: every call goes to the static functions of
 * TSalesStore, and the field maps turn rows into JSON. A save with an id of 0 or below creates a
 * row, any other id updates that one, and the reply carries the id through SendSaved. The guards
 * answer a refused request themselves, so a handler whose guard returns false must return without
 * writing. Reading a VAT list from the fiscal printer is the one path that leaves the database,
 * and it holds the printer's lock while it works.
 */
#include "salesapi/MasterListRoutes.h"

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/FiscalDevice.h"
#include "fiscal/FiscalDeviceLocks.h"
#include "fiscal/FiscalDeviceStore.h"
#include "fiscal/FiscalReceiptEngine.h"
#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "host/ServiceLog.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "salesapi/CatalogueRouteChecks.h"
#include "salesapi/LinkChecks.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

// The delete routes' shared start: a signed-in session (or, for the lists
// that hold taxes and money, the catalogue right), then a positive "id", else
// 400.
bool ReadDeleteID(TSaleSessions& sessions, const THttpRequest& request, THttpResponse& response,
                  int32_t& id, bool AMoneyOrTaxes = false) {
    TJson body;
    // Either guard also parses the body and, when it refuses, writes the reply. A false result
    // from this function therefore means that the answer is complete and the caller must not add
    // another.
    if (!(AMoneyOrTaxes ? RequireProductAdminPost(sessions, request, response, body)
                        : ReadSignedInPost(sessions, request, response, body)))
        return false;
    // A missing "id" reads as 0 and falls into the same 400 as a negative one, so no delete runs
    // without a row named by the client.
    id = JsonInt(body, "id", 0);
    if (id > 0) return true;
    SendError(response, 400, 400, "\"id\" invalid.");
    return false;
}

// ---- product types: their two refusals are answered 200 with "success"
// false, unlike the other lists.

TJson ProductTypeJson(const TSalesProductType& t) {
    return kProductTypeMap.Json(t);
}

void HandleTipuriProdus(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    // No flag is read from the request here: the fixed true stands where the VAT and payment lists
    // pass IncludeInactive.
    SendItems(response, TSalesStore::GetAllProductTypes(true), ProductTypeJson);
}

void HandleTipuriProdusSave(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    const std::string name = JsonStr(body, "name");
    const std::string c1 = JsonStr(body, "c1"), c2 = JsonStr(body, "c2"), c3 = JsonStr(body, "c3");
    if (id <= 0) {
        // Only a new type needs a name; blanks are a name.
        if (name.empty()) return SendFailure(response, 200, "\"name\" este obligatoriu.");
        // "active" is not passed on for a new type; it matters only to the update below.
        return SendSaved(response, TSalesStore::CreateProductType(name, c1, c2, c3));
    }
    // A body without "active" means true, so a client that edits an inactive type has to send
    // false again or the type becomes active.
    TSalesStore::UpdateProductType(id, name, c1, c2, c3, JsonBool(body, "active", true));
    SendSaved(response, id);
}

void HandleTipuriProdusDelete(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions) {
    int32_t id = 0;
    if (!ReadDeleteID(sessions, request, response, id)) return;
    const TSalesProductType type = TSalesStore::TryGetProductTypeByID(id);
    // A reserved type skips the count of products, so the operator hears that it is reserved and
    // is not told to move products away from a type that could not be deleted anyway. For the
    // others, three products naming the type give a 409 that says "folosit de 3 produse".
    if (type.Found && !type.Reserved) {
        const std::string inUse =
            InUseRefusal(TSalesLinkTable::ProductTypes, id, "Tipul de produs \"" + type.Name + "\"",
                         "folosit", "alegeti alt tip la aceste produse inainte de a-l sterge");
        if (!inUse.empty()) return SendError(response, 409, 409, inUse);
    }
    // The store has the last word on reserved types: its false is what becomes the refusal,
    // whatever was read above.
    if (!TSalesStore::DeleteProductType(id))
        return SendFailure(response, 200,
                           "Tipul de produs este rezervat de sistem - nu poate fi sters.");
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// ---- units of measure: a rename reaches the unit text of its products.

TJson UnitJson(const TSalesUnitOfMeasure& u) {
    return kUnitMap.Json(u);
}

void HandleUnitatiMasura(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    SendItems(response, TSalesStore::GetAllUnitsOfMeasure(true), UnitJson);
}

void HandleUnitatiMasuraSave(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    // Checked trimmed, stored as sent.
    const std::string name = JsonStr(body, "name");
    const std::string code = JsonStr(body, "efacturaCode");
    // The trimmed copy serves only this test. A name made of blanks is refused here, unlike in the
    // product types, where only an empty one is.
    if (TrimControl(name).empty())
        return SendError(response, 400, 400, "\"name\" este obligatoriu.");
    if (id <= 0) return SendSaved(response, TSalesStore::CreateUnitOfMeasure(name, code));
    TSalesStore::UpdateUnitOfMeasure(id, name, code, JsonBool(body, "active", true));
    SendSaved(response, id);
}

void HandleUnitatiMasuraDelete(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    int32_t id = 0;
    if (!ReadDeleteID(sessions, request, response, id)) return;
    // The row is read just for its name in the refusal; whether products use the unit is decided
    // by id.
    const TSalesUnitOfMeasure unit = TSalesStore::TryGetUnitOfMeasureByID(id);
    const std::string inUse = InUseRefusal(
        TSalesLinkTable::UnitsOfMeasure, id, "Unitatea de masura \"" + unit.Name + "\"", "folosita",
        "alegeti alta unitate la aceste produse inainte de a o sterge");
    if (!inUse.empty()) return SendError(response, 409, 409, inUse);
    TSalesStore::DeleteUnitOfMeasure(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// ---- VAT rates

TJson TvaRateJson(const TSalesTvaRate& r) {
    return kTvaRateMap.Json(r);
}

void HandleTvaRates(const THttpRequest& request, THttpResponse& response, TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    SendItems(response, TSalesStore::GetAllTvaRates(IncludeInactive(request)), TvaRateJson);
}

// The e-invoice rules of a VAT rate, in the order they are told to the
// operator; empty when the rate may be stored.
std::string TvaRateRefusal(const TSalesTvaRate& r) {
    // The first rule broken gives the answer, so the order matters. The checks on the fields come
    // first and the query for a duplicate last, which means the database is asked only about a
    // rate that is otherwise complete.
    if (r.DFiscal.empty()) return "\"dfiscal\" este obligatoriu.";
    if (r.Procent < 0) return "Procentul nu poate fi negativ.";
    // Besides the standard rate: zero rated (Z), exempt (E), reverse charge
    // (AE), supplies to another member state (K), exports outside the EU (G)
    // and not subject to VAT (O), each at 0 %; all but Z name their ground.
    const std::string& cat = r.CategorieEfactura;
    // The comparison is exact: "z" or " Z" is no known category and is refused below. An empty
    // category is allowed and puts no further rule on the percentage.
    const bool zeroCategory =
        cat == "Z" || cat == "E" || cat == "AE" || cat == "K" || cat == "G" || cat == "O";
    if (!cat.empty() && cat != "S" && !zeroCategory)
        return "\"categorieEfactura\" trebuie sa fie gol, S, Z, E, AE, K, G sau O.";
    // Together with the block below this ties the category to the percentage: "S" with 19 passes
    // and "S" with 0 does not, while "AE" with 19 is refused and "AE" with 0 passes once it has a
    // ground.
    if (cat == "S" && r.Procent <= 0)
        return "Categoria e-Factura \"S\" (cota standard/redusa) cere un procent mai mare decat 0.";
    if (zeroCategory) {
        // The number comes straight from the request and not out of a calculation, so comparing a
        // double with exact 0 is sound here.
        if (r.Procent != 0)
            return "Categoriile Z/E/AE/K/G/O (cota zero/scutit/taxare inversa/livrare "
                   "intracomunitara/export/neplatitor) cer procent 0.";
        if (cat != "Z" && r.MotivScutire.empty())
            return "Categoriile E/AE/K/G/O cer un motiv de scutire completat (obligatoriu conform "
                   "ghidului ANAF pentru e-Factura).";
    }
    // The fiscal code must point to one row, because the read-back from the printer stores its
    // rates by that code. The row itself is let through by its id: saving row 4 with its own "B"
    // passes, but "B" held by row 2 is refused. A new rate has no id above 0, so any match stops
    // it.
    const TSalesTvaRate other = TSalesStore::TryGetTvaRateByDFiscal(r.DFiscal);
    if (other.Found && other.ID != r.ID)
        return "Exista deja o cota TVA cu codul fiscal \"" + r.DFiscal + "\".";
    return {};
}

// VAT rates and payment modes decide what a sale is taxed and how it is paid:
// they change only with the catalogue right (the super-user always has it).
void HandleTvaRatesSave(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    TSalesTvaRate r;
    r.ID = JsonInt(body, "id", 0);
    r.Denumire = JsonStr(body, "denumire");
    r.Procent = JsonNum(body, "procent", 0);
    // Trimmed before the checks, so the search for a duplicate code and the stored row see the
    // same text. The category, in contrast, is taken as sent.
    r.DFiscal = TrimControl(JsonStr(body, "dfiscal"));
    r.CategorieEfactura = JsonStr(body, "categorieEfactura");
    r.MotivScutire = TrimControl(JsonStr(body, "motivScutire"));
    r.CodMotivScutire = TrimControl(JsonStr(body, "codMotivScutire"));
    r.Active = JsonBool(body, "active", true);
    r.Ord = JsonInt(body, "ord", 0);
    // One check stands before both branches, so a new rate and a changed one obey the same rules.
    const std::string refusal = TvaRateRefusal(r);
    if (!refusal.empty()) return SendError(response, 400, 400, refusal);
    // Create takes no active flag; r.Active reaches the store only through the update.
    if (r.ID <= 0)
        return SendSaved(response, TSalesStore::CreateTvaRate(r.Denumire, r.Procent, r.DFiscal,
                                                              r.CategorieEfactura, r.MotivScutire,
                                                              r.CodMotivScutire, r.Ord));
    TSalesStore::UpdateTvaRate(r.ID, r.Denumire, r.Procent, r.DFiscal, r.CategorieEfactura,
                               r.MotivScutire, r.CodMotivScutire, r.Active, r.Ord);
    SendSaved(response, r.ID);
}

void HandleTvaRatesDelete(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    int32_t id = 0;
    // The last argument asks for the catalogue right instead of a plain sign-in, as the save of
    // this list does.
    if (!ReadDeleteID(sessions, request, response, id, true)) return;
    TSalesStore::DeleteTvaRate(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// ---- VAT read-back: the rates programmed in the fiscal printer copied into
// the list, under the printer's lock so no receipt runs meanwhile.

inline constexpr int kReadBackLockWaitMs = 10000;

// The printer driver writes its log lines into the service log.
void DeviceLog(const std::string& line) {
    ServiceLog(line);
}

void HandleTvaRatesReadDevice(const TFiscalDeviceStore* devices, const THttpRequest& request,
                              THttpResponse& response, TSaleSessions& sessions) {
    if (!RequireProductAdmin(sessions, request, response)) return;
    if (!RequirePost(request, response)) return;
    // A missing or unreadable body counts as an empty object, so a bare POST reads the device with
    // the id "amef".
    const TJson body = ParseJsonObjectOrEmpty(request.Body);
    const std::string deviceID = JsonStr(body, "deviceId", "amef");
    TFiscalDeviceConfig cfg;
    // A null store means that no devices are set up, and it gets the same answer as an unknown id.
    // The null test must stay first, since the second part calls through the pointer.
    if (!devices || !devices->TryFind(deviceID, cfg))
        return SendError(response, 400, 400,
                         "Device fiscal negasit, neconfigurat, sau neactivat (vezi Configurari "
                         "-> Device-uri atasate).");
    // Locks by the id found in the configuration, not by the text sent. The guard lives until the
    // handler returns, so it also covers the writes to the rate list. The wait is 10 seconds
    // unless the timeout settings give another value under this name.
    TFiscalDeviceLockGuard lock(
        cfg.ID, static_cast<std::uint32_t>(TimeoutMs("fiscal.vatrates.lock", kReadBackLockWaitMs)));
    if (!lock) return SendError(response, 503, 503, "Device fiscal ocupat (timeout la asteptare).");
    // A vendor for which no driver is made and a printer that does not connect end in the same
    // 502.
    const IFiscalDevicePtr dev = devices->MakeDevice(cfg.Vendor, DeviceLog);
    if (!dev || !dev->Connect(FiscalConnectionParams(cfg)))
        return SendError(response, 502, 502, "Nu s-a putut conecta la device-ul fiscal.");
    TFiscalVATRates rates;
    // The result is kept aside so that the connection is closed after a failed read as well as
    // after a good one, before any reply is built.
    const bool read = dev->ReadVATRates(rates);
    dev->Disconnect();
    if (!read)
        return SendError(response, 422, 422,
                         "Echipamentul fiscal nu a raspuns la citirea cotelor de TVA.");

    std::vector<std::pair<std::string, double>> copied = {{"A", rates.RateA},
                                                          {"B", rates.RateB},
                                                          {"C", rates.RateC},
                                                          {"D", rates.RateD},
                                                          {"E", rates.RateE}};
    // Code F at 0 % is added for this vendor without being read from the printer, so its list has
    // six entries where the plain one has five.
    if (cfg.Vendor == fvDatecs) copied.emplace_back("F", 0.0);
    // This extra rate counts only above 0; with 0 the code "AlteTaxe" is neither written nor
    // reported, and a row that already has it is not touched.
    if (cfg.Vendor == fvTremol && rates.RateAlteTaxe > 0)
        copied.emplace_back("AlteTaxe", rates.RateAlteTaxe);
    TJson citite = TJson::array();
    for (const auto& [code, pct] : copied) {
        // Rows are matched by fiscal code, one at a time. Codes that the printer did not supply
        // are not visited, so the operator's other rates remain in the list.
        TSalesStore::UpsertTvaRateFromDevice(code, pct);
        citite.push_back(TJson{{"dfiscal", code}, {"procent", pct}});
    }
    TJson reply;
    reply["success"] = true;
    reply["citite"] = std::move(citite);
    // The whole list follows the rates just read, so the console can redraw it without a second
    // request.
    reply["items"] = ArrayOf(TSalesStore::GetAllTvaRates(true), TvaRateJson);
    SendJsonDoc(response, 200, reply);
}

// ---- payment modes

// The fiscal payment kind of a payment code; codes outside 1..10 are "other".
std::string PaymentKindOf(int32_t ACodPlata) {
    // The order is the meaning: the kind of code n stands at place n - 1, so an entry put in the
    // middle would shift all the codes after it. Code 2 gives kKinds[1], "card", and code 10 gives
    // kKinds[9], "foreignCurrency".
    static const char* const kKinds[] = {
        "cash",    "card",          "credit",          "mealVouchers", "valueTickets",
        "voucher", "modernPayment", "cardCashAdvance", "otherMethods", "foreignCurrency"};
    // Keeps the index within 0 to 9. Codes 0 and 11 fall through to "otherMethods", the same kind
    // that code 9 has in the table.
    if (ACodPlata >= 1 && ACodPlata <= 10) return kKinds[ACodPlata - 1];
    return "otherMethods";
}

TJson PaymentModeJson(const TSalesPaymentMode& m) {
    return kPaymentModeMap.Json(m);
}

void HandlePaymentModes(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    SendItems(response, TSalesStore::GetAllPaymentModes(IncludeInactive(request)), PaymentModeJson);
}

void HandlePaymentModesSave(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    TJson body;
    if (!RequireProductAdminPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    const std::string denumire = TrimControl(JsonStr(body, "denumire"));
    // The fallback -1 is itself an invalid code, so leaving the field out is refused below, while
    // an explicit 0 is accepted and becomes "otherMethods".
    const int32_t codPlata = JsonInt(body, "codPlata", -1);
    // Here -1 is a legal value that stands for "not specified", so a missing "codDevice" passes;
    // -2 is refused.
    const int32_t codDevice = JsonInt(body, "codDevice", -1);
    const bool posBancar = JsonBool(body, "posBancar", false);
    // Absent flags have different defaults: a mode issues a receipt and is active unless the body
    // says otherwise, but it counts as a bank terminal only on an explicit true.
    const bool emiteBon = JsonBool(body, "emiteBonFiscal", true);
    const bool active = JsonBool(body, "active", true);
    const int32_t ord = JsonInt(body, "ord", 0);
    if (denumire.empty()) return SendError(response, 400, 400, "\"denumire\" este obligatorie.");
    if (codPlata < 0) return SendError(response, 400, 400, "\"codPlata\" este obligatoriu (>= 0).");
    // The kind follows the code; one sent in the body is not read.
    const std::string tipPlata = PaymentKindOf(codPlata);
    if (codDevice < -1)
        return SendError(response, 400, 400,
                         "\"codDevice\" trebuie sa fie -1 (nespecificat) sau un cod pozitiv/zero.");
    // As in the other lists, a new mode gets no active flag from the request.
    if (id <= 0)
        return SendSaved(response,
                         TSalesStore::CreatePaymentMode(denumire, tipPlata, codPlata, codDevice,
                                                        posBancar, emiteBon, ord));
    TSalesStore::UpdatePaymentMode(id, denumire, tipPlata, codPlata, codDevice, posBancar, emiteBon,
                                   active, ord);
    SendSaved(response, id);
}

void HandlePaymentModesDelete(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions) {
    int32_t id = 0;
    if (!ReadDeleteID(sessions, request, response, id, true)) return;
    // The store decides which modes are protected and answers false for them; unlike the reserved
    // product types, this refusal is a real 400.
    if (!TSalesStore::DeletePaymentMode(id))
        return SendError(response, 400, 400,
                         "Acest mod de incasare este protejat (Numerar/Card) si nu poate fi "
                         "sters.");
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// ---- the named-text lists: serving preferences, order mentions and texts of
// cash dispositions, with trimmed names and logical deletes.

inline constexpr const char* kDenumireRequired = "\"denumire\" este obligatorie.";

// One template serves the rows of both named-text lists. Its instances are passed to ArrayOf as
// plain functions, so it has to work from the row alone.
template <typename T>
TJson NamedTextJson(const T& r) {
    return NamedTextFields<T>().Json(r);
}

// The store operations of one named-text list.
struct TNamedTextList {
    // Gives finished JSON and not rows, because this struct does not know the row type; that is
    // what lets one set of handlers serve lists with different rows. The flag asks for inactive
    // rows too.
    std::function<TJson(bool)> List;
    std::function<int32_t(const std::string&, int32_t)> Create;
    // The order is id, text, active, place in the list. bool and int32_t convert into each other
    // silently, so swapping the last two would still compile and store wrong values.
    std::function<void(int32_t, const std::string&, bool, int32_t)> Update;
    std::function<void(int32_t)> Delete;
};

// T is deduced from the list function, so a call names only the four store functions. Their
// signatures are spelled out as pointer types, and a store function with other parameters fails to
// compile here. The lambda around ADelete drops its bool, as the delete route has a single answer.
template <typename T>
TNamedTextList NamedTextList(std::vector<T> (*AList)(bool),
                             int32_t (*ACreate)(const std::string&, int32_t),
                             void (*AUpdate)(int32_t, const std::string&, bool, int32_t),
                             bool (*ADelete)(int32_t)) {
    return {[AList](bool all) { return ArrayOf(AList(all), NamedTextJson<T>); }, ACreate, AUpdate,
            [ADelete](int32_t id) { ADelete(id); }};
}

void AddNamedTextList(TRouteTable& routes, const std::string& base, TNamedTextList AList,
                      TSaleSessions& sessions) {
    // The three handlers share one list through the pointer, which keeps it alive as long as any
    // of them is registered. The sessions are held by reference and must outlive the routes.
    const auto list = std::make_shared<const TNamedTextList>(std::move(AList));
    routes.Add(base, [list, &sessions](const THttpRequest& request, THttpResponse& response) {
        if (!RequireSaleSession(sessions, request, response)) return;
        SendJsonDoc(response, 200,
                    TJson{{"success", true}, {"items", list->List(IncludeInactive(request))}});
    });
    routes.Add(base + "/save",
               [list, &sessions](const THttpRequest& request, THttpResponse& response) {
                   TJson body;
                   if (!ReadSignedInPost(sessions, request, response, body)) return;
                   const int32_t id = JsonInt(body, "id", 0);
                   // Trimmed once and then both checked and stored, so what passes the test is
                   // exactly what is saved; the units of measure keep the text as sent instead.
                   const std::string denumire = TrimControl(JsonStr(body, "denumire"));
                   const int32_t ord = JsonInt(body, "ord", 0);
                   if (denumire.empty()) return SendError(response, 400, 400, kDenumireRequired);
                   if (id <= 0) return SendSaved(response, list->Create(denumire, ord));
                   // As elsewhere, a missing "active" means true, so an update that leaves it out
                   // brings a logically deleted text back.
                   list->Update(id, denumire, JsonBool(body, "active", true), ord);
                   SendSaved(response, id);
               });
    routes.Add(base + "/delete",
               [list, &sessions](const THttpRequest& request, THttpResponse& response) {
                   int32_t id = 0;
                   if (!ReadDeleteID(sessions, request, response, id)) return;
                   list->Delete(id);
                   SendJsonDoc(response, 200, TJson{{"success", true}});
               });
}

// "plata" or "incasare" after trimming and lower-casing; empty when it is neither.
std::string CashMoveKind(const std::string& ATip) {
    std::string tip = TrimControl(ATip);
    // std::tolower is undefined for negative values, and a char above 127, as in UTF-8 text, may
    // be negative; hence the cast to unsigned char first.
    for (char& ch : tip) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return tip;
}

TJson CashMovePresetJson(const TCashMovePreset& p) {
    return kCashMovePresetMap.Json(p);
}

void HandleTexteDispozitii(const THttpRequest& request, THttpResponse& response,
                           TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    // Looked up with find so that a request without "tip" hands an empty text to the store, just
    // as an empty "tip" does; no kind is assumed here.
    const auto tip = request.Params.find("tip");
    SendItems(response,
              TSalesStore::GetAllCashMovePresets(
                  IncludeInactive(request),
                  CashMoveKind(tip == request.Params.end() ? std::string() : tip->second)),
              CashMovePresetJson);
}

void HandleTexteDispozitiiSave(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    TJson body;
    if (!ReadSignedInPost(sessions, request, response, body)) return;
    const int32_t id = JsonInt(body, "id", 0);
    const std::string denumire = TrimControl(JsonStr(body, "denumire"));
    // On a save a missing "tip" means "plata", unlike in the list above. An empty one that is sent
    // does not match either kind and is refused below.
    const std::string tip = CashMoveKind(JsonStr(body, "tip", "plata"));
    const int32_t ord = JsonInt(body, "ord", 0);
    if (denumire.empty()) return SendError(response, 400, 400, kDenumireRequired);
    // CashMoveKind gives back whatever text it was given, only trimmed and in lower case, so this
    // test is what keeps other words out of the table: "PLATA" passes as "plata", while "altele"
    // gets 400.
    if (tip != "plata" && tip != "incasare")
        return SendError(response, 400, 400, "\"tip\" trebuie sa fie \"plata\" sau \"incasare\".");
    if (id <= 0) return SendSaved(response, TSalesStore::CreateCashMovePreset(denumire, tip, ord));
    // The kind is written again on every update, so an edit of an "incasare" text that leaves
    // "tip" out turns it into "plata".
    TSalesStore::UpdateCashMovePreset(id, denumire, tip, JsonBool(body, "active", true), ord);
    SendSaved(response, id);
}

void HandleTexteDispozitiiDelete(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions) {
    int32_t id = 0;
    if (!ReadDeleteID(sessions, request, response, id)) return;
    TSalesStore::DeleteCashMovePreset(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

}  // namespace

// ADevices may be null; the read-back route is still registered and then answers 400. The pointer
// and the sessions are kept by the handlers, so both must live as long as the table.
void RegisterMasterListRoutes(TRouteTable& routes, TSaleSessions& sessions,
                              const TFiscalDeviceStore* ADevices) {
    routes.Add("/sale/nomenclatoare/tipuriprodus", WithSessions(sessions, HandleTipuriProdus));
    routes.Add("/sale/nomenclatoare/tipuriprodus/save",
               WithSessions(sessions, HandleTipuriProdusSave));
    routes.Add("/sale/nomenclatoare/tipuriprodus/delete",
               WithSessions(sessions, HandleTipuriProdusDelete));
    routes.Add("/sale/nomenclatoare/unitatimasura", WithSessions(sessions, HandleUnitatiMasura));
    routes.Add("/sale/nomenclatoare/unitatimasura/save",
               WithSessions(sessions, HandleUnitatiMasuraSave));
    routes.Add("/sale/nomenclatoare/unitatimasura/delete",
               WithSessions(sessions, HandleUnitatiMasuraDelete));
    routes.Add("/sale/nomenclatoare/tvarates", WithSessions(sessions, HandleTvaRates));
    routes.Add("/sale/nomenclatoare/tvarates/save", WithSessions(sessions, HandleTvaRatesSave));
    routes.Add("/sale/nomenclatoare/tvarates/delete", WithSessions(sessions, HandleTvaRatesDelete));
    // This handler needs the device store besides the sessions, which WithSessions does not pass,
    // so a lambda binds both.
    routes.Add("/sale/nomenclatoare/tvarates/readdevice",
               [ADevices, &sessions](const THttpRequest& request, THttpResponse& response) {
                   HandleTvaRatesReadDevice(ADevices, request, response, sessions);
               });
    routes.Add("/sale/nomenclatoare/paymentmodes", WithSessions(sessions, HandlePaymentModes));
    routes.Add("/sale/nomenclatoare/paymentmodes/save",
               WithSessions(sessions, HandlePaymentModesSave));
    routes.Add("/sale/nomenclatoare/paymentmodes/delete",
               WithSessions(sessions, HandlePaymentModesDelete));
    // One call adds three routes: the base path for reading, and the same path with "/save" and
    // "/delete".
    AddNamedTextList(
        routes, "/sale/nomenclatoare/preferinte",
        NamedTextList(TSalesStore::GetAllProductPreferences, TSalesStore::CreateProductPreference,
                      TSalesStore::UpdateProductPreference, TSalesStore::DeleteProductPreference),
        sessions);
    AddNamedTextList(
        routes, "/sale/nomenclatoare/mentiuni",
        NamedTextList(TSalesStore::GetAllOrderMentions, TSalesStore::CreateOrderMention,
                      TSalesStore::UpdateOrderMention, TSalesStore::DeleteOrderMention),
        sessions);
    // These texts carry a kind besides the name, which the four signatures of NamedTextList have
    // no room for, so they have handlers of their own.
    routes.Add("/sale/nomenclatoare/textedispozitii",
               WithSessions(sessions, HandleTexteDispozitii));
    routes.Add("/sale/nomenclatoare/textedispozitii/save",
               WithSessions(sessions, HandleTexteDispozitiiSave));
    routes.Add("/sale/nomenclatoare/textedispozitii/delete",
               WithSessions(sessions, HandleTexteDispozitiiDelete));
}

}  // namespace kv
