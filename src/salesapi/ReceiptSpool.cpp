#include "salesapi/ReceiptSpool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "host/RouteHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Digest.h"
#include "platform/NewFile.h"
#include "platform/Paths.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "salesapi/SaleReceiptRoutes.h"
#include "stores/sales/SalesStore.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";
constexpr const char* kDoneFolder = "procesate/";
constexpr std::string_view kContentKeyPrefix = "spool-";
// Copies of one sale without a key written this close together are one sale:
// the create route's window for a repeated request.
constexpr std::chrono::minutes kSameSaleWindow{10};

void Log(const TSpoolLog& ALog, const std::string& line) {
    if (ALog) ALog(line);
}

uint32_t TickMs() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

// "yyyymmdd_hhnnss_zzz" of a local time.
std::string SpoolStamp(TTimePoint now) {
    const std::tm t = LocalTm(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms);
}

// The key of a sale that came without one: "spool-", the SHA-256 (hex) of
// the sale as posted (its members in order, without "username" and
// "clientKey", so a copy posted under another session is the same sale),
// "-" and the file's name without ".json", which begins with its time of
// writing. The name keeps every file's key its own, as the database wants;
// the content tells the replay that two files hold the same sale.
std::string ContentKey(const TJson& ASale, const std::string& AName) {
    TJson sale = ASale;
    sale.erase("username");
    sale.erase("clientKey");
    const std::string digest = Sha256Digest(DumpJsonEscaped(sale));
    return std::string(kContentKeyPrefix) +
           HexLower(reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) + "-" +
           AName.substr(0, AName.size() - 5);
}

// The file's text for a name: the body re-written with the session's user
// name last and, when it carries no usable key, one made from its content.
std::string SpoolText(const std::string& ABody, const std::string& AUsername,
                      const std::string& AName) {
    TJson doc;
    if (!ParseJsonText(ABody, doc) || !doc.is_object()) return std::string(kBom) + ABody + "\r\n";
    doc.erase("username");
    if (Trim(JsonStr(doc, "clientKey")).empty()) {
        const std::string key = ContentKey(doc, AName);
        doc.erase("clientKey");
        doc["clientKey"] = key;
    }
    doc["username"] = AUsername;
    return std::string(kBom) + DumpJsonEscaped(doc) + "\r\n";
}

// For a content key, the range of keys of the same sale spooled within the
// window either side of it: the same digest, and a name whose time of
// writing ("yyyymmdd_hhnnss", local) is at most the window away. False for
// any other key.
bool SameSaleKeyRange(const std::string& AKey, std::string& AFrom, std::string& ATo) {
    constexpr size_t kDigestHex = 64;
    constexpr size_t kStampChars = 15;  // yyyymmdd_hhnnss
    const size_t stampAt = kContentKeyPrefix.size() + kDigestHex + 1;
    if (AKey.size() < stampAt + kStampChars || !StartsWith(AKey, kContentKeyPrefix) ||
        AKey[stampAt - 1] != '-')
        return false;
    const std::string stamp = AKey.substr(stampAt, kStampChars);
    TTimePoint written;
    if (stamp[8] != '_' || !ParseDateTime(stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" +
                                              stamp.substr(6, 2) + " " + stamp.substr(9, 2) + ":" +
                                              stamp.substr(11, 2) + ":" + stamp.substr(13, 2),
                                          written))
        return false;
    const std::string prefix = AKey.substr(0, stampAt);
    AFrom = prefix + SpoolStamp(written - kSameSaleWindow).substr(0, kStampChars);
    // '~' sorts after every character a name holds after its stamp.
    ATo = prefix + SpoolStamp(written + kSameSaleWindow).substr(0, kStampChars) + "~";
    return true;
}

// A receipt already stored for the file's sale: by its own key, or, for a
// sale spooled without one, one replayed from another copy of that sale.
TSalesReceipt StoredReceiptOf(const TSalesReceiptInput& in) {
    TSalesReceipt found = TSalesStore::TryGetReceiptByClientKey(in.ClientKey);
    std::string from, to;
    if (!found.Found && SameSaleKeyRange(in.ClientKey, from, to))
        found = TSalesStore::TryGetReceiptByClientKeyBetween(from, to);
    return found;
}

// Moves a file under its own name into the done folder; fails (throws) when
// the done folder already holds a file of that name.
void MoveToDone(const std::string& folder, const std::string& name) {
    const std::string from = folder + name;
    const std::string to = folder + kDoneFolder + name;
    int err = 0;
    if (!LinkNewName(from, to, err))
        throw std::runtime_error(
            SystemErrorText("mutare in " + std::string(kDoneFolder) + name, err));
    RemoveFileName(from);
    SyncFolder(folder + kDoneFolder);
    SyncFolder(folder);
}

