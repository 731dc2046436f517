/*
 * Hands a sale station's launch request to the tray application through a trigger file, polls for
 * the result file and turns it into a JSON reply. A fresh GUID ties the two files together: it is
 * written into the trigger and forms the end of the result's name. The launch needs a sale session
 * and POST; the status route needs a sale session and GET and reads the hub's connection list
 * instead of any file.
 */
#include "kitchen/OssKioskRoutes.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "kitchen/WebSocketHub.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {

namespace {

constexpr int kPollMs = 200;
constexpr const char* kBom = "\xEF\xBB\xBF";

std::string TempFolder() {
    return TPaths::File("Temp");
}

// The result file's text split at its first CR LF (the byte-order mark the
// tray writes is dropped).
void SplitResult(std::string text, std::string& first, std::string& second, bool& hasSecond) {
    if (StartsWith(text, kBom)) text.erase(0, 3);
    // Only the first CR LF splits, so "ERR\r\nA\r\nB" gives "ERR" and "A\r\nB", and an error text
    // of several lines stays whole.
    const size_t crlf = text.find("\r\n");
    hasSecond = crlf != std::string::npos;
    first = hasSecond ? text.substr(0, crlf) : text;
    second = hasSecond ? text.substr(crlf + 2) : std::string();
}

void HandleOssKioskLaunch(const THttpRequest& request, THttpResponse& response,
                          TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequirePost(request, response)) return;
    std::string origin;
    const std::string& raw = ReadRequestBody(request);
    if (!raw.empty()) origin = OssKioskOrigin(JsonStr(ParseJsonObjectOrEmpty(raw), "origin"));

    const std::string id = NewGuid();
    const std::string folder = TempFolder();
    const std::string result = folder + "/osskiosk.result." + id;
    try {
        if (!MakeDirs(folder))
            throw std::runtime_error("Dosarul " + folder + " nu poate fi creat.");
        WriteFileAtomic(folder + "/osskiosk.trigger", OssKioskTriggerText(id, origin));
    } catch (const std::exception& e) {
        SendError(response, 500, 500,
                  std::string("Nu s-a putut trimite comanda catre aplicatie: ") + e.what());
        return;
    }

    const int waitMs = TimeoutMs("osskiosk.wait", 8000);
    // The count adds up the sleeps, not clock time, and rounds up to whole steps: a limit of 500
    // ms sleeps at 0, 200 and 400, which is 600 ms. The file is looked for before the first sleep.
    for (int waited = 0; !FileExists(result) && waited < waitMs; waited += kPollMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));

    TJson doc;
    // Looked for once more, as the loop may have ended on its time limit or because the file
    // appeared.
    if (!FileExists(result)) {
        doc["success"] = true;
        doc["message"] =
            "Comanda a fost trimisa. Daca aplicatia Kestrova (iconita din bara de sistem) ruleaza "
            "pe acest calculator, ecranul clientului OSS se va deschide pe monitorul 2 in cateva "
            "secunde.";
        SendJsonDoc(response, 200, doc);
        return;
    }
    std::string text, error;
    if (!ReadFile(result, text, error))
        throw std::runtime_error("Rezultatul aplicatiei nu poate fi citit: " + error);
    std::remove(result.c_str());
    std::string first, second;
    bool hasSecond = false;
    SplitResult(text, first, second, hasSecond);
    // Anything but "OK" on the first line counts as a failure. The HTTP status stays 200 either
    // way; "success" in the body carries the outcome.
    if (Trim(first) == "OK") {
        doc["success"] = true;
        doc["message"] = "Ecranul clientului OSS a fost deschis pe monitorul 2.";
    } else {
        doc["success"] = false;
        doc["errorMessage"] =
            hasSecond ? second : std::string("Eroare necunoscuta la deschiderea ecranului OSS.");
    }
    SendJsonDoc(response, 200, doc);
}

void HandleOssKioskStatus(const THttpRequest& request, THttpResponse& response,
                          TWsRegistry& connections, TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequireGet(request, response)) return;
    bool running = false;
    // The snapshot is a copy, so the registry lock is not held here. The text compared is the one
    // WsRoleToStr gives for wsrOssClient; the two must change together.
    for (const auto& c : connections.Snapshot())
        if (c.RoleStr == "oss_client") running = true;
    TJson doc;
    doc["success"] = true;
    doc["running"] = running;
    SendJsonDoc(response, 200, doc);
}

}  // namespace

std::string OssKioskOrigin(const std::string& origin) {
    const std::string o = Trim(origin);
    // The limit counts bytes after trimming.
    if (o.size() > 200) return "";
    if (!StartsWith(o, "http://") && !StartsWith(o, "https://")) return "";
    if (o.find('"') != std::string::npos || o.find(' ') != std::string::npos) return "";
    return o;
}

std::string OssKioskTriggerText(const std::string& requestID, const std::string& origin) {
    // With a GUID of 36 characters after the 3 mark bytes, CR LF takes offsets 39 and 40 and the
    // origin starts at 41.
    return kBom + requestID + "\r\n" + origin;
}

void RegisterOssKioskRoutes(TRouteTable& routes, TWsRegistry& connections,
                            TSaleSessions& sessions) {
    routes.Add("/sale/oss-kiosk/launch", WithSessions(sessions, HandleOssKioskLaunch));
    // The handler keeps references, so the registry and the sessions must outlive the route table.
    routes.Add("/sale/oss-kiosk/status",
               [&connections, &sessions](const THttpRequest& rq, THttpResponse& rs) {
                   HandleOssKioskStatus(rq, rs, connections, sessions);
               });
}

}  // namespace kv
