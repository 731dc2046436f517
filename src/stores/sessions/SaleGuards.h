// Checks that route handlers run before they act: a valid sale session, a
// right, the day-closing permissions, the cash-register id and the 24-hour
// closing rule. Each returns false when the request may not go on; the session,
// cash-register and 24-hour checks write their own refusal. The sessions are
// the service's (TSaleSessions), which a floor's routes are given when they
// are registered.
#pragma once

#include <string>

#include "host/HttpTypes.h"
#include "host/JsonReply.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {

inline constexpr const char* kSaleTokenHeader = "X-Sale-Token";

// A route handler that checks its caller's sale session, and the table row
// that runs it with the service's sessions (which outlive the table).
using TSessionHandler = void (*)(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions);
THttpHandler WithSessions(TSaleSessions& ASessions, TSessionHandler AHandler);

// The session of the request's token. Without a valid one the request goes no
// further: the 401 "Neautentificat." refusal is written and false returned.
bool RequireSaleSession(TSaleSessions& ASessions, const THttpRequest& request,
                        THttpResponse& response, TSaleSession& ASession);
bool RequireSaleSession(TSaleSessions& ASessions, const THttpRequest& request,
                        THttpResponse& response);
bool CheckSaleAuthRight(TSaleSessions& ASessions, const THttpRequest& request,
                        const std::string& AScope, const std::string& ARightKey,
                        std::string& AUsername, std::string& ARole);
bool CheckSaleAuthModule(TSaleSessions& ASessions, const THttpRequest& request,
                         const std::string& AModuleKey, std::string& ARole, std::string& AUsername);

// The session of the request's token, when valid.
bool CurrentSaleSession(TSaleSessions& ASessions, const THttpRequest& request,
                        TSaleSession& ASession);
// A valid session of the super-user or of a high-rank role.
bool HasAdminSaleSession(TSaleSessions& ASessions, const THttpRequest& request);

// The texts of the rights that routes check (403 replies).
std::string RightDeniedText(const std::string& AScope, const std::string& ARightKey);
// The shared 403 refusal with the right's text.
void SendRightDenied(THttpResponse& response, const std::string& AScope,
                     const std::string& ARightKey);

// "idCasaMarcat" must be set unless "deviceAdmin" is true; the flag counts
// only for a request that carries an administrator's sale session.
bool RequireCashRegisterId(TSaleSessions& ASessions, const THttpRequest& request,
                           const std::string& ABody, THttpResponse& response);
// The same for a body already read as JSON (an empty object when it was none).
bool RequireCashRegisterIdJson(TSaleSessions& ASessions, const THttpRequest& request,
                               const TJson& ABody, THttpResponse& response);
bool Is24hBlockActive(const std::string& AIdCasaMarcat, bool& ABlocked,
                      std::string& AFirstReceiptAt);
// Sends 423 and returns false while the cash register's oldest unclosed fiscal
// receipt is more than 24 hours old and the rule is switched on.
bool Check24hBlock(TSaleSessions& ASessions, const THttpRequest& request, const std::string& ABody,
                   THttpResponse& response);
bool Check24hBlockJson(TSaleSessions& ASessions, const THttpRequest& request, const TJson& ABody,
                       THttpResponse& response);
// The two halves of Check24hBlockJson, for a caller that must not fail on a
// busy database (the sale receipt tries again, then spools): true while the
// rule blocks the body's cash register, with the time of its oldest unclosed
// fiscal receipt; raises when the database cannot be read.
bool Is24hBlockedJson(TSaleSessions& ASessions, const THttpRequest& request, const TJson& ABody,
                      std::string& AFirstReceiptAt);
void Send24hBlocked(THttpResponse& response, const std::string& AFirstReceiptAt);

}  // namespace kv
