// Delivery orders: creation, the client, the pre-bill mark, the announced
// payment mode, cancellation, opening, settlement, the order lines and the
// sending of lines to the kitchen.
//
// Who sees what: the super-user, a high-ranking role and a session with the
// right "acces_comenzi_alti_utilizatori" of scope "delivery" see every order;
// any other session sees only the orders it created (user names compared
// without case). An order a session may not see is answered exactly like a
// missing one, so the routes tell nothing about orders of others.
#include <stdexcept>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "kitchen/KitchenDispatch.h"
#include "kitchen/delivery/DeliveryRoutes.h"
#include "platform/Text.h"
#include "stores/sales/SaleAmountCheck.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

// The first text serves both FindOrder and the finalize route, which tests the id itself before it
// loads anything. kClientNotFound serves both client resolvers, so a delivery and a pickup order
// refuse an unknown client in the same words.
const char* const kIdInvalid = "\"id\" invalid.";
const char* const kOrderNotFound = "Comanda nu a fost gasita.";
const char* const kClientNotFound = "Clientul selectat nu a fost gasit.";
const char* const kAddressNotFound = "Adresa de livrare selectata nu a fost gasita.";

// Any one of the three tests is enough, and they run from left to right, so the rights of the
// session are looked at last. The result depends on the session alone, not on an order, so one
// call can serve a whole list.
bool CanSeeAllOrders(const TSaleSession& s) {
    return s.IsSuperUser || TSalesAuthManager::IsHighRankRole(s.Role) ||
           TSalesAuthManager::SessionHasRight(s.IsSuperUser, s.Role, s.Rights, "delivery",
                                              "acces_comenzi_alti_utilizatori");
}

// ACanSeeAll is passed in, not worked out here, so that the list route can compute it once and
// reuse it for each order. When it is false, creator "Ana" and session user "ANA" still match.
bool MaySee(const TSaleSession& s, bool ACanSeeAll, const TDeliveryOrder& AOrder) {
    return ACanSeeAll || SameIgnoringCase(AOrder.CreatedBy, s.Username);
}

// The status is lower-cased first, so "Finalizata" and "finalizata" both count as closed. Any
// other text, an empty one included, counts as open; a new final status has to be added here, or
// the routes that ask this function will go on changing such orders.
bool IsClosed(const TDeliveryOrder& AOrder) {
    const std::string status = LowerAscii(AOrder.Status);
    return status == "finalizata" || status == "anulata";
}

// The order an "id" names, when it exists and the session may see it;
// otherwise the 400 or 404 reply has been sent.
bool FindOrder(int AID, const TSaleSession& ASession, THttpResponse& response,
               TDeliveryOrder& AOrder) {
    // Callers pass 0 when the request has no "id", so a missing id ends here with 400 and no
    // lookup is made.
    if (AID <= 0) {
        SendDeliveryError(response, 400, kIdInvalid);
        return false;
    }
    // AOrder is overwritten before the visibility test. After a false return it may therefore hold
    // an order that the session must not see, and the caller has to return without using it.
    AOrder = TSalesStore::GetDeliveryOrderByID(AID);
    // Found is tested first, so the rights are worked out and the creator compared only for an
    // order that exists.
    if (!AOrder.Found || !MaySee(ASession, CanSeeAllOrders(ASession), AOrder)) {
        SendDeliveryError(response, 404, kOrderNotFound);
        return false;
    }
    return true;
}

// The prologue of a POST route that names one order by "id": the session,
// the method, the body, then the order's id tests.
bool RequireOrderPost(const THttpRequest& request, THttpResponse& response, TSaleSession& ASession,
                      TJson& ABody, TDeliveryOrder& AOrder, TSaleSessions& sessions) {
    // The && keeps the order of the tests: the id is read from ABody only after
    // RequireDeliveryPost has succeeded and filled it. On false a reply has already been sent, so
    // the handler returns at once and must not send a second one.
    return RequireDeliveryPost(sessions, request, response, ASession, ABody) &&
           FindOrder(JsonInt(ABody, "id", 0), ASession, response, AOrder);
}

// Null means that no pre-bill total is recorded, which the client can tell apart from a recorded
// total of 0.
TJson PrenotaTotal(const TDeliveryOrder& o) {
    return o.HasPrenotaTotal ? TJson(o.PrenotaTotal) : TJson(nullptr);
}

