// The first checks of a back-office write that any signed-in operator may
// make: a valid sale session (else 401 "Neautentificat."), then
// the method and a JSON object body.
#pragma once

#include "host/HttpTypes.h"
#include "host/JsonReply.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

// Signed in, POST ("Trebuie POST") and a JSON object body ("JSON invalid ...").
bool ReadSignedInPost(TSaleSessions& ASessions, const THttpRequest& request,
                      THttpResponse& response, TJson& body);

}  // namespace kv
