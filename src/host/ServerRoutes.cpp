/*
 * Serves files from the Web folder and handles the settings and restart requests. Each handler
 * fills the response and returns at the first failed check. Routes that take a file name from the
 * path check it before touching the disk; pages and scripts then pass through DecodePageText,
 * while images go out byte for byte. Settings go through the server's shared object, which may be
 * null, and a restart is handed to TServiceRun once the reply was sent. HandleUploadsFile is not
 * registered here and gets its path from its caller.
 */
#include "host/ServerRoutes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/AdminGuard.h"
#include "host/JsonReply.h"
#include "host/KestrovaServer.h"
#include "host/RouteHelpers.h"
#include "host/ServiceHost.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";

void SendText(THttpResponse& response, int status, const std::string& text) {
    response.Status = status;
    response.ContentType = kTextType;
    response.Body = text;
}

// The range picks one to four bytes: the lead byte's high bits tell the length and each following
// byte carries six bits. U+0103 becomes C4 83: 0xC0 | 4, then 0x80 | 3.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads two bytes per unit from start, just past the byte-order mark; a single odd byte at the end
// is dropped.
std::string Utf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> std::uint32_t {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        // A high surrogate counts only with a whole low one after it; i + 3 keeps that second read
        // inside the buffer. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            std::uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner has no UTF-8 form, so it becomes U+FFFD; the unit after
        // it is then read on its own.
        AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

// The page as UTF-8: a byte-order mark decides the encoding and is dropped.
std::string DecodePageText(const std::string& raw) {
    if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
    if (raw.size() >= 2 && raw.compare(0, 2, "\xFF\xFE") == 0) return Utf16ToUtf8(raw, 2, false);
    if (raw.size() >= 2 && raw.compare(0, 2, "\xFE\xFF") == 0) return Utf16ToUtf8(raw, 2, true);
    // No mark: the bytes go out unchanged, so such a file must already be UTF-8, which the callers
    // declare.
    return raw;
}

// The stored file whose name equals the request's name without regard to
// letter case; an exact match wins. Only regular files count (no links, no
// folders, no devices).
bool FindUploadFile(const std::string& folder, const std::string& name, std::string& found) {
    std::error_code ec;
    std::string exact = folder + "/" + name;
    // symlink_status looks at the entry itself, where status would follow a link and accept its
    // target.
    if (fs::is_regular_file(fs::symlink_status(exact, ec))) {
        found = exact;
        return true;
    }
    const std::string wanted = ToLowerAscii(name);
    // Directory order is unspecified, so of several names that differ only in case any may be
    // found. A folder that cannot be opened counts as not found.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (ToLowerAscii(entry) != wanted) continue;
        // A second error code, because ec steers the loop: a failed look at one entry must not end
        // the scan.
        std::error_code ec2;
        if (fs::is_regular_file(fs::symlink_status(it->path(), ec2))) {
            found = it->path().string();
            return true;
        }
    }
    return false;
}

