/*
 * Records money paid into or out of a till, lists these movements, shows one as JSON or PDF, and
 * builds the cash book of a till for a period. The handlers check the session, then the method,
 * then their input, and answer at the first failure. The JSON and PDF views of one movement share
 * LoadMovement and the supplier and client lookups. Creating a movement also writes a journal
 * entry, whose body first passes through CashMovementJournalBody so that personal data stays out
 * of it.
 */
#include "salesapi/CashMovementRoutes.h"

#include <exception>

#include "host/RouteHelpers.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "salesapi/DownloadStamp.h"
#include "salesapi/SalesApiJson.h"
#include "salesapi/SessionChecks.h"
#include "stores/sales/SaleAmountCheck.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

// Used when the request names no limit; a limit that is given goes to the store as it is.
constexpr int kDefaultListLimit = 200;

TJson ListItem(const TCashMovement& m) {
    return kCashMovementListMap.Json(m);
}

// An id of 0 or less means no supplier and gives an empty text. An id without a row gives the id
// itself, so 17 becomes "#17" and the reply or PDF still shows what the movement refers to.
std::string SupplierText(int32_t AID) {
    if (AID <= 0) return std::string();
    const TFurnizor f = TSalesStore::TryGetFurnizorByID(AID);
    return f.Found ? f.Denumire : "#" + std::to_string(AID);
}

// Follows the same rule as SupplierText, for the client.
std::string ClientText(int32_t AID) {
    if (AID <= 0) return std::string();
    const TSalesClient c = TSalesStore::TryGetClientByID(AID);
    return c.Found ? c.Name : "#" + std::to_string(AID);
}

// The movement named by "id"; false after answering 400 or 404.
bool LoadMovement(const THttpRequest& request, THttpResponse& response, TCashMovement& AOut) {
    // An absent id reads as 0 and so falls into the 400 below; 404 is kept for a positive id that
    // has no row.
    const int id = ParamInt(request, "id", 0);
    if (id <= 0) {
        SendError(response, 400, 400, "\"id\" este obligatoriu.");
        return false;
    }
    AOut = TSalesStore::GetCashMovement(id);
    if (!AOut.Found) {
        SendError(response, 404, 404, "Dispozitia nu a fost gasita.");
        return false;
    }
    return true;
}

}  // namespace

// Masks a copy, so the caller's parsed body stays whole. When nothing was masked the raw text is
// returned unchanged; otherwise the copy is written out anew, so spacing may differ from what was
// received.
std::string CashMovementJournalBody(const std::string& ARawBody, const TJson& ABody) {
    TJson copy = ABody;
    bool masked = false;
    // The recipient's personal data: the members of its encrypted columns.
    for (const auto& field : kCashMovementRecipientMap.Fields) {
        const char* key = field.JsonKey;
        const TJson* v = JsonMember(copy, key);
        if (!v) continue;
        // Any kind of value may carry the data (a telephone sent as a number).
        if (v->is_string() && Trim(v->get<std::string>()).empty()) continue;
        // The member is known to exist here, so this replaces its value and never adds a key the
        // request did not have.
        copy[key] = "***";
        masked = true;
    }
    return masked ? copy.dump() : ARawBody;
}

void HandleCashMovementsCreate(const THttpRequest& request, THttpResponse& response,
                               const TSalesApiServices& services, TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const std::string& username = session.Username;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // Trimmed and lowered before the comparison, so " Plata " is accepted, and the store receives
    // it as "plata".
    const std::string tip = LowerAscii(Trim(JsonStrOnly(body, "tip")));
    const std::string till = JsonStrOnly(body, "idCasaMarcat");
    const double suma = JsonNum(body, "suma", 0);
    if (tip != "plata" && tip != "incasare")
        return SendError(response, 400, 400, "\"tip\" trebuie sa fie \"plata\" sau \"incasare\".");
    if (Trim(till).empty()) return SendError(response, 400, 400, "\"idCasaMarcat\" lipseste.");
    // Written as a negated test so that a NaN is refused too, which "suma <= 0" would let through.
    // A missing amount reads as 0 and is refused here as well.
    if (!(suma > 0)) return SendError(response, 400, 400, "\"suma\" trebuie sa fie pozitiva.");
    const double fiscalBalance = JsonNum(body, "fiscalCashBalance", 0);
    // Both amounts go through one check, and a non-empty refusal text ends the request before
    // anything is stored.
    TSaleAmountCheck amounts;
    amounts.Amount("suma", suma).Amount("fiscalCashBalance", fiscalBalance);
    if (!amounts.Refusal().empty()) return SendError(response, 400, 400, amounts.Refusal());
    int32_t id = 0;
    try {
        // A supplier or client id left out is passed as 0, which SupplierText and ClientText later
        // read as none.
        id = TSalesStore::CreateCashMovement(
            tip, till, suma, JsonInt(body, "furnizorId", 0), JsonInt(body, "clientId", 0),
            JsonStrOnly(body, "explicatie"), JsonStrOnly(body, "destinatarNume"),
            JsonStrOnly(body, "destinatarActIdentitate"), JsonStrOnly(body, "destinatarTelefon"),
            JsonStrOnly(body, "destinatarEmail"), username, JsonBool(body, "fiscalSuccess", false),
            JsonStrOnly(body, "fiscalErrorMessage"), fiscalBalance,
            JsonBool(body, "exceptieRegistruCasa", false));
    } catch (const std::exception& e) {
        // Returning here skips both the success reply and the journal entry, so a movement that
        // failed to be stored leaves no "cashmove.create" entry.
        return SendError(
            response, 500, 500,
            std::string("Nu s-a putut inregistra dispozitia (date destinatar): ") + e.what());
    }
    TJson reply;
    reply["success"] = true;
    reply["id"] = id;
    // The clock at the time of the reply, not a value read back from the stored row.
    reply["createdAt"] = NowText();
    reply["username"] = username;
    SendJsonDoc(response, 200, reply);
    // Reached only after the movement was created, since the refusals above return first. The raw
    // body holds the recipient's data in clear, so it must go through the masking before it is
    // journalled.
    services.JournalOp("cashmove.create", username,
                       CashMovementJournalBody(ReadRequestBody(request), body));
}

