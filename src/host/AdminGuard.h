// Who may change the server itself (its settings file, a restart). These
// routes are reachable from the whole network, so they are refused unless the
// caller sits on this computer (loopback peer) or holds an administrator's
// sale session, which the check handed to the route's registration accepts.
#pragma once

#include <functional>

#include "host/HttpTypes.h"

namespace kv {

// True when the request carries a sale session allowed to administer the
// server. The composition root makes it from the sale sessions; empty where
// only the loopback caller may administer.
using TAdminSessionCheck = std::function<bool(const THttpRequest& request)>;

// True when the request comes from a page of the hub itself, or from no
// page at all: it carries no "Origin" header, or one naming this computer
// (localhost, 127.x.x.x, [::1]) on the scheme and port the request arrived
// on. A page of any other site opened in a till's browser sends its own
// origin, which is never counted as this computer.
bool IsOwnOrigin(const THttpRequest& request);

// True when the caller may administer the server (adminSession accepts the
// request); otherwise sends the shared error reply 403 and returns false. A
// loopback peer counts only for a request of the hub's own origin
// (IsOwnOrigin).
bool RequireAdminOrLoopback(const THttpRequest& request, THttpResponse& response,
                            const TAdminSessionCheck& adminSession);

}  // namespace kv
