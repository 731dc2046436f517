/*
 * Lets a super-user copy, restore, import and reset the data of the sales database over HTTP.
 * Every handler checks the super-user login first, then the HTTP method, and only then reads the
 * request, so a refused caller starts no work. A restore takes several calls that share one
 * uploaded file: inspect stores it and hands out a token, and each apply call finds it again by
 * that token until one is marked as the last. The import runs in the opposite direction, pulling
 * from a MySQL source built from the request, and its safety backup is fetched later by a token of
 * its own. Failures inside a restore, import or reset are answered 200 with "success" false, so
 * the client must read the body.
 */
#include "salesapi/MaintenanceRoutes.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "salesapi/DownloadStamp.h"
#include "salesapi/SuperUserGuard.h"
#include "stores/sales/maintenance/DatabaseResetStore.h"
#include "stores/sales/maintenance/MySqlNomenclatureSource.h"
#include "stores/sales/maintenance/NomenclatoareBackupStore.h"
#include "stores/sales/maintenance/NomenclatoareImportStore.h"
#include "stores/sessions/SaleGuards.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace nommaint;

inline constexpr const char* kBackupDenied =
    "Doar utilizatorii super_user pot face backup la nomenclatoare.";
inline constexpr const char* kRestoreDenied =
    "Doar utilizatorii super_user pot restaura nomenclatoare.";
inline constexpr const char* kImportDenied =
    "Doar utilizatorii super_user pot importa nomenclatoare dintr-o baza externa.";
inline constexpr const char* kImportBackupDenied =
    "Doar utilizatorii super_user pot descarca acest backup.";
inline constexpr const char* kResetDenied =
    "Doar utilizatorii super_user pot reseta informatiile din baza de date.";

// An upload waits this long for its apply calls.
constexpr auto kUploadLifetime = std::chrono::hours(1);

// Takes the data by value and moves it into the reply, so a caller that moves its string in pays
// for no copy of the whole database. The name goes between the quotes as it stands and must hold
// no quote or line break; both callers build it from fixed text and a stamp.
void SendSqliteFile(THttpResponse& response, std::string data, const std::string& AName) {
    response.Status = 200;
    response.ContentType = "application/x-sqlite3";
    response.SetHeader("Content-Disposition", "attachment; filename=\"" + AName + "\"");
    response.Body = std::move(data);
}

void HandleNomenclatoareBackup(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    if (!RequireSuperUserLogin(sessions, request, response, kBackupDenied)) return;
    if (!RequireGet(request, response)) return;
    // The store writes to a path while the reply needs bytes, so the copy passes through a
    // temporary file. Its "nombackup_out_" prefix is not one that SweepOldUploads looks for, which
    // is why each way out below removes the file itself.
    const std::string target = TPaths::Folder("Temp") + "/nombackup_out_" + StampMs() + ".sqlite3";
    std::string error;
    if (!NomenclatoareBackupStore::BackupNomenclatoare(target, error)) {
        RemoveQuietly(target);
        return SendError(response, 500, 500, "Eroare la generarea backup-ului: " + error);
    }
    std::string data;
    if (!ReadFile(target, data, error)) {
        RemoveQuietly(target);
        return SendError(response, 500, 500,
                         "Backup generat, dar nu a putut fi citit pentru trimitere: " + error);
    }
    // The bytes are in memory by now, so the file can go before the reply is filled.
    RemoveQuietly(target);
    SendSqliteFile(response, std::move(data),
                   "nomenclatoare_backup_" + DownloadStamp() + ".sqlite3");
}

// Inspect and apply must both build the path here, as the token is all that links them. The token
// "abc" gives "nombackup_in_abc.sqlite3" in the Temp folder; a change to the prefix or ending must
// also be made in SweepOldUploads, or old uploads would stay.
std::string UploadPath(const std::string& AToken) {
    return TPaths::Folder("Temp") + "/nombackup_in_" + AToken + ".sqlite3";
}

