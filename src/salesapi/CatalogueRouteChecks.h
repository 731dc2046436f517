// The checks and short replies the catalogue's routes share (categories,
// nomenclatures, NC/CPV codes, products and their sub-lists, image upload).
#pragma once

#include <cstdint>
#include <string>

#include "host/HttpTypes.h"
#include "host/JsonReply.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

// The session checks themselves are RequireSaleSession (stores/sessions/SaleGuards.h)
// and ReadSignedInPost (salesapi/SessionChecks.h).
// The products right (general / admin_produse; the super-user always has it),
// else 403 - also without a session.
bool RequireProductAdmin(TSaleSessions& ASessions, const THttpRequest& request,
                         THttpResponse& response);
// The products right, then POST, then a JSON object body, in this order.
bool RequireProductAdminPost(TSaleSessions& ASessions, const THttpRequest& request,
                             THttpResponse& response, TJson& body);

// The query parameter "includeInactive" counts only as exactly "1".
bool IncludeInactive(const THttpRequest& request);
// A query parameter's text; empty when absent.
std::string ParamText(const THttpRequest& request, const char* AName);

// The sale modules, compared exactly: "market", "restaurant", "delivery",
// "facturare", "hotel"; and the refusal of any other.
bool IsSaleModule(const std::string& AModule);
inline constexpr const char* kSaleModuleText =
    "\"module\" trebuie sa fie unul din: market, restaurant, delivery, facturare, hotel.";

// A count with its noun as Romanian writes it: "1 produs", "5 produse",
// "20 de produse", "101 produse".
std::string CountText(int64_t ACount, const char* ASingular, const char* APlural);

// {"id":..,"success":true} and {"success":true}, with 200.
void SendSaved(THttpResponse& response, std::int32_t id);
void SendSuccess(THttpResponse& response);

}  // namespace kv
