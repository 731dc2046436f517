/*
 * Reports whether an encryption key exists, sets the first one and rotates it. Status needs just a
 * sale session, while the two changing routes need the super-user and POST. Past those gates, a
 * refused key or a store failure is answered with status 200, success false and a text, so callers
 * must read "success" and not the HTTP status. Setting works only while there is no key; from then
 * on the key changes through rotation, which asks for the current one.
 */
#include "salesapi/KeyRoutes.h"

#include <exception>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/Digest.h"
#include "platform/Text.h"
#include "salesapi/SessionChecks.h"
#include "salesapi/SuperUserGuard.h"
#include "stores/sales/EncryptionStore.h"
#include "stores/sales/SalesStore.h"
#include "stores/sales/SalesStoreUsers.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

constexpr const char* kKeyExistsText =
    "Exista deja o cheie de criptare - foloseste rotatia de cheie, nu setarea initiala.";

bool IsBlank(const std::string& text) {
    return Trim(text).empty();
}

// The super-user's session, then POST.
bool SuperUserPost(const THttpRequest& request, THttpResponse& response, const char* AForbiddenText,
                   TSaleSessions& sessions) {
    // The order matters: when the login fails its refusal is already written, and the short
    // circuit keeps the method check from writing a second one.
    return RequireSuperUserLogin(sessions, request, response, AForbiddenText) &&
           RequirePost(request, response);
}

// An empty text means success, so a failure has to be passed with words.
void SendOutcome(THttpResponse& response, const std::string& AFailure) {
    if (AFailure.empty()) return SendJsonDoc(response, 200, TJson{{"success", true}});
    SendJsonDoc(response, 200, TJson{{"success", false}, {"errorMessage", AFailure}});
}

void HandleEncryptionStatus(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    SendJsonDoc(response, 200, TJson{{"success", true}, {"hasKey", TEncryptionStore::HasKey()}});
}

void HandleEncryptionSetInitial(const THttpRequest& request, THttpResponse& response,
                                TSaleSessions& sessions) {
    if (!SuperUserPost(request, response, "Doar super_user poate seta cheia de criptare.",
                       sessions))
        return;
    // An existing key is refused before the body is looked at.
    if (TEncryptionStore::HasKey()) return SendOutcome(response, kKeyExistsText);
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // The trim in IsBlank only tests the key; keyText itself stays as sent.
    const std::string keyText = JsonStrOnly(body, "keyText");
    if (IsBlank(keyText)) return SendOutcome(response, "Cheia nu poate fi goala.");
    try {
        // Stored as sent, blanks included. Created exclusively: of two calls
        // at once, the second finds the first one's key.
        if (!TEncryptionStore::CreateKeyText(keyText)) return SendOutcome(response, kKeyExistsText);
    } catch (const std::exception& e) {
        // The store's own error text is shown to the super-user.
        return SendOutcome(response, e.what());
    }
    SendOutcome(response, "");
}

void HandleEncryptionRotate(const THttpRequest& request, THttpResponse& response,
                            TSaleSessions& sessions) {
    if (!SuperUserPost(request, response, "Doar super_user poate schimba cheia de criptare.",
                       sessions))
        return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string oldKey = JsonStrOnly(body, "oldKeyText");
    const std::string newKey = JsonStrOnly(body, "newKeyText");
    // Only the new key needs this test, since the old one must match the current key anyway.
    if (IsBlank(newKey)) return SendOutcome(response, "Cheia noua nu poate fi goala.");
    // Exactly equal, case and blanks counted; compared in constant time so the
    // reply's timing tells nothing about the key in use.
    if (!ConstantTimeEquals(oldKey, TEncryptionStore::GetCurrentKeyText()))
        return SendOutcome(response, "Cheia veche introdusa nu corespunde cu cea curenta.");
    int32_t count = 0;
    try {
        // The store needs both keys, the old to read what is encrypted and the new to write it
        // again. It returns how many values it did; 0 is still a success.
        count = TSalesStore::RotateEncryptionKey(oldKey, newKey);
    } catch (const std::exception& e) {
        return SendOutcome(response, e.what());
    }
    SendJsonDoc(response, 200, TJson{{"success", true}, {"recryptedCount", count}});
}

}  // namespace

void RegisterKeyRoutes(TRouteTable& routes, TSaleSessions& sessions) {
    routes.Add("/sale/encryption/status", WithSessions(sessions, HandleEncryptionStatus));
    routes.Add("/sale/encryption/set-initial", WithSessions(sessions, HandleEncryptionSetInitial));
    routes.Add("/sale/encryption/rotate", WithSessions(sessions, HandleEncryptionRotate));
}

}  // namespace kv