// GET answers without the admin check, POST needs it. That check comes before the body is parsed,
// so a caller without the right learns nothing about its JSON.
void HandleServerConfig(TKestrovaServer& server, const TAdminSessionCheck& adminSession,
                        const THttpRequest& request, THttpResponse& response) {
    if (!RequireMethods(request, response, "GET", "POST")) return;
    TSharedSettings* settings = server.Settings();
    if (request.Method == "GET") {
        TJson doc;
        doc["success"] = true;
        if (settings) {
            const TAppSettings s = settings->Get();
            doc["asyncMode"] = s.FiscalAsyncMode;
            doc["waitTimeoutSec"] = s.FiscalWaitTimeoutSec;
            doc["autoResumeOnStartup"] = s.FiscalAutoResumeOnStartup;
        } else {
            doc["asyncMode"] = false;
            doc["waitTimeoutSec"] = 15;
            doc["autoResumeOnStartup"] = false;
        }
        SendJsonDoc(response, 200, doc);
        return;
    }
    if (!RequireAdminOrLoopback(request, response, adminSession)) return;
    if (!settings) {
        SendError(response, 500, 500, "Setarile serverului nu sunt initializate.");
        return;
    }
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // A member that is missing, null or of another type keeps the current value.
    settings->UpdateAndSave(
        [&](TAppSettings& s) {
            s.FiscalAsyncMode = JsonBool(body, "asyncMode", s.FiscalAsyncMode);
            // Only a whole number counts; 2.5 or a text leaves the value alone. The result is held
            // between 1 and the largest int32: 0 becomes 1 and 3000000000 becomes 2147483647.
            if (auto it = body.find("waitTimeoutSec");
                it != body.end() && it->is_number_integer()) {
                auto v = it->get<std::int64_t>();
                s.FiscalWaitTimeoutSec = v > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(
                                                     v, std::numeric_limits<std::int32_t>::max()))
                                               : 1;
            }
            s.FiscalAutoResumeOnStartup =
                JsonBool(body, "autoResumeOnStartup", s.FiscalAutoResumeOnStartup);
        },
        TPaths::IniFile());
    TJson doc;
    doc["success"] = true;
    doc["message"] =
        "Setari salvate pe disc. ATENTIE: nu se aplica efectiv pana la restart de serviciu (vezi "
        "butonul de Restart).";
    SendJsonDoc(response, 200, doc);
}

void HandleServerRestart(TKestrovaServer& server, TServiceRun& run,
                         const TAdminSessionCheck& adminSession, const THttpRequest& request,
                         THttpResponse& response) {
    if (!RequirePost(request, response)) return;
    if (!RequireAdminOrLoopback(request, response, adminSession)) return;
    // Success is promised only when the restart can really follow.
    std::string why;
    if (!run.RestartAvailable(&why)) {
        server.Log("[Restart] Repornirea nu poate fi pregatita: " + why);
        SendError(response, 500, 500, "Repornirea serviciului nu este posibila: " + why);
        return;
    }
    TJson doc;
    doc["success"] = true;
    doc["message"] = "Serviciul se va opri si reporni in cateva secunde.";
    SendJsonDoc(response, 200, doc);
    response.CloseConnection = true;
    // After the reply went out: the orderly stop, then the process runs itself anew.
    response.AfterSend = [&run] { run.RequestStop(true); };
}

}  // namespace

// The comparison is case-sensitive, so callers pass lower case. HandleUploadsFile needs this check
// before UploadsFolder, which creates whatever folder it is given.
bool IsUploadCategory(const std::string& name) {
    static const char* const kCategories[] = {"categorii", "subcategorii", "sectii",
                                              "produse",   "notaplata",    "facturi"};
    for (const char* c : kCategories)
        if (name == c) return true;
    return false;
}

std::string WebFolder() {
    return TPaths::File("Web");
}

std::string UploadsFolder(const std::string& category) {
    std::string folder = WebFolder() + "/uploads/" + category;
    MakeDirs(folder);
    return folder;
}

bool IsSafeUploadName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 4 keeps the NUL in the set; without it the set would end before the NUL and names
    // holding one would pass.
    return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

std::string UploadContentType(const std::string& name) {
    std::string ext;
    // Only the part from the last dot counts: "a.b.PNG" gives ".png". Without a dot ext stays
    // empty and the generic type is returned.
    if (auto dot = name.rfind('.'); dot != std::string::npos) ext = ToLowerAscii(name.substr(dot));
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    return "application/octet-stream";
}

