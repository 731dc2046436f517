/*
 * Moves the server's settings between an INI file, TAppSettings and the threads that share them.
 * KeyTable ties a section and key to a member; the constructor, LoadFromIni and SaveToIni all walk
 * it, with Assign turning text into the member and ValueText turning it back. TIniDoc keeps the
 * file as lines, so a save leaves those it does not know in place. Protected values are opened by
 * TSecretBox on loading and sealed on saving, and one that cannot be opened is remembered so that
 * a save does not lose it. TSharedSettings guards one settings object with a lock.
 */
#include "host/AppSettings.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <variant>
#include <vector>

#include "host/ServiceLog.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SecretBox.h"
#include "platform/Text.h"

namespace kv {
namespace {

// ---------------------------------------------------------------------------
// A line-preserving INI document: lines that are not known keys (comments,
// blank lines, other sections and keys) are written back exactly as read.
// Section and key names compare case-insensitively; the first occurrence wins.

// Lines lose their CR before they are trimmed, so only blanks and tabs are
// white space here.
std::string Trim(const std::string& s) {
    // The kv:: is needed: it picks the two-argument function of the outer namespace that this one
    // wraps.
    return kv::Trim(s, " \t");
}

bool SameName(const std::string& a, const std::string& b) {
    return SameIgnoringCase(a, b);
}

class TIniDoc {
public:
    void Parse(const std::string& text) {
        FLines.clear();
        size_t pos = 0;
        // A UTF-8 byte order mark would otherwise stick to the first line and hide a section
        // header there. Text does not write it back.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            std::string line =
                text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            FLines.push_back(line);
            // A last line without a line feed is kept. A file that ends in one gets no extra empty
            // line, because the loop stops at the end of the text.
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
    }

    // Searches every section of that name, in file order, and leaves value alone when the key is
    // not found. A key that Write adds to the first such section therefore wins over the same key
    // in a later one.
    bool Read(const std::string& section, const std::string& key, std::string& value) const {
        std::string current;
        bool inSection = false;
        for (const auto& line : FLines) {
            std::string name;
            if (IsSection(line, name)) {
                inSection = SameName(name, section);
                continue;
            }
            std::string k;
            std::string v;
            if (inSection && IsKey(line, k, v) && SameName(k, key)) {
                value = v;
                return true;
            }
        }
        return false;
    }

    // Replaces the key's line in the first section of that name, or adds one there. The insertion
    // point starts below the header and moves past each key line, so a new key lands after the
    // last key and before blank lines that close the section. With [Server], Port=8080, a blank
    // line and [Scale], it goes in at index 2.
    void Write(const std::string& section, const std::string& key, const std::string& value) {
        std::string entry = key + "=" + value;
        bool inSection = false;
        bool sectionSeen = false;
        size_t insertAt = FLines.size();
        for (size_t i = 0; i < FLines.size(); ++i) {
            std::string name;
            if (IsSection(FLines[i], name)) {
                if (inSection) break;  // end of the first matching section
                inSection = SameName(name, section);
                if (inSection && !sectionSeen) {
                    sectionSeen = true;
                    insertAt = i + 1;
                }
                continue;
            }
            if (!inSection) continue;
            std::string k;
            std::string v;
            if (IsKey(FLines[i], k, v)) {
                if (SameName(k, key)) {
                    // The whole line is replaced, so blanks around the equals sign and the old
                    // spelling of the key are not kept.
                    FLines[i] = entry;
                    return;
                }
                insertAt = i + 1;
            }
        }
        if (!sectionSeen) {
            // Sets the new section apart with one blank line, unless the document is empty or
            // already ends in a blank one.
            if (!FLines.empty() && !Trim(FLines.back()).empty()) FLines.push_back("");
            FLines.push_back("[" + section + "]");
            FLines.push_back(entry);
            return;
        }
        FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    }