void ReplayOne(const std::string& folder, const std::string& name, const TSpoolLog& ALog) {
    try {
        std::string text, error;
        if (!ReadFile(folder + name, text, error)) throw std::runtime_error(error);
        if (text.rfind(kBom, 0) == 0) text.erase(0, 3);
        TJson doc;
        TSalesReceiptInput in;
        if (!ParseJsonText(text, doc) || !doc.is_object() || !ParseReceiptInput(doc, "", in)) {
            Log(ALog,
                "[Bon vanzare] Salvare de rezerva: fisier ilizibil, il lasam pe loc: " + name);
            return;
        }
        int32_t existing = 0, created = 0;
        {
            // The write lock the create route's look-up and save hold too (its
            // write section): a sale re-sent by its till while the replay runs
            // is stored once.
            TSalesLockOnlySection lock;
            const TSalesReceipt found = StoredReceiptOf(in);
            if (found.Found)
                existing = found.ID;
            else
                created = TSalesStore::CreateReceipt(in);
        }
        if (existing > 0) {
            MoveToDone(folder, name);
            Log(ALog,
                fmt::format("[Bon vanzare] Salvare de rezerva: comanda nr. {} era deja in baza "
                            "(bon #{}) - fisier marcat ca procesat.",
                            in.OrderNr, existing));
        } else if (created > 0) {
            MoveToDone(folder, name);
            Log(ALog, fmt::format("[Bon vanzare] Salvare de rezerva: comanda nr. {} recuperata in "
                                  "baza ca bon #{}.",
                                  in.OrderNr, created));
        }
    } catch (const std::exception& e) {
        Log(ALog,
            fmt::format("[Bon vanzare] Salvare de rezerva: {} nu a putut fi reluat inca ({}) - "
                        "ramane pentru incercarea urmatoare.",
                        name, e.what()));
    }
}

}  // namespace

std::string ReceiptSpoolFolder() {
    const std::string folder = TPaths::Home() + "/Spool/bonuri/";
    if (!MakeDirs(folder))
        throw std::runtime_error(SystemErrorText("creare dosar " + folder, errno));
    return folder;
}

std::string SpoolReceiptCommand(const std::string& ABody, const std::string& AUsername,
                                int32_t AOrderNr, const std::string& AReason,
                                const TSpoolLog& ALog) {
    try {
        const std::string folder = ReceiptSpoolFolder();
        const std::string base = SpoolStamp(TClock::Now()) + "_cmd" + std::to_string(AOrderNr);
        std::string tempPath;
        std::string name;
        // A name is taken for good by link(), which never replaces a file; a
        // name already filed in the done folder is skipped too, as its key
        // may already name a stored receipt.
        for (int n = 1;; ++n) {
            if (n > 1000) throw std::runtime_error("niciun nume liber pentru " + base);
            name = n == 1 ? base + ".json" : base + "_" + std::to_string(n) + ".json";
            if (FileExists(folder + kDoneFolder + name)) continue;
            if (!tempPath.empty()) RemoveFileName(tempPath);
            // A name the replay does not list.
            tempPath = WriteSyncedTempFile(folder + ".spool", SpoolText(ABody, AUsername, name));
            int err = 0;
            if (LinkNewName(tempPath, folder + name, err)) break;
            if (err != EEXIST) {
                RemoveFileName(tempPath);
                throw std::runtime_error(SystemErrorText("creare " + folder + name, err));
            }
        }
        RemoveFileName(tempPath);
        SyncFolder(folder);
        Log(ALog, fmt::format("[Bon vanzare] Bonul pentru comanda nr. {} a fost pus in salvarea de "
                              "rezerva ({}). Motivul esecului in baza: {}. Vanzarea NU se pierde - "
                              "se reia automat.",
                              AOrderNr, name, AReason));
        return folder + name;
    } catch (const std::exception& e) {
        Log(ALog, std::string("[Bon vanzare] EROARE CRITICA: nu s-a putut scrie nici salvarea de "
                              "rezerva pe disc: ") +
                      e.what());
        return std::string();
    }
}

bool ClaimSpoolReplay(std::atomic<uint32_t>& AStamp, uint32_t ANowTick, uint32_t AIntervalMs) {
    uint32_t last = AStamp.load();
    const uint32_t next = ANowTick == 0 ? 1 : ANowTick;
    for (;;) {
        if (last != 0 && static_cast<uint32_t>(ANowTick - last) < AIntervalMs) return false;
        if (AStamp.compare_exchange_weak(last, next)) return true;
    }
}

TReceiptSpool::TReceiptSpool(TTickFn ATick) : FTick(std::move(ATick)) {
    if (!FTick) FTick = TickMs;
}

void TReceiptSpool::Replay(const TSpoolLog& ALog) {
    const int interval = std::max(0, TimeoutMs("sales.spool.replay", 30000));
    if (!ClaimSpoolReplay(FLastReplayTick, FTick(), static_cast<uint32_t>(interval))) return;
    std::string folder;
    std::vector<std::string> names;
    try {
        folder = ReceiptSpoolFolder();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.size() > 5 &&
                name.compare(name.size() - 5, 5, ".json") == 0)
                names.push_back(name);
        }
    } catch (...) {
        return;
    }
    if (names.empty()) return;
    // Oldest first: the names begin with their time of writing.
    std::sort(names.begin(), names.end());
    if (!MakeDirs(folder + kDoneFolder)) return;
    Log(ALog, fmt::format("[Bon vanzare] Salvare de rezerva: {} bonuri de reluat.", names.size()));
    for (const auto& name : names) ReplayOne(folder, name, ALog);
}

}  // namespace kv