// Uploads whose apply calls never came.
void SweepOldUploads(const std::string& AFolder) {
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - kUploadLifetime;
    // The error_code forms end the sweep quietly when the folder cannot be read, so a failed
    // cleaning does not stop the upload that called it.
    for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The prefix has 13 characters and the ending 8, so a name shorter than 21 cannot hold
        // both. Everything else in the folder, the outgoing backups included, is left alone.
        if (!StartsWith(name, "nombackup_in_") || name.size() < 21 ||
            name.compare(name.size() - 8, 8, ".sqlite3") != 0)
            continue;
        // A separate code for each file: an error on one of them must not reach ec, which would
        // end the loop.
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        const auto written = it->last_write_time(fe);
        // Only a file whose time could be read is removed. One written 61 minutes ago goes, one
        // written 59 minutes ago stays for its apply calls.
        if (!fe && written < limit) fs::remove(it->path(), fe);
    }
}

// Both lists start as TJson::array(), so a group without tables, or a backup without groups, is
// sent as [] and the client can loop over it without a null check.
TJson GroupsJson(const std::vector<TNomGroupInfo>& AGroups) {
    TJson groups = TJson::array();
    for (const auto& g : AGroups) {
        TJson tables = TJson::array();
        for (const auto& t : g.Tables)
            tables.push_back(
                TJson{{"table", t.TableName}, {"present", t.Present}, {"rowCount", t.RowCount}});
        groups.push_back(TJson{{"key", g.Key},
                               {"label", g.GroupLabel},
                               {"allPresent", g.AllPresent},
                               {"totalRows", g.TotalRows},
                               {"tables", tables}});
    }
    return groups;
}

void HandleNomenclatoareRestoreInspect(const THttpRequest& request, THttpResponse& response,
                                       TSaleSessions& sessions) {
    if (!RequireSuperUserLogin(sessions, request, response, kRestoreDenied)) return;
    if (!RequirePost(request, response)) return;
    // The body is the SQLite file itself and not JSON, which is why this route is registered with
    // a body limit of its own.
    const std::string& body = ReadRequestBody(request);
    if (body.empty())
        return SendError(response, 400, 400, "Fisierul de backup lipseste din corpul cererii.");
    // Old uploads are cleared only here, when a new one arrives. Apply does not look at the age of
    // a file, so an upload older than the hour still works until the next inspect call sweeps it.
    SweepOldUploads(TPaths::Folder("Temp"));
    const std::string token = NewGuid();
    const std::string path = UploadPath(token);
    try {
        // Written whole or not at all; a failure (a full disk) names its reason.
        WriteFileAtomic(path, body);
    } catch (const std::exception& e) {
        return SendError(
            response, 500, 500,
            std::string("Fisierul de backup nu a putut fi salvat pe server: ") + e.what());
    }
    std::string error;
    std::vector<TNomGroupInfo> groups;
    // The inspection reports failure through the error text alone, so that text must be empty here
    // for the groups to count.
    NomenclatoareBackupStore::InspectNomBackup(path, error, groups);
    if (!error.empty()) {
        // The client never learns the token of a refused file, so no apply call could use it or
        // clear it away.
        RemoveQuietly(path);
        return SendError(response, 422, 422, "Fisierul de backup nu a putut fi analizat: " + error);
    }
    // From here the file stays on disk, and the token in this reply is the only way back to it.
    SendJsonDoc(response, 200,
                TJson{{"success", true}, {"token", token}, {"groups", GroupsJson(groups)}});
}