// The members that the list and the opening share, in their reply order:
// the head up to the invoicing name (the opening puts the full address among
// them), the tail from the external processor to the creation time.
void AddOrderHead(TJson& j, const TDeliveryOrder& o, bool AWithFullAddress,
                  const std::string& AFullAddress) {
    // The calls write their members one after another, so moving a line changes the order of the
    // reply. The full address goes between the two maps, and AFullAddress is ignored when
    // AWithFullAddress is false.
    kDeliveryOrderClientMap.WriteJson(j, o);
    if (AWithFullAddress) j["clientAddressFull"] = AFullAddress;
    kDeliveryOrderInvoicingMap.WriteJson(j, o);
}

// "prenotaTotal" is written by hand between the two maps because its value depends on two fields
// of the order, the flag and the amount.
void AddOrderTail(TJson& j, const TDeliveryOrder& o) {
    kDeliveryOrderStateMap.WriteJson(j, o);
    j["prenotaTotal"] = PrenotaTotal(o);
    kDeliveryOrderTailMap.WriteJson(j, o);
}

// The elements of "lines": each must be an object. One that is not is an
// error of the caller's program, which the dispatcher answers with its
// internal-error reply before anything is written or sent.
std::vector<const TJson*> LineObjects(const TJson& ABody) {
    // The pointers lead into ABody, so the body must outlive the result and stay unchanged while
    // it is used. A missing "lines", or one that is not an array, gives an empty result and no
    // error.
    std::vector<const TJson*> out;
    const TJson* lines = JsonMember(ABody, "lines");
    if (lines == nullptr || !lines->is_array()) return out;
    // The index in the error text counts from 0: in [{}, 5] the bad element is reported as
    // "elementul 1". The amount refusals of the save route count from 1 instead.
    for (size_t i = 0; i < lines->size(); ++i) {
        const TJson& e = (*lines)[i];
        if (!e.is_object())
            throw std::runtime_error("elementul " + std::to_string(i) +
                                     " din \"lines\" nu este un obiect JSON");
        out.push_back(&e);
    }
    return out;
}

// The store narrows the orders by the "filter" parameter, and visibility is applied here
// afterwards. A session with limited sight gets a shorter list and no error, while
// "canSeeAllOrders" tells the client which of the two views it received.
void HandleDeliveryOrdersList(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const bool all = CanSeeAllOrders(session);
    TJson items = TJson::array();
    for (const TDeliveryOrder& o :
         TSalesStore::GetDeliveryOrdersByFilter(request.Param("filter"))) {
        // An order of another user is left out silently, so nothing in "items" hints that it
        // exists.
        if (!MaySee(session, all, o)) continue;
        TJson item = TJson::object();
        AddOrderHead(item, o, false, "");
        AddOrderTail(item, o);
        // These four members come after the shared ones and belong to the list alone; the opening
        // route sends the order lines and the update time instead.
        item["receiptFiscalStatus"] = o.ReceiptFiscalStatus;
        item["receiptEmiteBonFiscal"] = o.ReceiptEmiteBonFiscal;
        item["receiptTotal"] = o.ReceiptTotal;
        item["linesTotal"] = o.LinesTotal;
        items.push_back(std::move(item));
    }
    TJson reply = TJson::object();
    reply["success"] = true;
    reply["canSeeAllOrders"] = all;
    reply["items"] = std::move(items);
    SendJsonDoc(response, 200, reply);
}

// The client and delivery address of a "client" order: the client's name and
// phone, the address's street address and, when it has one, its phone.
// False after a 400 reply.
bool ResolveDeliveryClient(int AClientID, int AAddressID, THttpResponse& response,
                           TDeliveryOrder& AOrder) {
    // The tests run client first, then address, and AOrder is filled along the way. A refused
    // address therefore leaves the client's fields already set, so the caller must drop the record
    // when this returns false.
    if (AClientID <= 0) {
        SendDeliveryError(response, 400, "Selectati un client.");
        return false;
    }
    const TSalesClient client = TSalesStore::TryGetClientByID(AClientID);
    if (!client.Found) {
        SendDeliveryError(response, 400, kClientNotFound);
        return false;
    }
    AOrder.ClientID = AClientID;
    AOrder.ClientName = client.Name;
    AOrder.ClientPhone = client.Phone;
    if (AAddressID <= 0) {
        SendDeliveryError(response, 400, "Selectati adresa de livrare.");
        return false;
    }
    const TSalesClientAddress address = TSalesStore::TryGetClientAddressByID(AAddressID);
    // The address must belong to the chosen client. If client 7 is sent with address 12, which
    // belongs to client 9, the reply is the same as for an address that does not exist.
    if (!address.Found || address.ClientID != AClientID) {
        SendDeliveryError(response, 400, kAddressNotFound);
        return false;
    }
    AOrder.ClientAddressID = AAddressID;
    AOrder.ClientAddressText = address.Address;
    // The address's phone wins over the client's, but only if something is left after trimming.
    // With client phone "111", an address phone of "222" gives "222", while one of two spaces
    // keeps "111".
    if (const std::string phone = Trim(address.Phone); !phone.empty()) AOrder.ClientPhone = phone;
    return true;
}