    std::string Text() const {
        std::string out;
        // Every line ends in CR LF, whatever the file had before; Parse accepts both forms.
        for (const auto& line : FLines) out += line + "\r\n";
        return out;
    }

private:
    static bool IsSection(const std::string& line, std::string& name) {
        std::string t = Trim(line);
        // The bracket has to be the last character after trimming: "[ Server ]" names Server, but
        // a header followed by a remark on the same line is no header.
        if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
        name = Trim(t.substr(1, t.size() - 2));
        return true;
    }

    // Splits at the first equals sign, so "ApiKey=a=b" gives the value "a=b". Only a whole line
    // can be a remark; a semicolon after a value belongs to the value. An empty value still counts
    // as a key that is present.
    static bool IsKey(const std::string& line, std::string& key, std::string& value) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') return false;
        size_t eq = t.find('=');
        if (eq == std::string::npos) return false;
        key = Trim(t.substr(0, eq));
        value = Trim(t.substr(eq + 1));
        return !key.empty();
    }

    std::vector<std::string> FLines;
};

// ---------------------------------------------------------------------------
// The key table: section, key, field, first-start value, missing-key default.

using TField =
    std::variant<std::int32_t TAppSettings::*, bool TAppSettings::*, std::string TAppSettings::*,
                 TPayProvider TAppSettings::*, std::string TProviderConfig::*,
                 std::uint32_t TProviderConfig::*, std::uint16_t TProviderConfig::*,
                 std::int32_t TProviderConfig::*, bool TProviderConfig::*>;

// CreateValue is what a new TAppSettings starts with; MissingValue is used by a load when the file
// lacks the key or its number does not parse. They can differ: the Datecs port is empty in a new
// object but COM3 after loading a file without that key. Protected values pass through TSecretBox
// on their way to and from the file.
struct TKeyDef {
    const char* Section;
    const char* Key;
    TField Field;
    const char* CreateValue;
    const char* MissingValue;
    bool Protected = false;
};

using S = TAppSettings;
using P = TProviderConfig;

// Built on the first call, so even a settings object made during static initialisation finds it
// ready. Section and Key are the names in existing files: after a rename here the old line is no
// longer read, the setting falls back to MissingValue, and a save leaves the old line beside the
// new one. The row order is also the order in which a save adds absent keys.
const std::vector<TKeyDef>& KeyTable() {
    static const std::vector<TKeyDef> table = {
        {"Server", "Port", &S::ServerPort, "8080", "8080"},
        {"Server", "HTTPS", &S::UseHTTPS, "0", "0"},
        {"Server", "CertFile", &S::CertFile, "", ""},
        {"Server", "KeyFile", &S::KeyFile, "", ""},
        {"Server", "CAFile", &S::CAFile, "", ""},
        {"Server", "HTTPPort", &S::HTTPPort, "1157", "1157"},
        {"Provider", "Type", &S::Provider, "0", "0"},
        {"Datecs", "Port", &P::SerialPort, "", "COM3"},
        {"Datecs", "BaudRate", &P::BaudRate, "115200", "115200"},
        {"MyPOS", "Host", &P::MyPOSHost, "", "192.168.1.50"},
        {"MyPOS", "Port", &P::MyPOSPort, "8080", "8080"},
        {"MyPOS", "ApiKey", &P::MyPOSApiKey, "", "", true},
        {"K300", "Host", &P::K300Host, "", "192.168.1.51"},
        {"K300", "Port", &P::K300Port, "0", "4321"},
        {"K300", "ComPort", &P::K300ComPort, "", "COM5"},
        {"Viva", "Host", &P::VivaHost, "", "192.168.1.60"},
        {"Viva", "Port", &P::VivaPort, "8080", "8080"},
        {"Viva", "ApiKey", &P::VivaApiKey, "", "", true},
        {"Viva", "Merchant", &P::VivaMerchant, "", ""},
        {"Viva", "Terminal", &P::VivaTerminal, "", ""},
        {"Nexo", "Host", &P::NexoHost, "", "192.168.1.70"},
        {"Nexo", "Port", &P::NexoPort, "7500", "7500"},
        {"Nexo", "User", &P::NexoUser, "user", "user"},
        {"Nexo", "Pass", &P::NexoPass, "qovx", "qovx", true},
        {"Nexo", "POIID", &P::NexoPOIID, "", ""},
        {"TIM", "Host", &P::TIMHost, "", "192.168.1.80"},
        {"TIM", "Port", &P::TIMPort, "80", "80"},
        {"TIM", "WorkstationID", &P::TIMWorkstationID, "", "ECR1"},
        {"Verifone", "Port", &P::VerifonePort, "", "COM4"},
        {"Verifone", "BaudRate", &P::VerifoneBaud, "115200", "115200"},
        {"Newland", "Port", &P::NewlandPort, "", "COM5"},
        {"Newland", "BaudRate", &P::NewlandBaud, "115200", "115200"},
        {"GPE", "Port", &P::GPEPort, "", ""},
        {"GPE", "ComPort", &P::GPEComPort, "", ""},
        {"GPE", "BaudRate", &P::GPEBaud, "9600", "9600"},
        {"GPE", "TcpPort", &P::GPETcpPort, "2050", "2050"},
        {"GPE", "UseTCP", &P::GPEUseTCP, "0", "0"},
        {"GPE", "TerminalID", &P::GPETerminalID, "", ""},
        {"GPE", "EcrID", &P::GPEEcrID, "", ""},
        {"GPE", "EcrName", &P::GPEEcrName, "Mirovantel", "Mirovantel"},
        {"GPE", "EcrVersion", &P::GPEEcrVersion, "1.0", "1.0"},
        {"GPE", "PrintOnECR", &P::GPEPrintOnECR, "0", "0"},
        {"AimEcr", "ComPort", &P::AimComPort, "", "COM7"},
        {"AimEcr", "KeepAlive", &P::AimKeepAliveEnabled, "0", "0"},
        {"AimEcr", "KeepAliveInterval", &P::AimKeepAliveInterval, "10", "10"},
        {"PaytenEftpos", "ComPort", &P::PeeComPort, "", "COM6"},
        {"PaytenEftpos", "BaudRate", &P::PeeBaud, "115200", "115200"},
        {"PaytenEftpos", "Use7E1", &P::PeeUse7E1, "0", "0"},
        {"PaytenEpay", "Host", &P::EpayHost, "", ""},
        {"PaytenEpay", "Port", &P::EpayPort, "6666", "6666"},
        {"PaytenEpay", "ComPort", &P::EpayComPort, "", ""},
        {"PaytenEpay", "TerminalName", &P::EpayTerminalName, "", ""},
        {"PaytenEpay", "TimeoutMs", &P::EpayTimeoutMs, "65000", "65000"},
        {"Mellon", "Host", &P::MellonHost, "", ""},
        {"Mellon", "Port", &P::MellonPort, "9000", "9000"},
        {"Mellon", "ComPort", &P::MellonComPort, "", ""},
        {"Mellon", "BaudRate", &P::MellonBaud, "9600", "9600"},
        {"Mellon", "Use7E1", &P::MellonUse7E1, "1", "1"},
        {"OderoPos", "Host", &P::OderoHost, "", "192.168.1.90"},
        {"OderoPos", "Port", &P::OderoPort, "9292", "9292"},
        {"Provider", "PrintReceipts", &P::PrintReceipts, "1", "1"},
        {"Provider", "Currency", &P::CurrencyCode, "946", "946"},
        {"Options", "TimeoutSec", &S::TimeoutSec, "120", "120"},
        {"Options", "PosConnectTimeoutSec", &S::PosConnectTimeoutSec, "8", "8"},
        {"Options", "EnableLogs", &S::EnableLogs, "0", "0"},
        {"Fiscal", "AsyncMode", &S::FiscalAsyncMode, "0", "0"},
        {"Fiscal", "WaitTimeoutSec", &S::FiscalWaitTimeoutSec, "15", "15"},
        {"Fiscal", "AutoResumeOnStartup", &S::FiscalAutoResumeOnStartup, "0", "0"},
        {"Fiscal", "Vendor", &S::FiscalVendor, "Tremol", "Tremol"},
        {"Fiscal", "ConnType", &S::FiscalConnType, "Serial", "Serial"},
        {"Fiscal", "ComPort", &S::FiscalComPort, "COM3", "COM3"},
        {"Fiscal", "BaudRate", &S::FiscalBaudRate, "9600", "9600"},
        {"Fiscal", "IP", &S::FiscalIP, "", ""},
        {"Fiscal", "TcpPort", &S::FiscalTcpPort, "0", "0"},
        {"Fiscal", "Password", &S::FiscalPassword, "", "", true},
        {"Fiscal", "AdminPassword", &S::FiscalAdminPassword, "", "", true},
        {"Fiscal", "DefaultOperatorNum", &S::FiscalDefaultOperatorNum, "1", "1"},
        {"Fiscal", "DefaultOperatorPassword", &S::FiscalDefaultOperatorPassword, "", "", true},
        {"Fiscal", "ReadStatusPerLine", &S::FiscalReadStatusPerLine, "0", "0"},
        {"Scale", "Model", &S::ScaleModel, "", ""},
        {"Scale", "Port", &S::ScalePort, "COM3", "COM3"},
        {"Scale", "Baud", &S::ScaleBaud, "9600", "9600"},
        {"Display", "Protocol", &S::DisplayProto, "", ""},
        {"Display", "Port", &S::DisplayPort, "COM4", "COM4"},
        {"Display", "Baud", &S::DisplayBaud, "9600", "9600"},
        {"Server", "MaxConnectionsPerPeer", &S::MaxConnectionsPerPeer, "32", "32"},
        {"Options", "LogMaxMB", &S::LogMaxMB, "100", "100"},
        {"Server", "AllowedOrigins", &S::AllowedOrigins, "*", "*"},
        {"Server", "RemoteApiKey", &S::RemoteApiKey, "", "", true},
    };
    return table;
}

// Decimal integer with an optional sign, within [lo, hi].
bool ParseInt(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    std::string t = Trim(text);
    const char* b = t.data();
    const char* e = t.data() + t.size();
    // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
    if (b != e && *b == '+') ++b;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(b, e, v);
    // The whole text has to be used up: "80a" stops at the letter and fails, as do an empty text
    // and a number beyond 64 bits. On failure out is left alone.
    if (ec != std::errc() || ptr != e || b == e) return false;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// Held in 64 bits, so ParseInt compares the full number before any cast narrows it.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Stores a text value (from the file, or a table default) into the field.
// Numbers that do not parse give false and leave the field as it is.
bool Assign(TAppSettings& s, const TField& field, const std::string& text) {
    // The exact pointer-to-member type picks the branch at compile time: members of TAppSettings
    // are set on s itself, those of TProviderConfig on s.ProvConfig. Text fields take anything and
    // cannot fail.
    std::int64_t v = 0;
    return std::visit(
        [&](auto member) -> bool {
            using M = decltype(member);
            if constexpr (std::is_same_v<M, std::string S::*>) {
                s.*member = text;
                return true;
            } else if constexpr (std::is_same_v<M, std::string P::*>) {
                s.ProvConfig.*member = text;
                return true;
            } else if constexpr (std::is_same_v<M, bool S::*>) {
                if (!ParseInt(text, kI32Min, kI32Max, v)) return false;
                // Any number but 0 is true, so "2" is accepted and saved later as "1". A word such
                // as "true" does not parse and returns false.
                s.*member = v != 0;
                return true;
            } else if constexpr (std::is_same_v<M, bool P::*>) {
                if (!ParseInt(text, kI32Min, kI32Max, v)) return false;
                s.ProvConfig.*member = v != 0;
                return true;
            } else if constexpr (std::is_same_v<M, std::int32_t S::*>) {
                if (!ParseInt(text, kI32Min, kI32Max, v)) return false;
                s.*member = static_cast<std::int32_t>(v);
                return true;
            } else if constexpr (std::is_same_v<M, std::int32_t P::*>) {
                if (!ParseInt(text, kI32Min, kI32Max, v)) return false;
                s.ProvConfig.*member = static_cast<std::int32_t>(v);
                return true;
            } else if constexpr (std::is_same_v<M, TPayProvider S::*>) {
                if (!ParseInt(text, kI32Min, kI32Max, v)) return false;
                // The kind is one byte; values the catalogue does not know
                // stay out of range and read as "unknown" there.
                s.*member = static_cast<TPayProvider>(static_cast<std::uint8_t>(v));
                return true;
            } else if constexpr (std::is_same_v<M, std::uint16_t P::*>) {
                // Port fields are 16-bit: a larger number keeps its low 16 bits.
                if (!ParseInt(text, kI32Min, kI32Max, v)) return false;
                // For example 70000 is stored as 4464, which is 70000 - 65536.
                s.ProvConfig.*member = static_cast<std::uint16_t>(static_cast<std::uint32_t>(v));
                return true;
            } else {
                // Stops the build when TField gains a type without a branch of its own, which
                // would otherwise be handled as an unsigned 32-bit number.
                static_assert(std::is_same_v<M, std::uint32_t P::*>);
                // Accept the unsigned range too, so a large speed written by a
                // save reads back the same.
                if (!ParseInt(text, kI32Min, kU32Max, v)) return false;
                s.ProvConfig.*member = static_cast<std::uint32_t>(v);
                return true;
            }
        },
        field);
}

// The reverse of Assign: what a branch returns here has to be text that Assign reads back to the
// same value, or a save followed by a load would change the setting.
std::string ValueText(const TAppSettings& s, const TField& field) {
    return std::visit(
        [&](auto member) -> std::string {
            using M = decltype(member);
            if constexpr (std::is_same_v<M, std::string S::*>) {
                return s.*member;
            } else if constexpr (std::is_same_v<M, std::string P::*>) {
                return s.ProvConfig.*member;
            } else if constexpr (std::is_same_v<M, bool S::*>) {
                return s.*member ? "1" : "0";
            } else if constexpr (std::is_same_v<M, bool P::*>) {
                return s.ProvConfig.*member ? "1" : "0";
            } else if constexpr (std::is_same_v<M, TPayProvider S::*>) {
                // Written as its number, the form in which Assign reads it.
                return std::to_string(static_cast<int>(s.*member));
            } else if constexpr (std::is_member_object_pointer_v<M> &&
                                 std::is_same_v<M, std::int32_t S::*>) {
                return std::to_string(s.*member);
            } else {
                // Serves the three number types of TProviderConfig; a new number type there needs
                // no branch here, but does need one in Assign.
                return std::to_string(s.ProvConfig.*member);
            }
        },
        field);
}

}  // namespace

TAppSettings::TAppSettings()
    : ServerPort(0),
      UseHTTPS(false),
      HTTPPort(0),
      Provider(ppDatecs),
      TimeoutSec(0),
      PosConnectTimeoutSec(0),
      EnableLogs(false),
      FiscalAsyncMode(false),
      FiscalWaitTimeoutSec(0),
      FiscalAutoResumeOnStartup(false),
      FiscalBaudRate(0),
      FiscalTcpPort(0),
      FiscalDefaultOperatorNum(0),
      FiscalReadStatusPerLine(false),
      ScaleBaud(0),
      DisplayBaud(0),
      MaxConnectionsPerPeer(0),
      LogMaxMB(0) {
    // Replaces the plain starting values above with the table's, so ServerPort goes from 0 to
    // 8080. Those starting values still matter: Assign leaves a field as it is when a table text
    // does not parse, and the field must not be undefined then.
    for (const auto& def : KeyTable()) Assign(*this, def.Field, def.CreateValue);
}

// Returns the text as it stands in the file, so a protected key comes back in its stored form, not
// opened. An unreadable file, an absent key and an empty value all give an empty string.
std::string ReadIniValue(const std::string& APath, const std::string& ASection,
                         const std::string& AKey) {
    TIniDoc ini;
    std::string text;
    if (ReadFile(APath, text)) ini.Parse(text);
    std::string value;
    return ini.Read(ASection, AKey, value) ? value : std::string();
}

// Sets every field of the table, so nothing from before the load survives in them. A file that
// cannot be read is no error: the document stays empty and each key gets its MissingValue.
void TAppSettings::LoadFromIni(const std::string& APath) {
    TIniDoc ini;
    std::string text;
    if (ReadFile(APath, text)) ini.Parse(text);
    // Sealed texts kept from an earlier load must not be written into a file they did not come
    // from.
    UnopenedSealed.clear();
    for (const auto& def : KeyTable()) {
        std::string value;
        if (!ini.Read(def.Section, def.Key, value)) {
            Assign(*this, def.Field, def.MissingValue);
            continue;
        }
        if (def.Protected) {
            std::string plain;
            if (!TSecretBox::Open(value, plain)) {
                ServiceLog(
                    std::string("[Setari] Valoarea protejata [") + def.Section + "] " + def.Key +
                    " nu poate fi descifrata pe acest calculator; se foloseste o valoare goala.");
                // Drops whatever the failed call may have left in plain, so the field really
                // becomes empty.
                plain.clear();
                // Keeps the sealed text under a name such as "MyPOS/ApiKey", from which SaveToIni
                // puts it back. Text that is not sealed is not kept.
                if (TSecretBox::IsSealed(value))
                    UnopenedSealed[std::string(def.Section) + "/" + def.Key] = value;
            }
            value = plain;
        }
        // A number that does not parse falls back: "Port=abc" under [Server] gives 8080. Text
        // fields always succeed, so an empty "Host=" stays empty and does not take the
        // MissingValue.
        if (!Assign(*this, def.Field, value)) Assign(*this, def.Field, def.MissingValue);
    }
}

// Reads the file again before writing, so lines added to it since the load survive. With no file
// there yet it starts from an empty document and writes every key of the table. The write comes
// last, so a throw before it leaves the file as it was.
void TAppSettings::SaveToIni(const std::string& APath) const {
    TIniDoc ini;
    std::string text;
    if (ReadFile(APath, text)) {
        ini.Parse(text);
    } else if (FileExists(APath)) {
        // Writing over a file we cannot read would lose its other sections.
        throw std::runtime_error("Fisierul de setari " + APath + " nu poate fi citit.");
    }
    for (const auto& def : KeyTable()) {
        // A line break inside a value would start a new line of the file (and could
        // plant keys); values are single-line, so breaks become blanks.
        std::string value = OneLine(ValueText(*this, def.Field));
        if (def.Protected) {
            auto kept = UnopenedSealed.find(std::string(def.Section) + "/" + def.Key);
            // The kept text goes back only while the setting is still empty. Once a new value has
            // been entered, that one is sealed and replaces it.
            if (value.empty() && kept != UnopenedSealed.end())
                value = kept->second;
            else
                value = TSecretBox::Seal(value);
        }
        ini.Write(def.Section, def.Key, value);
    }
    // The mode is octal: read and write for the owner, read for the group, nothing for others.
    WriteFileAtomic(APath, ini.Text(), 0640);
}

// Hands out a copy, so the caller works on one consistent set of values that later changes do not
// touch.
TAppSettings TSharedSettings::Get() const {
    std::lock_guard lock(FLock);
    return FSettings;
}

// Replaces the whole object. A Get, an edit and a Set would undo what another thread changed in
// between; Update makes such an edit under one lock.
void TSharedSettings::Set(const TAppSettings& settings) {
    std::lock_guard lock(FLock);
    FSettings = settings;
}

// The callback runs with the lock held, so Get waits in other threads until it returns and it
// should be short. What it changed before throwing stays changed.
void TSharedSettings::Update(const std::function<void(TAppSettings&)>& change) {
    std::lock_guard lock(FLock);
    change(FSettings);
}

// The file is written under the same lock, so two saves cannot overlap and the file follows the
// order of the changes. Memory is changed first: when SaveToIni throws, the caller gets the
// exception and the new values stay in use.
void TSharedSettings::UpdateAndSave(const std::function<void(TAppSettings&)>& change,
                                    const std::string& APath) {
    std::lock_guard lock(FLock);
    change(FSettings);
    FSettings.SaveToIni(APath);
}

}  // namespace kv
