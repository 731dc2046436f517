// Machine and device settings of the hub, kept in the INI file beside the
// executable (TPaths::IniFile()).
//
// TAppSettings is plain data: construct it for the first-start defaults, then
// LoadFromIni / SaveToIni. Keys the object does not know (other sections, other
// keys of known sections, comments) survive a save. The API keys and
// passwords are written machine-protected (platform/SecretBox.h) and read back
// in clear; a hand-written clear value still loads and is protected by the
// next save.
//
// Threads: TAppSettings itself has no lock. The service shares its one
// instance through TSharedSettings: readers take a copy (Get) and never see a
// half-applied change; the configuration routes change it with Update or
// UpdateAndSave, which run the change and the file write under the same lock,
// so the file always matches the last change made in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "host/ProviderConfig.h"

namespace kv {

class TAppSettings {
public:
    // Every field at its first-start value (what a new file is written with).
    TAppSettings();

    std::int32_t ServerPort;
    bool UseHTTPS;
    std::string CertFile;
    std::string KeyFile;
    std::string CAFile;
    std::int32_t HTTPPort;
    TPayProvider Provider;
    TProviderConfig ProvConfig;
    std::int32_t TimeoutSec;
    std::int32_t PosConnectTimeoutSec;
    bool EnableLogs;
    bool FiscalAsyncMode;
    std::int32_t FiscalWaitTimeoutSec;
    bool FiscalAutoResumeOnStartup;
    std::string FiscalVendor;
    std::string FiscalConnType;
    std::string FiscalComPort;
    std::int32_t FiscalBaudRate;
    std::string FiscalIP;
    std::int32_t FiscalTcpPort;
    std::string FiscalPassword;
    std::string FiscalAdminPassword;
    std::int32_t FiscalDefaultOperatorNum;
    std::string FiscalDefaultOperatorPassword;
    bool FiscalReadStatusPerLine;
    std::string ScaleModel;
    std::string ScalePort;
    std::int32_t ScaleBaud;
    std::string DisplayProto;
    std::string DisplayPort;
    std::int32_t DisplayBaud;
    // Connections the server serves at once for one peer address.
    std::int32_t MaxConnectionsPerPeer;
    // Size of the day's service log file, in MiB, after which it rolls over
    // to a numbered file; 0: no limit.
    std::int32_t LogMaxMB;
    // The origins whose web pages may call the hub ("*": every one; see
    // host/RemoteAccess.h), and the key that callers not on this computer
    // must send to reach the device routes (empty: none; kept protected).
    std::string AllowedOrigins;
    std::string RemoteApiKey;
    // Protected values of the file that could not be opened by this process
    // (machine key unreadable or of another computer): "Section/Key" -> the
    // sealed text as read; their fields load empty. A save writes such a
    // value back unchanged while its field is still empty, so a process that
    // cannot open the secrets does not wipe them with its next save.
    std::map<std::string, std::string> UnopenedSealed;

    // Reads every known key; a missing key or an unparsable number/Boolean
    // takes the key's "missing" default (which differs from the constructor's
    // value for some hosts and ports). A missing file reads as all defaults.
    // Fields without a key are left as they are.
    void LoadFromIni(const std::string& APath);
    // Writes every known key into the file, keeping everything else in it.
    // The file is replaced atomically with mode 0640. Throws std::runtime_error
    // when the file (or the machine key for protected values) cannot be written;
    // the fields keep their values.
    void SaveToIni(const std::string& APath) const;
};

// One value of an INI file read the way LoadFromIni reads it: section and key
// names compare case-insensitively, the value is trimmed, the first occurrence
// wins. Empty when the file, the section or the key is missing; the value is
// returned as written (a machine-protected value is not opened here).
std::string ReadIniValue(const std::string& APath, const std::string& ASection,
                         const std::string& AKey);

// The service's one settings instance, safe to read and change from any thread.
class TSharedSettings {
public:
    TSharedSettings() = default;
    explicit TSharedSettings(TAppSettings initial) : FSettings(std::move(initial)) {}
    TSharedSettings(const TSharedSettings&) = delete;
    TSharedSettings& operator=(const TSharedSettings&) = delete;

    // A consistent copy of the current settings.
    TAppSettings Get() const;
    // Replaces the whole object.
    void Set(const TAppSettings& settings);
    // Runs the change on the shared object under the lock.
    void Update(const std::function<void(TAppSettings&)>& change);
    // Runs the change and writes the file under one lock. When the write
    // fails the change stays in memory and the error is thrown.
    void UpdateAndSave(const std::function<void(TAppSettings&)>& change, const std::string& APath);

private:
    mutable std::mutex FLock;
    TAppSettings FSettings;
};

}  // namespace kv