// A pickup order's optional client: a positive id must name a client, whose
// name and phone then replace the given ones. False after a 400 reply.
bool ResolvePickupClient(int AClientID, THttpResponse& response, TDeliveryOrder& AOrder) {
    // Without a client id the name and phone typed by the user stay as they are in AOrder, and the
    // order is accepted.
    if (AClientID <= 0) return true;
    const TSalesClient client = TSalesStore::TryGetClientByID(AClientID);
    if (!client.Found) {
        SendDeliveryError(response, 400, kClientNotFound);
        return false;
    }
    AOrder.ClientName = client.Name;
    AOrder.ClientPhone = client.Phone;
    return true;
}

// Creation collects the fields from the body, completes and tests them according to the order
// type, and writes once at the end. Each refusal returns before CreateDeliveryOrder, so a refused
// request leaves no order behind.
void HandleDeliveryOrdersCreate(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    if (!RequireDeliveryPost(sessions, request, response, session, body)) return;
    TDeliveryOrder order;
    // The type is compared exactly as sent, without trimming or case folding: "Pickup" is refused
    // by the last branch.
    order.OrderType = JsonStr(body, "orderType");
    order.ClientID = JsonInt(body, "clientId", 0);
    order.ClientAddressID = JsonInt(body, "clientAddressId", 0);
    order.ClientInvoicingLinkID = JsonInt(body, "clientInvoicingLinkId", 0);
    order.ExternalProcessorID = JsonInt(body, "externalProcessorId", 0);
    order.IntendedPaymentModeId = JsonInt(body, "intendedPaymentModeId", 0);
    order.ExternalOrderCode = Trim(JsonStr(body, "externalOrderCode"));
    order.ClientName = Trim(JsonStr(body, "clientName"));
    order.ClientPhone = Trim(JsonStr(body, "clientPhone"));

    if (order.OrderType == "client") {
        // The two ids are passed by value, so the resolver can safely overwrite the same record
        // they were read from. It also replaces the name and phone taken from the body with those
        // of the client.
        if (!ResolveDeliveryClient(order.ClientID, order.ClientAddressID, response, order)) return;
        // An invoicing client that is not found does not stop the order: the link is reset to 0
        // and the order is created without an invoicing name. Other order types do not go through
        // this lookup.
        if (order.ClientInvoicingLinkID > 0) {
            const TSalesClient link = TSalesStore::TryGetClientByID(order.ClientInvoicingLinkID);
            if (link.Found)
                order.ClientInvoicingName = link.Name;
            else
                order.ClientInvoicingLinkID = 0;
        }
    } else if (order.OrderType == "external") {
        if (order.ExternalProcessorID <= 0)
            return SendDeliveryError(response, 400,
                                     "Selectati procesatorul de comenzi (livratorul).");
        // A processor that exists but is no longer active is refused with the same text as a
        // missing one.
        const TDeliveryProcessor processor =
            TSalesStore::TryGetDeliveryProcessorByID(order.ExternalProcessorID);
        if (!processor.Found || !processor.Active)
            return SendDeliveryError(
                response, 400,
                "Procesatorul de comenzi selectat nu a fost gasit sau nu mai e activ.");
        // Name and colour are copied into the order next to the processor's id, so they travel
        // with it to CreateDeliveryOrder.
        order.ExternalProcessorName = processor.Denumire;
        order.ExternalProcessorColor = processor.Culoare;
        // The code was trimmed when it was read from the body, so one made of spaces is refused
        // here too.
        if (order.ExternalOrderCode.empty())
            return SendDeliveryError(response, 400,
                                     "Introduceti codul de comanda al livratorului.");
    } else if (order.OrderType == "pickup") {
        if (!ResolvePickupClient(order.ClientID, response, order)) return;
    } else {
        return SendDeliveryError(
            response, 400, "\"orderType\" trebuie sa fie \"pickup\", \"client\" sau \"external\".");
    }
    // An unknown payment mode is dropped to 0 and the order is still created. The route that
    // changes the mode later is stricter and answers 400 for the same id.
    if (order.IntendedPaymentModeId > 0 &&
        !TSalesStore::TryGetPaymentModeByID(order.IntendedPaymentModeId).Found)
        order.IntendedPaymentModeId = 0;
    // The creator comes from the session and not from the body. MaySee compares this name later,
    // so taking it from the client would let a caller choose who sees the order.
    order.CreatedBy = session.Username;
    const int32_t id = TSalesStore::CreateDeliveryOrder(order);
    TJson reply = TJson::object();
    reply["success"] = true;
    reply["id"] = id;
    SendJsonDoc(response, 200, reply);
}

