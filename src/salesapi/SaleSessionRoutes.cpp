/*
 * Logs users in and out, tells a client who is logged in and reports the computer's local address.
 * Login has TSaleSessions open a session and returns its token; the session route later finds that
 * session from the request, and logout ends it by the token in the body. The address route
 * involves no session at all.
 */
#include "salesapi/SaleSessionRoutes.h"

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/LocalAddresses.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {
namespace {

// Built from array() so that a user without modules or rights gets [] and not null.
TJson StringArray(const std::vector<std::string>& items) {
    TJson arr = TJson::array();
    for (const auto& s : items) arr.push_back(s);
    return arr;
}

// The session's permissions, the tail of the login and session replies.
void AddPermissions(TJson& reply, const TSaleSession& s) {
    reply["isSuperUser"] = s.IsSuperUser;
    reply["canCloseDay"] = s.CanCloseDay;
    reply["canCloseAllTills"] = s.CanCloseAllTills;
    reply["modules"] = StringArray(s.Modules);
    reply["rights"] = StringArray(s.Rights);
}

void HandleSaleLogin(const THttpRequest& request, THttpResponse& response,
                     TSaleSessions& sessions) {
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    TSaleSession s;
    // One text answers every failed login, whatever the reason.
    if (!sessions.Login(JsonStrOnly(body, "username"), JsonStrOnly(body, "password"), s))
        return SendFailure(response, 401, "Parola incorecta.");
    TJson reply;
    reply["success"] = true;
    reply["token"] = s.Token;
    reply["role"] = s.Role;
    reply["username"] = s.Username;
    AddPermissions(reply, s);
    SendJsonDoc(response, 200, reply);
}

void HandleSaleLogout(const THttpRequest& request, THttpResponse& response,
                      TSaleSessions& sessions) {
    if (!RequirePost(request, response)) return;
    // The token is taken from the body, and without one there is nothing to end; the reply is a
    // success either way, so a repeated logout does no harm to the client.
    const std::string token = JsonStrOnly(ParseJsonObjectOrEmpty(request.Body), "token");
    if (!token.empty()) sessions.Logout(token);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// The first IPv4 address of an interface that is up and not the loopback.
bool LocalAddress(std::string& ip, std::string& host) {
    // ip and host are set together or not at all: without a host name even a usable address is not
    // reported.
    const std::string name = LocalHostName();
    if (name.empty()) return false;
    for (const TLocalAddress& a : LocalIpv4Addresses()) {
        if (!a.Up || a.Loopback) continue;
        ip = a.Address;
        host = name;
        return true;
    }
    return false;
}

void HandleSaleLocalInfo(const THttpRequest& request, THttpResponse& response) {
    if (!RequireGet(request, response)) return;
    std::string ip, host;
    // Finding no address is not an error: the reply is still a success, with both texts empty.
    if (!LocalAddress(ip, host)) ip.clear(), host.clear();
    TJson reply;
    reply["success"] = true;
    reply["ip"] = ip;
    reply["hostname"] = host;
    SendJsonDoc(response, 200, reply);
}

void HandleSaleSession(const THttpRequest& request, THttpResponse& response,
                       TSaleSessions& sessions) {
    if (!RequireGet(request, response)) return;
    TSaleSession s;
    // The 401 carries no message, only "success" false.
    if (!CurrentSaleSession(sessions, request, s))
        return SendJsonDoc(response, 401, TJson{{"success", false}});
    TJson reply;
    reply["success"] = true;
    reply["username"] = s.Username;
    reply["role"] = s.Role;
    AddPermissions(reply, s);
    SendJsonDoc(response, 200, reply);
}

}  // namespace

void RegisterSaleSessionRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add("/sale/login", WithSessions(sessions, HandleSaleLogin));
    routes.Add("/sale/logout", WithSessions(sessions, HandleSaleLogout));
    routes.Add("/sale/session", WithSessions(sessions, HandleSaleSession));
    // Added without WithSessions, as the handler takes no session store.
    routes.Add("/sale/localinfo", HandleSaleLocalInfo);
}

}  // namespace kv