void HandleCashMovementsList(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const int limit = ParamInt(request, "limit", kDefaultListLimit);
    SendItems(
        response,
        TSalesStore::ListCashMovements(request.Param("idCasaMarcat"), request.Param("dateFrom"),
                                       request.Param("dateTo"), limit),
        ListItem);
}

void HandleCashMovementsGet(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    TCashMovement m;
    if (!LoadMovement(request, response, m)) return;
    TJson o;
    o["success"] = true;
    // The movement is written in pieces so that the two names, which are looked up and are not
    // part of the record, can be added in between. A name is left out when the movement has no
    // such party.
    kCashMovementIdMap.WriteJson(o, m);
    kCashMovementPartyMap.WriteJson(o, m);
    if (m.FurnizorID > 0) o["furnizorDenumire"] = SupplierText(m.FurnizorID);
    if (m.ClientID > 0) o["clientDenumire"] = ClientText(m.ClientID);
    kCashMovementNoteMap.WriteJson(o, m);
    kCashMovementRecipientMap.WriteJson(o, m);
    kCashMovementTailMap.WriteJson(o, m);
    SendJsonDoc(response, 200, o);
}

void HandleCashMovementsReportPdf(const THttpRequest& request, THttpResponse& response,
                                  const TSalesApiServices& services, TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    TCashMovement m;
    if (!LoadMovement(request, response, m)) return;
    std::string pdf;
    try {
        // An empty function would throw when called anyway; testing it first gives a readable
        // reason. The catch below turns it into the same 500 as a failure while the document is
        // built.
        if (!services.BuildCashDispositionPdf)
            throw std::runtime_error("generatorul de PDF nu este disponibil.");
        pdf =
            services.BuildCashDispositionPdf(m, SupplierText(m.FurnizorID), ClientText(m.ClientID));
    } catch (const std::exception& e) {
        return SendError(response, 500, 500,
                         std::string("Eroare la generarea PDF-ului: ") + e.what());
    }
    // The response is filled only once the PDF exists, so a failure above never leaves PDF headers
    // on an error reply. Movement 12 of type "plata" is offered as "Dispozitie_plata_12_", then
    // the stamp and ".pdf".
    response.Status = 200;
    response.ContentType = "application/pdf";
    response.SetHeader("Content-Disposition", "attachment; filename=\"Dispozitie_" + m.Tip + "_" +
                                                  std::to_string(m.ID) + "_" + DownloadStamp() +
                                                  ".pdf\"");
    response.Body = std::move(pdf);
}

void HandleCashRegister(const THttpRequest& request, THttpResponse& response,
                        TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    const std::string till = request.Param("idCasaMarcat");
    const std::string dateFrom = request.Param("dateFrom");
    const std::string dateTo = request.Param("dateTo");
    double soldInitial = 0;
    // The book compares its end bound with the entry times as given, so a bare
    // date ends before that day; the cash per Z report below takes the whole
    // end day.
    const auto entries = TSalesStore::GetCashRegisterEntries(till, dateFrom, dateTo, soldInitial,
                                                             TSalesStore::TBookEndBound::AsGiven);
    double incasari = 0, plati = 0;
    // The conditional picks which total to add to. Whatever is not "incasare", in any letter case,
    // counts as a payment: entries of 50 "Incasare" and 20 "plata" give 50 and 20.
    for (const auto& e : entries) (LowerAscii(e.Tip) == "incasare" ? incasari : plati) += e.Suma;
    TJson o;
    o["success"] = true;
    o["items"] =
        ArrayOf(entries, [](const TCashRegisterEntry& e) { return kCashRegisterEntryMap.Json(e); });
    o["soldInitial"] = soldInitial;
    // The closing balance is the running balance of the last entry, so it depends on the order in
    // which the store returns them. A period without entries closes at its opening balance.
    o["soldFinal"] = entries.empty() ? soldInitial : entries.back().Sold;
    o["totalIncasari"] = incasari;
    o["totalPlati"] = plati;
    o["cashByZReport"] =
        ArrayOf(TSalesStore::GetCashSalesByZReport(till, dateFrom, dateTo),
                [](const TCashSalesByZReport& z) { return kCashSalesByZReportMap.Json(z); });
    SendJsonDoc(response, 200, o);
}

}  // namespace kv