// The order type that decides the tests is the stored one; the body cannot change it. An order
// from an external processor is refused, since it has no client to replace.
void HandleDeliveryOrdersUpdateClient(const THttpRequest& request, THttpResponse& response,
                                      TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    TDeliveryOrder order;
    if (!RequireOrderPost(request, response, session, body, order, sessions)) return;
    if (IsClosed(order))
        return SendDeliveryError(
            response, 400,
            "Comanda este deja \"" + order.Status + "\" - clientul nu mai poate fi schimbat.");
    const int clientId = JsonInt(body, "clientId", 0);
    // The new values go into a fresh record and not into the loaded order. Fields that a branch
    // does not fill, such as the address of a pickup order, thus carry the record's defaults into
    // the store instead of the old client's data.
    TDeliveryOrder changed;
    changed.ClientID = clientId;
    changed.ClientName = Trim(JsonStr(body, "clientName"));
    changed.ClientPhone = Trim(JsonStr(body, "clientPhone"));
    if (order.OrderType == "client") {
        if (!ResolveDeliveryClient(clientId, JsonInt(body, "clientAddressId", 0), response,
                                   changed))
            return;
    } else if (order.OrderType == "pickup") {
        if (!ResolvePickupClient(clientId, response, changed)) return;
    } else {
        return SendDeliveryError(response, 400,
                                 "Comenzile de la livrator extern nu au un client asociat.");
    }
    // The write comes after both resolvers can no longer refuse, so a 400 reply means that the old
    // client data still stands.
    TSalesStore::UpdateDeliveryOrderClient(order.ID, changed.ClientID, changed.ClientName,
                                           changed.ClientPhone, changed.ClientAddressID,
                                           changed.ClientAddressText);
    TJson reply = TJson::object();
    reply["success"] = true;
    // The reply carries the values that were stored, which can differ from those sent: a found
    // client's name and phone replace the typed ones.
    reply["clientId"] = changed.ClientID;
    reply["clientName"] = changed.ClientName;
    reply["clientPhone"] = changed.ClientPhone;
    reply["clientAddressId"] = changed.ClientAddressID;
    reply["clientAddressText"] = changed.ClientAddressText;
    SendJsonDoc(response, 200, reply);
}

