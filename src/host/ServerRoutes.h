// The routes the server core answers itself: the sale console page, the
// uploaded images, the server's fiscal-mode settings and the self-restart.
#pragma once

#include <string>

#include "host/HttpTypes.h"
#include "host/RouteTable.h"

namespace kv {

class TKestrovaServer;

// "categorii", "subcategorii", "sectii", "produse", "notaplata", "facturi".
bool IsUploadCategory(const std::string& name);
// <home>/Web.
std::string WebFolder();
// <home>/Web/uploads/<category>, created with its parents when missing.
std::string UploadsFolder(const std::string& category);
// A bare file name that may be served from or stored in an uploads folder:
// not empty, not "." or "..", without "/", "\", ":" or NUL.
bool IsSafeUploadName(const std::string& name);
// Content type of an uploaded file by its extension.
std::string UploadContentType(const std::string& name);

// GET /uploads/<category>/<name> (the dispatcher calls it with the lower-cased path).
void HandleUploadsFile(const THttpRequest& request, THttpResponse& response,
                       const std::string& pathLower);
// "/sale", "/sales", "/vanzare", "/vanzari".
void HandleSalesConsolePage(const THttpRequest& request, THttpResponse& response);

void RegisterServerRoutes(TRouteTable& routes, TKestrovaServer& server);

}  // namespace kv