void HandleUploadsFile(const THttpRequest& /*request*/, THttpResponse& response,
                       const std::string& pathLower) {
    // pathLower must start with "/uploads/"; a shorter text makes substr throw.
    // "/uploads/produse/12.jpg" leaves "produse/12.jpg", split at the first slash; a further slash
    // stays in the name and is refused by IsSafeUploadName.
    const std::string rest = pathLower.substr(std::string("/uploads/").size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos) {
        SendText(response, 400, "Cale invalida - lipseste subfolderul.");
        return;
    }
    const std::string category = rest.substr(0, slash);
    const std::string name = rest.substr(slash + 1);
    if (!IsUploadCategory(category)) {
        SendText(response, 400, "Categorie invalida.");
        return;
    }
    if (!IsSafeUploadName(name)) {
        SendText(response, 400, "Nume de fisier invalid.");
        return;
    }
    std::string file;
    if (!FindUploadFile(UploadsFolder(category), name, file)) {
        SendText(response, 404, "Fisierul nu a fost gasit.");
        return;
    }
    std::string content, error;
    // A file that vanished since the search gives the same 404 as one that was never there.
    if (!ReadFile(file, content, error)) {
        SendText(response, 404, "Fisierul nu a fost gasit.");
        return;
    }
    response.Status = 200;
    response.ContentType = UploadContentType(name);
    response.Body = std::move(content);
}

void ServeWebPage(THttpResponse& response, const std::string& fileName,
                  const std::string& missingText, const std::string& readErrorText) {
    const std::string path = WebFolder() + "/" + fileName;
    if (!FileExists(path)) {
        SendText(response, 404, missingText + path);
        return;
    }
    std::string raw, error;
    if (!ReadFile(path, raw, error)) {
        SendText(response, 500, readErrorText + error);
        return;
    }
    response.Status = 200;
    response.ContentType = "text/html; charset=utf-8";
    response.SetHeader("Cache-Control", "no-cache, no-store, must-revalidate");
    response.Body = DecodePageText(raw);
}

void HandlePageScript(const THttpRequest& request, THttpResponse& response) {
    // Bare names of the script folder only: no sub-folder, nothing but scripts.
    const std::string name = request.PathLower.substr(std::string("/js/").size());
    const bool script = name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0;
    std::string raw, error;
    const std::string path = WebFolder() + "/js/" + name;
    // The order matters: || stops at the first failure, so the disk is asked only about a name
    // that passed the checks. The name is looked up as it stands in PathLower, without
    // FindUploadFile's search across letter case.
    if (!script || !IsSafeUploadName(name) || !FileExists(path) || !ReadFile(path, raw, error)) {
        SendText(response, 404, "Fisierul nu a fost gasit.");
        return;
    }
    response.Status = 200;
    response.ContentType = "text/javascript; charset=utf-8";
    response.SetHeader("Cache-Control", "no-cache, no-store, must-revalidate");
    response.Body = DecodePageText(raw);
}

void HandleSalesConsolePage(const THttpRequest& /*request*/, THttpResponse& response) {
    ServeWebPage(response, "sales.html",
                 "Consola de vanzari nu a fost gasita pe server. Copiaza sales.html in: ",
                 "Eroare la citirea consolei de vanzari: ");
}

// adminSession is copied into the first handler and moved into the second; the other order would
// leave the first with a moved-from check. server and run are held by reference and must outlive
// the table. No row names a limit, so each takes bodies up to kJsonBodyLimit.
void RegisterServerRoutes(TRouteTable& routes, TKestrovaServer& server, TServiceRun& run,
                          TAdminSessionCheck adminSession) {
    for (const char* path : {"/sale", "/sales", "/vanzare", "/vanzari"})
        routes.Add(path, HandleSalesConsolePage);
    routes.AddPrefix("/js/", HandlePageScript);
    routes.Add("/server/config",
               [&server, adminSession](const THttpRequest& request, THttpResponse& response) {
                   HandleServerConfig(server, adminSession, request, response);
               });
    routes.Add("/server/restart", [&server, &run, adminSession = std::move(adminSession)](
                                      const THttpRequest& request, THttpResponse& response) {
        HandleServerRestart(server, run, adminSession, request, response);
    });
}

}  // namespace kv
