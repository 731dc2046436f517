/*
 * Turns HTTP requests about sale accounts and their job functions into calls on TSalesStore and
 * answers in JSON. A handler first passes its guards (session, right, HTTP method), then reads the
 * id or body, then calls the store; a guard that fails has already written the reply, so the
 * handler must return at once. Role, password, active flag, function, module and rights changes
 * all begin in StartAccountChange, which also hides super-user accounts and refuses targets of
 * higher rank. The handlers keep nothing between requests: accounts live in the store, callers in
 * the TSaleSessions passed to each handler.
 */
#include "salesapi/SaleUserRoutes.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "salesapi/SessionChecks.h"
#include "salesapi/SuperUserGuard.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sessions/SalesAuthManager.h"

namespace kv {
namespace {

// The right that guards the administration of accounts and functions.
bool RequireAdminUsersRight(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    // CheckSaleAuthRight needs two strings to be passed in; nothing here uses them afterwards.
    // Callers that need the caller's name or role take them from the TSaleSession of
    // RequireSaleSession instead.
    std::string user, role;
    if (CheckSaleAuthRight(sessions, request, "general", "admin_utilizatori", user, role))
        return true;
    SendRightDenied(response, "general", "admin_utilizatori");
    return false;
}

constexpr const char* kBadIdText = "\"id\" lipseste sau e invalid.";
constexpr const char* kNoUserText = "Utilizator inexistent.";

// An account as the console shows it; the password hash never leaves the store.
TJson UserJson(const TSaleUser& AUser, const std::string& AFunctionName) {
    // Both containers are created explicitly, so an account without rights shows [] and {} rather
    // than null.
    TJson generalRights = TJson::array();
    TJson moduleRights = TJson::object();
    for (const TSaleUserRight& right : TSalesStore::GetSaleUserRights(AUser.ID)) {
        // Rights are pairs of scope and key. Scope "general" goes to the flat list, and any other
        // scope becomes a member of moduleRights holding an array, which the first push_back
        // creates. For example {"general","a"}, {"hotel","b"}, {"hotel","c"} gives generalRights
        // ["a"] and moduleRights {"hotel":["b","c"]}.
        if (LowerAscii(right.first) == "general")
            generalRights.push_back(right.second);
        else
            moduleRights[right.first].push_back(right.second);
    }
    return TJson{{"id", AUser.ID},
                 {"username", AUser.Username},
                 {"role", AUser.Role},
                 {"active", AUser.Active},
                 {"canCloseDay", AUser.CanCloseDay},
                 {"functionId", AUser.FunctionID > 0 ? AUser.FunctionID : 0},
                 {"functionName", AFunctionName},
                 {"modules", TSalesStore::GetSaleUserModules(AUser.ID)},
                 {"generalRights", std::move(generalRights)},
                 {"moduleRights", std::move(moduleRights)}};
}

// Super-user accounts stay invisible to everybody but a super-user.
bool IsTargetSuperUser(const TSaleUser& ATarget, bool ACallerIsSuperUser) {
    // True means "hide this account from this caller", not merely that the target is a super-user:
    // a super-user caller gets false for every target. An account that was not found also gives
    // false, so callers test Found themselves where it matters.
    return !ACallerIsSuperUser && ATarget.Found && TSalesAuthManager::IsSuperUserRole(ATarget.Role);
}

void HandleUtilizatoriDrepturi(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    if (!RequireGet(request, response)) return;
    // The names are loaded once and looked up per account, which avoids one store query per row.
    std::map<int32_t, std::string> functionNames;
    // The argument true includes deactivated functions, so an account that still refers to one
    // keeps showing its name.
    for (const TFunctieUtilizator& f : TSalesStore::GetAllFunctiiUtilizatori(true))
        functionNames[f.ID] = f.Denumire;
    TJson items = TJson::array();
    for (const TSaleUser& user : TSalesStore::GetAllSaleUsers(true, IsSuperUserSession(session))) {
        auto f = functionNames.find(user.FunctionID);
        // A FunctionID with no entry in the map, such as 0 for no function, yields an empty
        // functionName and not an error.
        items.push_back(UserJson(user, f == functionNames.end() ? "" : f->second));
    }
    SendJsonDoc(response, 200, TJson{{"success", true}, {"items", std::move(items)}});
}

void HandleUtilizatoriGet(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    if (!RequireAdminUsersRight(request, response, sessions) || !RequireGet(request, response))
        return;
    // A missing id becomes 0, which the range check below refuses together with negative values.
    const int id = ParamInt(request, "id", 0);
    if (id < 1) return SendError(response, 400, 400, kBadIdText);
    const TSaleUser user = TSalesStore::TryGetSaleUserByID(id);
    // A hidden super-user account gets the same 404 and text as an id that does not exist, so the
    // reply does not reveal that the account is there.
    if (!user.Found || IsTargetSuperUser(user, IsSuperUserSession(session)))
        return SendError(response, 404, 404, kNoUserText);
    std::string functionName;
    if (user.FunctionID > 0) {
        const TFunctieUtilizator f = TSalesStore::TryGetFunctieUtilizatorByID(user.FunctionID);
        if (f.Found) functionName = f.Denumire;
    }
    TJson reply{{"success", true}};
    const TJson fields = UserJson(user, functionName);
    // The account's fields are copied beside "success" at the top level of the reply, while the
    // list route nests the same fields under "items".
    for (auto it = fields.begin(); it != fields.end(); ++it) reply[it.key()] = *it;
    SendJsonDoc(response, 200, reply);
}

constexpr const char* kBadRoleText =
    "\"role\" trebuie sa fie unul dintre: General Manager, Manager, User, Super-user.";

// The stored form of a role given in a request, or "" when it is none of the four.
std::string NormalizedRole(const std::string& ARole) {
    static const char* const kRoles[] = {"User", "Manager", "General Manager", "Super-user"};
    // Case and outer spaces do not matter in the request: " general MANAGER " comes back as
    // "General Manager". Returning the table's spelling keeps the caller's own variant out of the
    // store.
    const std::string wanted = LowerAscii(Trim(ARole));
    for (const char* role : kRoles)
        if (LowerAscii(role) == wanted) return role;
    return "";
}

void HandleUtilizatoriCreate(const THttpRequest& request, THttpResponse& response,
                             TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    if (!RequireAdminUsersRight(request, response, sessions) || !RequirePost(request, response))
        return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // The username is trimmed before the emptiness test, so one made only of spaces is refused.
    // The password below is taken exactly as sent, spaces included.
    const std::string username = Trim(JsonStr(body, "username"));
    if (username.empty()) return SendError(response, 400, 400, "\"username\" este obligatoriu.");
    const std::string password = JsonStr(body, "password");
    if (password.empty()) return SendError(response, 400, 400, "\"password\" este obligatorie.");
    // An absent role means "User", whereas a role that is given but unknown is refused rather than
    // replaced by that default.
    const std::string role = NormalizedRole(JsonStr(body, "role", "User"));
    if (role.empty()) return SendError(response, 400, 400, kBadRoleText);
    const bool callerIsSuper = IsSuperUserSession(session);
    // Tested apart from the rank rule below so that the Super-user role is refused by name,
    // whatever ranks RoleRank returns.
    if (!callerIsSuper && TSalesAuthManager::IsSuperUserRole(role))
        return SendError(response, 403, 403,
                         "Doar un super-user poate crea un cont cu rolul Super-user.");
    // Only a strictly higher rank is refused: a Manager may create another Manager, because equal
    // ranks do not satisfy the comparison.
    if (!callerIsSuper &&
        TSalesAuthManager::RoleRank(session.Role) < TSalesAuthManager::RoleRank(role))
        return SendError(response, 403, 403,
                         "Nu puteti crea un cont cu rol de rang mai inalt decat al dvs.");
    const int32_t id = TSalesStore::CreateSaleUser(username, password, role);
    const int functionId = JsonInt(body, "functionId", 0);
    // The function is set by a second store call, since CreateSaleUser takes only name, password
    // and role. Zero, a negative number or an absent member skips that call and leaves the new
    // account as it was created.
    if (functionId > 0) TSalesStore::UpdateSaleUserFunction(id, functionId);
    SendJsonDoc(response, 200, TJson{{"success", true}, {"id", id}});
}

constexpr const char* kHigherRankText = "Nu puteti modifica un utilizator de rang mai inalt.";

// The comparison is strict, so a caller may change accounts of his own rank. A super-user caller
// and a target that was not found both give false.
bool IsTargetHigherRank(const TSaleUser& ATarget, const TSaleSession& ACaller) {
    return !IsSuperUserSession(ACaller) && ATarget.Found &&
           TSalesAuthManager::RoleRank(ATarget.Role) > TSalesAuthManager::RoleRank(ACaller.Role);
}

// A General Manager may change his own account; nobody else below the
// super-user may change his own role, modules or rights.
bool IsSelfGeneralManagerChange(const TSaleUser& ATarget, const TSaleSession& ACaller) {
    // True means the change must be refused. Caller and target are matched by username, ignoring
    // case and outer spaces, so "Ana " and "ana" count as the same person. A super-user is exempt,
    // and so is a caller whose role is General Manager.
    return !IsSuperUserSession(ACaller) && ATarget.Found &&
           LowerAscii(Trim(ATarget.Username)) == LowerAscii(Trim(ACaller.Username)) &&
           LowerAscii(Trim(ACaller.Role)) != "general manager";
}

// The common start of the routes that change one account: the checks in the
// route's order, the body, the id, then the target's visibility and rank.
struct TAccountChange {
    TSaleSession Caller;
    TJson Body;
    // The ID is filled in from the request even when no account was found; the other members
    // describe an account only when Found is true.
    TSaleUser Target;
};

// On false the reply is already written and AChange may be only partly filled, so the caller
// returns without touching it. On true the handler adds its own checks and then updates by
// Target.ID.
bool StartAccountChange(TSaleSessions& sessions, const THttpRequest& request,
                        THttpResponse& response, bool AMethodFirst, const char* AHigherRankText,
                        TAccountChange& AChange, const char* APasswordMember = nullptr) {
    if (!RequireSaleSession(sessions, request, response, AChange.Caller)) return false;
    // AMethodFirst decides which refusal wins when both checks would fail. For a GET from a caller
    // without the right, true gives the method's answer and false the denied right. The || stops
    // at the first failure, so only one reply is written.
    if (AMethodFirst ? !RequirePost(request, response) ||
                           !RequireAdminUsersRight(request, response, sessions)
                     : !RequireAdminUsersRight(request, response, sessions) ||
                           !RequirePost(request, response))
        return false;
    if (!ParseJsonObjectBody(request, response, AChange.Body)) return false;
    const int id = JsonInt(AChange.Body, "id", 0);
    if (id < 1) {
        SendError(response, 400, 400, kBadIdText);
        return false;
    }
    // Only the password route passes a member name. The test comes before the account is looked
    // up, so an empty password gets 400 whichever account the id points to.
    if (APasswordMember && JsonStr(AChange.Body, APasswordMember).empty()) {
        SendError(response, 400, 400, "\"password\" este obligatorie.");
        return false;
    }
    AChange.Target = TSalesStore::TryGetSaleUserByID(id);
    // The handlers pass Target.ID to the store, so it is set here regardless of what the lookup
    // returned. An id without an account passes the two checks below, since both need Found.
    AChange.Target.ID = id;
    // Visibility goes before rank: a 403 for higher rank would tell the caller that the hidden
    // account exists.
    if (IsTargetSuperUser(AChange.Target, IsSuperUserSession(AChange.Caller))) {
        SendError(response, 404, 404, kNoUserText);
        return false;
    }
    if (IsTargetHigherRank(AChange.Target, AChange.Caller)) {
        SendError(response, 403, 403, AHigherRankText);
        return false;
    }
    return true;
}

void SendDone(THttpResponse& response) {
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

// Method before right, unlike the other account routes.
void HandleUtilizatoriRolSave(const THttpRequest& request, THttpResponse& response,
                              TSaleSessions& sessions) {
    TAccountChange change;
    if (!StartAccountChange(sessions, request, response, true, kHigherRankText, change)) return;
    // Refused before the new role is even read, so this answer comes back also when "role" is
    // missing or unknown.
    if (IsSelfGeneralManagerChange(change.Target, change.Caller))
        return SendError(response, 403, 403, "Nu va puteti modifica propriul rol.");
    const std::string role = NormalizedRole(JsonStr(change.Body, "role"));
    if (role.empty()) return SendError(response, 400, 400, kBadRoleText);
    const bool callerIsSuper = IsSuperUserSession(change.Caller);
    if (!callerIsSuper && TSalesAuthManager::IsSuperUserRole(role))
        return SendError(response, 403, 403, "Doar un super-user poate atribui rolul Super-user.");
    // As on creation, the caller's own rank is the ceiling: a Manager may hand out Manager, but
    // nothing ranked above it. StartAccountChange has compared the target's present role; this
    // compares the new one.
    if (!callerIsSuper &&
        TSalesAuthManager::RoleRank(role) > TSalesAuthManager::RoleRank(change.Caller.Role))
        return SendError(response, 403, 403,
                         "Nu puteti atribui un rol de rang mai inalt decat al dvs.");
    TSalesStore::UpdateSaleUserRole(change.Target.ID, role);
    SendDone(response);
}

void HandleUtilizatoriParolaSave(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions) {
    TAccountChange change;
    if (!StartAccountChange(sessions, request, response, false,
                            "Nu puteti modifica parola unui utilizator de rang mai inalt.", change,
                            "password"))
        return;
    // The body is read again with the same member name that StartAccountChange tested, so the
    // value is not empty here. It is passed on untrimmed.
    TSalesStore::UpdateSaleUserPassword(change.Target.ID, JsonStr(change.Body, "password"));
    SendDone(response);
}

void HandleUtilizatoriActivSave(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    TAccountChange change;
    if (!StartAccountChange(sessions, request, response, false, kHigherRankText, change)) return;
    // An absent "active" counts as true, so a body with only an id activates the account;
    // deactivating needs an explicit false.
    TSalesStore::UpdateSaleUserActive(change.Target.ID, JsonBool(change.Body, "active", true));
    SendDone(response);
}

void HandleUtilizatoriFunctieSave(const THttpRequest& request, THttpResponse& response,
                                  TSaleSessions& sessions) {
    TAccountChange change;
    if (!StartAccountChange(sessions, request, response, false, kHigherRankText, change)) return;
    const int functionId = JsonInt(change.Body, "functionId", 0);
    // Zero, a negative or an absent functionId is passed on as 0, which UserJson reports as no
    // function. Here the store is called in that case too, unlike on creation, so an existing
    // function can be taken away.
    TSalesStore::UpdateSaleUserFunction(change.Target.ID, functionId > 0 ? functionId : 0);
    SendDone(response);
}

// Known module keys in lower case, in the order asked; anything else and repeats dropped.
std::vector<std::string> RequestedModules(const TJson& ABody) {
    static const char* const kModules[] = {"facturare", "market", "delivery", "restaurant",
                                           "hotel"};
    std::vector<std::string> out;
    auto it = ABody.find("modules");
    // A missing or mistyped "modules" is not an error: the result is empty, the same as for an
    // empty array, and the module route hands that empty list to the store.
    if (it == ABody.end() || !it->is_array()) return out;
    for (const TJson& item : *it) {
        if (!item.is_string()) continue;
        // Keys are lower-cased but not trimmed, so " hotel" matches nothing.
        // ["Hotel","market","hotel","bar"] gives ["hotel","market"]: the second hotel is a repeat
        // and bar is not in the table.
        const std::string key = LowerAscii(item.get<std::string>());
        for (const char* known : kModules)
            if (key == known && std::find(out.begin(), out.end(), key) == out.end())
                out.push_back(key);
    }
    return out;
}

// Adds one right to the list, silently skipping items that are not strings or are blank. Unlike
// module keys, right keys are not checked against a list, so any other text is accepted after
// trimming and lower-casing.
void AddRight(std::vector<TSaleUserRight>& ARights, const std::string& AScope, const TJson& AItem) {
    if (!AItem.is_string()) return;
    const std::string key = LowerAscii(Trim(AItem.get<std::string>()));
    if (key.empty()) return;
    const TSaleUserRight right{AScope, key};
    // Scope and key are compared together: the same key may stand once under "general" and once
    // under each module, but not twice in one scope.
    if (std::find(ARights.begin(), ARights.end(), right) == ARights.end()) ARights.push_back(right);
}

void HandleUtilizatoriModuleSave(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions) {
    TAccountChange change;
    if (!StartAccountChange(sessions, request, response, false,
                            "Nu puteti modifica modulele unui utilizator de rang mai inalt.",
                            change))
        return;
    if (IsSelfGeneralManagerChange(change.Target, change.Caller))
        return SendError(response, 403, 403, "Nu va puteti modifica propriile module.");
    TSalesStore::SetSaleUserModules(change.Target.ID, RequestedModules(change.Body));
    SendDone(response);
}

void HandleUtilizatoriPermisiuniSave(const THttpRequest& request, THttpResponse& response,
                                     TSaleSessions& sessions) {
    TAccountChange change;
    if (!StartAccountChange(sessions, request, response, false,
                            "Nu puteti modifica drepturile unui utilizator de rang mai inalt.",
                            change))
        return;
    if (IsSelfGeneralManagerChange(change.Target, change.Caller))
        return SendError(response, 403, 403, "Nu va puteti modifica propriile drepturi.");
    // Both body members are gathered into one list for a single store call. An absent or mistyped
    // member adds nothing, so a body with neither passes an empty list.
    std::vector<TSaleUserRight> rights;
    auto general = change.Body.find("generalRights");
    if (general != change.Body.end() && general->is_array())
        for (const TJson& item : *general) AddRight(rights, "general", item);
    // Looked up before the module rights join the list, so that only generalRights decides the
    // flag. AddRight has already normalized the keys, so "Inchidere_Zi_AMEF" matches as well.
    const bool canCloseDay =
        std::find(rights.begin(), rights.end(), TSaleUserRight{"general", "inchidere_zi_amef"}) !=
        rights.end();
    auto modules = change.Body.find("moduleRights");
    if (modules != change.Body.end() && modules->is_object())
        for (auto it = modules->begin(); it != modules->end(); ++it)
            if (it->is_array())
                for (const TJson& item : *it) AddRight(rights, LowerAscii(it.key()), item);
    TSalesStore::SetSaleUserRights(change.Target.ID, rights);
    // Only a super-user grants or withdraws the day closing.
    if (IsSuperUserSession(change.Caller))
        TSalesStore::UpdateSaleUserCanCloseDay(change.Target.ID, canCloseDay);
    SendDone(response);
}

// The super-user check comes before the method; no target checks.
void HandleUtilizatoriDrepturiSave(const THttpRequest& request, THttpResponse& response,
                                   TSaleSessions& sessions) {
    if (!RequireSuperUser(sessions, request, response,
                          "Doar un super-user poate acorda/retrage dreptul de inchidere de zi.") ||
        !RequirePost(request, response))
        return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const int id = JsonInt(body, "id", 0);
    if (id < 1) return SendError(response, 400, 400, kBadIdText);
    // An absent canCloseDay counts as false and so withdraws the permission, the opposite of the
    // default used for "active".
    TSalesStore::UpdateSaleUserCanCloseDay(id, JsonBool(body, "canCloseDay", false));
    SendDone(response);
}

void HandleFunctii(const THttpRequest& request, THttpResponse& response, TSaleSessions& sessions) {
    // The session is only a gate here and its data is not needed, hence the shorter overload. No
    // administration right is asked for, unlike the two routes below.
    if (!RequireSaleSession(sessions, request, response)) return;
    TJson items = TJson::array();
    for (const TFunctieUtilizator& f :
         TSalesStore::GetAllFunctiiUtilizatori(request.Param("includeInactive") == "1"))
        items.push_back(
            TJson{{"id", f.ID}, {"denumire", f.Denumire}, {"active", f.Active}, {"ord", f.Ord}});
    SendJsonDoc(response, 200, TJson{{"success", true}, {"items", std::move(items)}});
}

// The right alone decides: without a session the answer is 403, not 401.
void HandleFunctiiSave(const THttpRequest& request, THttpResponse& response,
                       TSaleSessions& sessions) {
    if (!RequireAdminUsersRight(request, response, sessions) || !RequirePost(request, response))
        return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string name = Trim(JsonStr(body, "denumire"));
    if (name.empty()) return SendError(response, 400, 400, "\"denumire\" este obligatorie.");
    // Not const, because creation replaces it with the new id; the reply then carries the valid id
    // in both cases.
    int id = JsonInt(body, "id", 0);
    const int ord = JsonInt(body, "ord", 0);
    // Zero, a negative or an absent id means create. "active" is read only for an update, where
    // its absence means true, so saving a deactivated function without that member reactivates it.
    // An absent "ord" is passed as 0 in both cases.
    if (id <= 0)
        id = TSalesStore::CreateFunctieUtilizator(name, ord);
    else
        TSalesStore::UpdateFunctieUtilizator(id, name, JsonBool(body, "active", true), ord);
    SendJsonDoc(response, 200, TJson{{"id", id}, {"success", true}});
}

void HandleFunctiiDelete(const THttpRequest& request, THttpResponse& response,
                         TSaleSessions& sessions) {
    if (!RequireAdminUsersRight(request, response, sessions) || !RequirePost(request, response))
        return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const int id = JsonInt(body, "id", 0);
    if (id <= 0) return SendError(response, 400, 400, "\"id\" invalid.");
    // Only deactivated: accounts keep referring to it.
    TSalesStore::DeleteFunctieUtilizator(id);
    SendJsonDoc(response, 200, TJson{{"success", true}});
}

}  // namespace

// Binds the paths to the handlers above, with WithSessions supplying their sessions argument. Two
// paths are easily confused: utilizatori/drepturi lists the accounts with their rights, while
// utilizatori/drepturi/save changes only the day-closing flag. The rights themselves are saved
// through utilizatori/permisiuni/save.
void RegisterSaleUserRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add("/sale/nomenclatoare/utilizatori/drepturi",
               WithSessions(sessions, HandleUtilizatoriDrepturi));
    routes.Add("/sale/nomenclatoare/utilizatori/get", WithSessions(sessions, HandleUtilizatoriGet));
    routes.Add("/sale/nomenclatoare/utilizatori/create",
               WithSessions(sessions, HandleUtilizatoriCreate));
    routes.Add("/sale/nomenclatoare/utilizatori/rol/save",
               WithSessions(sessions, HandleUtilizatoriRolSave));
    routes.Add("/sale/nomenclatoare/utilizatori/parola/save",
               WithSessions(sessions, HandleUtilizatoriParolaSave));
    routes.Add("/sale/nomenclatoare/utilizatori/activ/save",
               WithSessions(sessions, HandleUtilizatoriActivSave));
    routes.Add("/sale/nomenclatoare/utilizatori/functie/save",
               WithSessions(sessions, HandleUtilizatoriFunctieSave));
    routes.Add("/sale/nomenclatoare/utilizatori/module/save",
               WithSessions(sessions, HandleUtilizatoriModuleSave));
    routes.Add("/sale/nomenclatoare/utilizatori/permisiuni/save",
               WithSessions(sessions, HandleUtilizatoriPermisiuniSave));
    routes.Add("/sale/nomenclatoare/utilizatori/drepturi/save",
               WithSessions(sessions, HandleUtilizatoriDrepturiSave));
    routes.Add("/sale/nomenclatoare/functii", WithSessions(sessions, HandleFunctii));
    routes.Add("/sale/nomenclatoare/functii/save", WithSessions(sessions, HandleFunctiiSave));
    routes.Add("/sale/nomenclatoare/functii/delete", WithSessions(sessions, HandleFunctiiDelete));
}

}  // namespace kv
