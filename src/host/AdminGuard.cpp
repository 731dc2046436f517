#include "host/AdminGuard.h"

#include <mutex>

#include "host/JsonReply.h"

namespace kv {
namespace {
std::mutex gMutex;
TAdminSessionCheck gCheck;
}  // namespace

void SetAdminSessionCheck(TAdminSessionCheck check) {
    std::lock_guard lock(gMutex);
    gCheck = std::move(check);
}

bool RequireAdminOrLoopback(const THttpRequest& request, THttpResponse& response) {
    if (request.PeerIsLoopback) return true;
    TAdminSessionCheck check;
    {
        std::lock_guard lock(gMutex);
        check = gCheck;
    }
    if (check && check(request)) return true;
    SendError(response, 403, 403,
              "Acces refuzat: operatia este permisa doar de pe calculatorul serverului.");
    return false;
}

}  // namespace kv