void HandleDeliveryOrdersPrenotaEmisa(const THttpRequest& request, THttpResponse& response,
                                      TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    TDeliveryOrder order;
    if (!RequireOrderPost(request, response, session, body, order, sessions)) return;
    // A missing "total" is read as 0 and goes through the same amount check as a given one. An
    // empty refusal text means that the amount was accepted.
    const double total = JsonNum(body, "total", 0);
    const std::string refusal = TSaleAmountCheck().Amount("total", total).Refusal();
    if (!refusal.empty()) return SendDeliveryError(response, 400, refusal);
    TSalesStore::MarkDeliveryOrderPrenotaEmisa(order.ID, total);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

void HandleDeliveryOrdersSetPaymentMode(const THttpRequest& request, THttpResponse& response,
                                        TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    TDeliveryOrder order;
    if (!RequireOrderPost(request, response, session, body, order, sessions)) return;
    if (IsClosed(order))
        return SendDeliveryError(response, 400,
                                 "Comanda este deja \"" + order.Status +
                                     "\" - modul de plata anuntat nu mai poate fi schimbat.");
    const int mode = JsonInt(body, "intendedPaymentModeId", 0);
    // Only a positive mode is looked up. With 0 the test is skipped and 0 is stored, which is also
    // the value that creation uses when there is no valid mode.
    if (mode > 0 && !TSalesStore::TryGetPaymentModeByID(mode).Found)
        return SendDeliveryError(response, 400, "Modul de plata selectat nu a fost gasit.");
    TSalesStore::SetDeliveryOrderIntendedPaymentMode(order.ID, mode);
    TJson reply = TJson::object();
    reply["success"] = true;
    reply["intendedPaymentModeId"] = mode;
    SendJsonDoc(response, 200, reply);
}

void HandleDeliveryOrdersCancel(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    TDeliveryOrder order;
    if (!RequireOrderPost(request, response, session, body, order, sessions)) return;
    // An order that is already cancelled is refused as well, so a repeated cancel gets 400 and not
    // a second success.
    if (IsClosed(order))
        return SendDeliveryError(
            response, 400, "Comanda este deja " + order.Status + " - nu mai poate fi anulata.");
    TSalesStore::CancelDeliveryOrder(order.ID);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// Starting from an array makes an order without lines give [] and not null.
TJson LinesJson(const std::vector<TDeliveryOrderLine>& ALines) {
    TJson out = TJson::array();
    for (const TDeliveryOrderLine& l : ALines) out.push_back(kDeliveryLineMap.Json(l));
    return out;
}

// Opening an order also changes it: it may receive its number and leave the "receptionata" state.
// Both changes run after FindOrder, so a session that may not see the order cannot trigger them.
void HandleDeliveryOrdersGet(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    TDeliveryOrder order;
    if (!FindOrder(ParamInt(request, "id", 0), session, response, order)) return;
    // Both changes are conditional in the store: of two sessions opening a
    // new order at once, both see the one number it got.
    if (order.OrderNr == 0) TSalesStore::EnsureDeliveryOrderNr(order.ID);
    // The comparison ignores case, and only this one status is moved on; opening an order in a
    // later state leaves its status alone.
    if (LowerAscii(order.Status) == "receptionata")
        TSalesStore::MarkDeliveryOrderPreluata(order.ID);
    // The order is read again because the copy in hand predates the two changes. Without this the
    // first opening would answer with number 0 and the old status.
    order = TSalesStore::GetDeliveryOrderByID(order.ID);
    const std::vector<TDeliveryOrderLine> lines = TSalesStore::GetDeliveryOrderLines(order.ID);

    std::string fullAddress;
    // The full text combines the address text kept on the order with the county and locality ids
    // of the current address record. If that record is gone, "clientAddressFull" is sent empty and
    // the opening still succeeds.
    if (order.ClientAddressID > 0) {
        const TSalesClientAddress a = TSalesStore::TryGetClientAddressByID(order.ClientAddressID);
        if (a.Found)
            fullAddress = TSalesStore::FormatFullAddressText(order.ClientAddressText, a.JudetID,
                                                             a.LocalitateID);
    }
    std::string cui;
    bool vatPayer = false;
    // The tax code and the VAT flag are read from the invoicing client at each opening. Without a
    // link, or when the client is not found, they stay "" and false; the flag is true only for the
    // exact text "da".
    if (order.ClientInvoicingLinkID > 0) {
        const TSalesClient c = TSalesStore::TryGetClientByID(order.ClientInvoicingLinkID);
        if (c.Found) {
            cui = c.Cui;
            vatPayer = c.PlatitorTva == "da";
        }
    }

    TJson reply = TJson::object();
    reply["success"] = true;
    AddOrderHead(reply, order, true, fullAddress);
    reply["clientInvoicingCui"] = cui;
    reply["clientInvoicingIsVatPayer"] = vatPayer;
    AddOrderTail(reply, order);
    reply["updatedAt"] = order.UpdatedAt;
    reply["lines"] = LinesJson(lines);
    SendJsonDoc(response, 200, reply);
}

// The prologue is written out here, not taken from RequireOrderPost, because both ids are tested
// before the order is looked up. A request with id 5 and receipt 0 gets 400 about the receipt even
// if order 5 does not exist.
void HandleDeliveryOrdersFinalize(const THttpRequest& request, THttpResponse& response,
                                  TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    if (!RequireDeliveryPost(sessions, request, response, session, body)) return;
    const int id = JsonInt(body, "id", 0);
    const int receiptId = JsonInt(body, "salesReceiptId", 0);
    if (id <= 0) return SendDeliveryError(response, 400, kIdInvalid);
    if (receiptId <= 0) return SendDeliveryError(response, 400, "\"salesReceiptId\" invalid.");
    TDeliveryOrder order;
    if (!FindOrder(id, session, response, order)) return;
    // A finalized order cannot be tied to a second receipt through this route, and a cancelled one
    // cannot be finalized.
    if (IsClosed(order))
        return SendDeliveryError(
            response, 400,
            "Comanda este deja " + order.Status + " - nu poate fi finalizata din nou.");
    TSalesStore::FinalizeDeliveryOrder(order.ID, receiptId);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// Saving works in two passes: the loop converts and checks all the elements, and the store is
// called once afterwards. One refused amount in any line therefore keeps the whole list from being
// saved.
void HandleDeliveryOrdersLinesSave(const THttpRequest& request, THttpResponse& response,
                                   TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    TDeliveryOrder order;
    if (!RequireOrderPost(request, response, session, body, order, sessions)) return;
    std::vector<TDeliveryOrderLineInput> lines;
    // One check object lives across the whole loop and gathers the tests of all the lines, so a
    // single question at the end covers them.
    TSaleAmountCheck amounts;
    for (const TJson* e : LineObjects(body)) {
        TDeliveryOrderLineInput l;
        l.ProductID = JsonInt(*e, "productId", 0);
        l.ProductName = JsonStr(*e, "productName");
        l.Quantity = JsonNum(*e, "quantity", 0);
        l.UnitMeasure = JsonStr(*e, "unitMeasure");
        l.UnitPrice = JsonNum(*e, "unitPrice", 0);
        l.VatClass = JsonStr(*e, "vatClass");
        l.TierDiscountValue = JsonNum(*e, "tierDiscountValue", 0);
        l.PrefIds = JsonStr(*e, "prefIds");
        l.ServingOrder = JsonInt(*e, "servingOrder", 0);
        // The line is not in the vector yet, so size() + 1 is its number counted from 1: the first
        // element is checked as "Linia 1".
        amounts.Item("Linia " + std::to_string(lines.size() + 1))
            .Quantity("quantity", l.Quantity)
            .Amount("unitPrice", l.UnitPrice)
            .Amount("tierDiscountValue", l.TierDiscountValue);
        // The move has to stay last, as the checks above still read the fields of l.
        lines.push_back(std::move(l));
    }
    if (!amounts.Refusal().empty()) return SendDeliveryError(response, 400, amounts.Refusal());
    // An absent or empty "lines" passes the checks and hands the store an empty list.
    TSalesStore::SaveDeliveryOrderLines(order.ID, lines);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// One kitchen line for a sale section that leads to a kitchen-display code.
void AddSectionLine(int32_t ASectionID, const TJson& ALine, std::vector<TOssKdsNewLine>& AOut) {
    // A product has two section fields and this is called for each, so a section that is not set
    // must add nothing and raise no error.
    if (ASectionID <= 0) return;
    const TSalesSection section = TSalesStore::TryGetSectionByID(ASectionID);
    // A section without a kitchen-display code is skipped. Trimming serves this test alone; the
    // line below takes the code as it is stored.
    if (!section.Found || Trim(section.IdOssKdsCode).empty()) return;
    TOssKdsNewLine line;
    line.SectionCode = section.IdOssKdsCode;
    line.ProductName = JsonStr(ALine, "productName");
    line.Quantity = JsonNum(ALine, "quantity", 0);
    line.Notes = JsonStr(ALine, "note");
    line.ServingOrder = JsonInt(ALine, "servingOrder", 0);
    AOut.push_back(std::move(line));
}

// Each element is turned into kitchen lines through the sections of its product, and all of them
// go out in one order. A product whose two sections both have a code gives two lines, so two such
// elements give four.
void HandleDeliveryOrdersLinesMarcaj(const THttpRequest& request, THttpResponse& response,
                                     const TKitchenDispatcherFn& AKitchen,
                                     TSaleSessions& sessions) {
    TSaleSession session;
    TJson body;
    TDeliveryOrder order;
    if (!RequireOrderPost(request, response, session, body, order, sessions)) return;
    std::vector<TOssKdsNewLine> kitchenLines;
    for (const TJson* e : LineObjects(body)) {
        const TSalesProduct product = TSalesStore::TryGetProductByID(JsonInt(*e, "productId", 0));
        // An element with an unknown product is passed over, and the others are still sent.
        if (!product.Found) continue;
        AddSectionLine(product.SectionID, *e, kitchenLines);
        AddSectionLine(product.Section2ID, *e, kitchenLines);
    }
    TJson reply = TJson::object();
    reply["success"] = true;
    // With nothing for the kitchen the reply is a success with empty results. This comes before
    // the dispatcher is asked for, so such a request succeeds even when no dispatcher is running.
    if (kitchenLines.empty()) {
        reply["printResults"] = TJson::array();
        return SendJsonDoc(response, 200, reply);
    }
    TKitchenTicketMeta meta;
    meta.PosNr = JsonStr(body, "posNr");
    meta.StoreNr = JsonStr(body, "storeNr");
    meta.IdCasaMarcat = JsonStr(body, "idCasaMarcat");
    // The user name is taken from the session, unlike the three fields above, which the client
    // sends.
    meta.Username = session.Username;
    meta.SaleModule = "delivery";
    // The function itself may be empty, and it may also return null; both cases end in the
    // exception on the next line. Asking at each request means that a dispatcher started after the
    // routes were registered is found.
    TKitchenDispatcher* kitchen = AKitchen ? AKitchen() : nullptr;
    if (kitchen == nullptr) throw std::runtime_error("dispecerul de bucatarie nu este pornit");
    std::string kitchenOrderId;
    // The call also fills kitchenOrderId, which stays local: the client receives the print results
    // alone.
    reply["printResults"] = kitchen->SendKdsSectionOrder(std::to_string(order.OrderNr),
                                                         kitchenLines, kitchenOrderId, meta);
    SendJsonDoc(response, 200, reply);
}

}  // namespace

// Most handlers share one signature, and WithSessions binds the session store to them. The table
// keeps references to that store, so it must outlive the routes.
void RegisterDeliveryOrderRoutes(TRouteTable& ARoutes, TKitchenDispatcherFn AKitchen,
                                 TSaleSessions& sessions) {
    ARoutes.Add("/sale/delivery/orders/list", WithSessions(sessions, HandleDeliveryOrdersList));
    // Creation and the saving of lines are registered with kDocumentBodyLimit; the other routes
    // pass no limit of their own.
    ARoutes.Add("/sale/delivery/orders/create", WithSessions(sessions, HandleDeliveryOrdersCreate),
                kDocumentBodyLimit);
    ARoutes.Add("/sale/delivery/orders/updateclient",
                WithSessions(sessions, HandleDeliveryOrdersUpdateClient));
    ARoutes.Add("/sale/delivery/orders/prenota-emisa",
                WithSessions(sessions, HandleDeliveryOrdersPrenotaEmisa));
    ARoutes.Add("/sale/delivery/orders/set-payment-mode",
                WithSessions(sessions, HandleDeliveryOrdersSetPaymentMode));
    ARoutes.Add("/sale/delivery/orders/cancel", WithSessions(sessions, HandleDeliveryOrdersCancel));
    ARoutes.Add("/sale/delivery/orders/get", WithSessions(sessions, HandleDeliveryOrdersGet));
    ARoutes.Add("/sale/delivery/orders/finalize",
                WithSessions(sessions, HandleDeliveryOrdersFinalize));
    ARoutes.Add("/sale/delivery/orders/lines/save",
                WithSessions(sessions, HandleDeliveryOrdersLinesSave), kDocumentBodyLimit);
    // This handler needs the dispatcher function as well, so it gets its own lambda. The function
    // is moved into the lambda, which leaves AKitchen unfit for use by any route added after this
    // one, while the session store is captured by reference.
    ARoutes.Add("/sale/delivery/orders/lines/marcaj",
                [kitchen = std::move(AKitchen), &sessions](const THttpRequest& request,
                                                           THttpResponse& response) {
                    HandleDeliveryOrdersLinesMarcaj(request, response, kitchen, sessions);
                });
}

}  // namespace kv
