// The routes the server core answers itself: the sale console page, the
// pages' scripts, the uploaded images, the server's fiscal-mode settings and the self-restart.
#pragma once

#include <string>

#include "host/AdminGuard.h"
#include "host/HttpTypes.h"
#include "host/RouteTable.h"

namespace kv {

class TKestrovaServer;
class TServiceRun;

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
// A page of the Web folder, read at every request: 200 with the text (a
// byte-order mark decides the encoding and is dropped) and no caching; 404
// with missingText followed by the path looked for; 500 with readErrorText
// followed by the reason when it cannot be read.
void ServeWebPage(THttpResponse& response, const std::string& fileName,
                  const std::string& missingText, const std::string& readErrorText);
// "/sale", "/sales", "/vanzare", "/vanzari".
void HandleSalesConsolePage(const THttpRequest& request, THttpResponse& response);

// GET /js/<name>.js: a script of the pages from <home>/Web/js, read at every
// request like the pages (same encoding rules, no caching); 404 for anything
// else under /js/.
void HandlePageScript(const THttpRequest& request, THttpResponse& response);

// The server's own routes; adminSession decides who besides the loopback
// caller may change the server's settings or restart it, and run is the
// service run a restart stops (it outlives the routes).
void RegisterServerRoutes(TRouteTable& routes, TKestrovaServer& server, TServiceRun& run,
                          TAdminSessionCheck adminSession);

}  // namespace kv