void HandleNomenclatoareRestoreApply(const THttpRequest& request, THttpResponse& response,
                                     TSaleSessions& sessions) {
    if (!RequireSuperUserLogin(sessions, request, response, kRestoreDenied)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string token = JsonStr(body, "token");
    const std::string group = JsonStr(body, "group");
    if (token.empty() || group.empty())
        return SendError(response, 400, 400, "\"token\" si \"group\" sunt obligatorii.");
    // The token becomes part of a file name, so its form is checked before UploadPath uses it.
    if (!IsFileToken(token)) return SendError(response, 400, 400, "\"token\" invalid.");
    const std::string path = UploadPath(token);
    // Happens after a call marked "last" or after a sweep; 410 tells the client to start again
    // with a new upload.
    if (!FileExists(path))
        return SendError(response, 410, 410,
                         "Sesiunea de restaurare a expirat sau fisierul de backup nu mai exista "
                         "pe server - reincarcati fisierul.");
    // A body without "wipeFirst" asks for the wipe; a client that does not want it must send
    // false.
    const TNomRestoreResult r =
        NomenclatoareBackupStore::RestoreNomGroup(path, group, JsonBool(body, "wipeFirst", true));
    // The upload is removed with the call marked "last" even when that group failed, so another
    // try needs a new upload. Without the mark the file waits for a later sweep.
    if (JsonBool(body, "last", false)) RemoveQuietly(path);
    TJson reply{{"success", r.Success}, {"group", group}, {"rowsRestored", r.RowsRestored}};
    if (!r.Success) reply["errorMessage"] = r.ErrorMsg;
    SendJsonDoc(response, 200, reply);
}

void HandleSettingsDatabaseReset(const THttpRequest& request, THttpResponse& response,
                                 TSaleSessions& sessions) {
    if (!RequireSuperUserLogin(sessions, request, response, kResetDenied)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    // The fallback equals none of the three scopes, so a body that yields it is refused with 400
    // and a reset never starts from a default.
    const std::string scope = JsonStrOnly(body, "scope", "\x01");
    if (scope != "totala" && scope != "nomenclatoare" && scope != "vanzari")
        return SendError(response, 400, 400,
                         "\"scope\" trebuie sa fie \"totala\", \"nomenclatoare\" sau \"vanzari\".");
    std::vector<std::string> files;
    std::string error;
    const bool ok = DatabaseResetStore::ResetDatabase(scope, files, error);
    TJson names = TJson::array();
    // Only the last part of each path is sent, so "/data/copy.db" becomes "copy.db". The list goes
    // out on failure too, and names the backups that the reset reported before it stopped.
    for (const auto& f : files) names.push_back(fs::path(f).filename().string());
    TJson reply{{"success", ok}, {"backupFiles", names}};
    if (!ok) reply["errorMessage"] = error;
    SendJsonDoc(response, 200, reply);
}

// ---- the import from an external MySQL database

// The members of the test and apply requests, checked alike.
// "host", "port", "database", "username", "password" as texts (a number as
// its text; absent or null as empty).
bool ReadImportRequest(const THttpRequest& request, THttpResponse& response, TJson& body,
                       TNomImportConnParams& params) {
    // A false result means the reply is already written and the caller must only return. The body
    // is handed back as well, because the apply route still reads "confirm" from it. Port, user
    // name and password may be empty; only a blank host or database is refused.
    if (!ParseJsonObjectBody(request, response, body)) return false;
    params.Host = JsonStr(body, "host");
    params.Port = JsonStr(body, "port");
    params.Database = JsonStr(body, "database");
    params.Username = JsonStr(body, "username");
    params.Password = JsonStr(body, "password");
    if (IsBlank(params.Host, kAnySpace) || IsBlank(params.Database, kAnySpace)) {
        SendError(response, 400, 400, "\"host\" si \"database\" sunt obligatorii.");
        return false;
    }
    return true;
}

void HandleNomenclatoareImportMySqlTest(const THttpRequest& request, THttpResponse& response,
                                        TSaleSessions& sessions) {
    if (!RequireSuperUserLogin(sessions, request, response, kImportDenied)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    TNomImportConnParams params;
    if (!ReadImportRequest(request, response, body, params)) return;
    TMySqlNomenclatureSource source(params);
    // The preview is a static call and needs no import store, so this route can be bound with the
    // sessions alone, unlike apply.
    const TNomImportPreview p = TNomenclatoareImportStore::PreviewExternalNomenclature(source);
    if (!p.Success)
        return SendJsonDoc(response, 200, TJson{{"success", false}, {"errorMessage", p.ErrorMsg}});
    SendJsonDoc(response, 200,
                TJson{{"success", true},
                      {"categoriiCount", p.CategoriiCount},
                      {"subcategoriiCount", p.SubcategoriiCount},
                      {"sectiiCount", p.SectiiCount},
                      {"produseCount", p.ProduseCount},
                      {"tvaCount", p.TvaCount}});
}

void HandleNomenclatoareImportMySqlApply(const THttpRequest& request, THttpResponse& response,
                                         TNomenclatoareImportStore& importStore,
                                         TOssKdsStore* orderDisplays, TSaleSessions& sessions) {
    if (!RequireSuperUserLogin(sessions, request, response, kImportDenied)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    TNomImportConnParams params;
    if (!ReadImportRequest(request, response, body, params)) return;
    // Absent counts as false, so the import that empties the local lists runs only on an explicit
    // true. The test comes before the MySQL source is built.
    if (!JsonBool(body, "confirm", false))
        return SendError(response, 400, 400,
                         "Confirmare lipsa (\"confirm\":true) - operatia goleste si reimporta "
                         "nomenclatoarele locale.");
    TMySqlNomenclatureSource source(params);
    const TNomImportResult r = importStore.ImportExternalNomenclature(source, orderDisplays);
    TJson reply{{"success", r.Success}};
    // Set before the outcome is looked at: after a failed import the operator needs this token
    // most, to fetch the state from before it.
    if (!r.BackupFileToken.empty()) reply["backupFileToken"] = r.BackupFileToken;
    // The counts and warnings go out only with a success, so a client must not expect them beside
    // "errorMessage".
    if (r.Success) {
        reply["categoriiImportate"] = r.CategoriiImportate;
        reply["subcategoriiImportate"] = r.SubcategoriiImportate;
        reply["sectiiImportate"] = r.SectiiImportate;
        reply["produseImportate"] = r.ProduseImportate;
        reply["produseSarite"] = r.ProduseSarite;
        reply["tvaImportate"] = r.TvaImportate;
        if (!r.TvaConfigNotice.empty()) reply["tvaConfigNotice"] = r.TvaConfigNotice;
        reply["warnings"] = r.Warnings;
    } else {
        reply["errorMessage"] = r.ErrorMsg;
    }
    SendJsonDoc(response, 200, reply);
}

void HandleNomenclatoareImportMySqlBackup(const THttpRequest& request, THttpResponse& response,
                                          TSaleSessions& sessions) {
    if (!RequireSuperUserLogin(sessions, request, response, kImportBackupDenied)) return;
    if (!RequireGet(request, response)) return;
    const std::string path = TNomenclatoareImportStore::ImportBackupPath(request.Param("token"));
    // The store answers a bad token and a vanished file alike with an empty path, so the client
    // cannot tell them apart and both get 404.
    if (path.empty())
        return SendError(response, 404, 404,
                         "Fisierul de backup nu a fost gasit (token invalid sau fisier "
                         "expirat/sters).");
    std::string data, error;
    if (!ReadFile(path, data, error))
        return SendError(response, 500, 500, "Fisierul de backup nu a putut fi citit: " + error);
    // Unlike the temporary copy of the plain backup, this file is not removed after reading, so
    // the same token can serve another download.
    SendSqliteFile(response, std::move(data),
                   "nomenclatoare_backup_inainte_de_import_" + DownloadStamp() + ".sqlite3");
}

}  // namespace

// WithSessions fits handlers that need only the sessions besides request and response. The
// import's apply takes two more arguments, hence its lambda, which holds importStore and sessions
// by reference and the orderDisplays pointer by value, null included.
void RegisterMaintenanceRoutes(TRouteTable& routes, TNomenclatoareImportStore& importStore,
                               TOssKdsStore* orderDisplays, TSaleSessions& sessions) {
    routes.Add("/sale/nomenclatoare/backup", WithSessions(sessions, HandleNomenclatoareBackup));
    routes.Add("/sale/nomenclatoare/restore/inspect",
               WithSessions(sessions, HandleNomenclatoareRestoreInspect), kFileBodyLimit);
    routes.Add("/sale/nomenclatoare/restore/apply",
               WithSessions(sessions, HandleNomenclatoareRestoreApply));
    routes.Add("/sale/nomenclatoare/import/mysql/test",
               WithSessions(sessions, HandleNomenclatoareImportMySqlTest));
    routes.Add("/sale/nomenclatoare/import/mysql/apply",
               [&importStore, orderDisplays, &sessions](const THttpRequest& request,
                                                        THttpResponse& response) {
                   HandleNomenclatoareImportMySqlApply(request, response, importStore,
                                                       orderDisplays, sessions);
               });
    routes.Add("/sale/nomenclatoare/import/mysql/backup",
               WithSessions(sessions, HandleNomenclatoareImportMySqlBackup));
    routes.Add("/sale/settings/database-reset",
               WithSessions(sessions, HandleSettingsDatabaseReset));
}

}  // namespace kv
