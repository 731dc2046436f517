// The first checks of the back-office routes that any signed-in operator may
// use: a valid sale session (else 401 "Neautentificat."), then for a write
// the method and a JSON object body.
#pragma once

#include "host/HttpTypes.h"
#include "host/JsonReply.h"

namespace kv {

bool RequireSignedIn(const THttpRequest& request, THttpResponse& response);
// Signed in, POST ("Trebuie POST") and a JSON object body ("JSON invalid ...").
bool ReadSignedInPost(const THttpRequest& request, THttpResponse& response, TJson& body);

}  // namespace kv
