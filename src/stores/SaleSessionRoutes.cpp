/*
 * Opens, ends and describes a sale session, and tells the console the machine's address. Login
 * turns a name and password into a TSaleSession whose token the client must keep, since the
 * session route answers the same data without the token. Handlers test the method first and reach
 * the sessions through TSalesAuthManager or CurrentSaleSession, so registration needs no session
 * object.
 */
#include "stores/SaleSessionRoutes.h"

#include "host/JsonReply.h"
#include "platform/LocalAddresses.h"
#include "stores/SaleGuards.h"
#include "stores/SalesAuthManager.h"

namespace kv {
namespace {

// Starts from an explicit array so that an empty list is sent as [] and not as null.
TJson StringArray(const std::vector<std::string>& items) {
    TJson arr = TJson::array();
    for (const auto& s : items) arr.push_back(s);
    return arr;
}

void HandleSaleLogin(const THttpRequest& request, THttpResponse& response) {
    if (request.Method != "POST") return SendError(response, 405, 405, "Trebuie POST");
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // A member that is missing or not a string becomes an empty text, so Login decides about it
    // and the client gets the usual 401 answer rather than a separate error.
    auto text = [&](const char* name) {
        auto it = body.find(name);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    TSaleSession s;
    if (!TSalesAuthManager::Login(text("username"), text("password"), s)) {
        TJson err;
        err["success"] = false;
        err["errorMessage"] = "Parola incorecta.";
        return SendJsonDoc(response, 401, err);
    }
    TJson reply;
    reply["success"] = true;
    reply["token"] = s.Token;
    reply["role"] = s.Role;
    reply["username"] = s.Username;
    reply["isSuperUser"] = s.IsSuperUser;
    reply["canCloseDay"] = s.CanCloseDay;
    reply["canCloseAllTills"] = s.CanCloseAllTills;
    reply["modules"] = StringArray(s.Modules);
    reply["rights"] = StringArray(s.Rights);
    SendJsonDoc(response, 200, reply);
}

// Lenient by design of its replies: for a POST it answers success whether or not the body named a
// token.
void HandleSaleLogout(const THttpRequest& request, THttpResponse& response) {
    if (request.Method != "POST") return SendError(response, 405, 405, "Trebuie POST");
    // The last argument turns exceptions off, so a malformed or empty body gives a discarded
    // value, which the next test passes over.
    auto body = TJson::parse(request.Body, nullptr, false);
    if (!body.is_discarded() && body.is_object()) {
        auto it = body.find("token");
        if (it != body.end() && it->is_string() && !it->get<std::string>().empty())
            TSalesAuthManager::Logout(it->get<std::string>());
    }
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// The first IPv4 address of an interface that is up and not the loopback.
bool LocalAddress(std::string& ip, std::string& host) {
    // The name is checked first: without a host name no address is reported either, and ip and
    // host are left untouched.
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
    if (request.Method != "GET") return SendError(response, 405, 405, "Trebuie GET");
    std::string ip, host;
    // Having no usable address is no error: the reply is still a success, with both texts empty.
    if (!LocalAddress(ip, host)) ip.clear(), host.clear();
    TJson reply;
    reply["success"] = true;
    reply["ip"] = ip;
    reply["hostname"] = host;
    SendJsonDoc(response, 200, reply);
}

void HandleSaleSession(const THttpRequest& request, THttpResponse& response) {
    if (request.Method != "GET") return SendError(response, 405, 405, "Trebuie GET");
    TSaleSession s;
    // This 401 carries only "success", without the message that a failed login sends.
    if (!CurrentSaleSession(request, s))
        return SendJsonDoc(response, 401, TJson{{"success", false}});
    TJson reply;
    reply["success"] = true;
    reply["username"] = s.Username;
    reply["role"] = s.Role;
    reply["isSuperUser"] = s.IsSuperUser;
    reply["canCloseDay"] = s.CanCloseDay;
    reply["canCloseAllTills"] = s.CanCloseAllTills;
    reply["modules"] = StringArray(s.Modules);
    reply["rights"] = StringArray(s.Rights);
    SendJsonDoc(response, 200, reply);
}

}  // namespace

void RegisterSaleSessionRoutes(TRouteTable& routes) {
    routes.Add("/sale/login", HandleSaleLogin);
    routes.Add("/sale/logout", HandleSaleLogout);
    routes.Add("/sale/session", HandleSaleSession);
    routes.Add("/sale/localinfo", HandleSaleLocalInfo);
}

}  // namespace kv
