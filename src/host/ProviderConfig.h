// The card-terminal kinds and the one record holding every terminal setting.
// The settings object keeps one TProviderConfig and each adapter copies it
// whole when it is made. A default-constructed record is blank (empty texts,
// zeros, false); the payment manager fills its own defaults in its copy.
// It lives with the settings, below the payments floor that reads it.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Stored in one byte; values outside 0..15 can come from a settings file and
// are handled by the catalogue as "unknown".
enum TPayProvider : std::uint8_t {
    ppDatecs = 0,
    ppMyPOS = 1,
    ppMyPOSK300 = 2,
    ppViva = 3,
    ppNexo = 4,
    ppIngenicoTIM = 5,
    ppVerifone = 6,
    ppNewland = 7,
    ppSmartPay = 8,
    ppGPE = 9,
    ppAimHypercom = 10,
    ppAimPcEcr = 11,
    ppPaytenEpay = 12,
    ppPaytenEftpos = 13,
    ppOderoPos = 14,
    ppMellon = 15,
};

inline constexpr int kPayProviderCount = 16;

struct TProviderConfig {
    std::string CurrencyCode;
    bool PrintReceipts = false;
    std::string SerialPort;
    std::uint32_t BaudRate = 0;

    std::string MyPOSHost;
    std::uint16_t MyPOSPort = 0;
    std::string MyPOSApiKey;

    std::string K300Host;
    std::uint16_t K300Port = 0;
    std::string K300ComPort;

    std::string VivaHost;
    std::uint16_t VivaPort = 0;
    std::string VivaApiKey;
    std::string VivaMerchant;
    std::string VivaTerminal;

    std::string NexoHost;
    std::uint16_t NexoPort = 0;
    std::string NexoUser;
    std::string NexoPass;
    std::string NexoPOIID;

    std::string TIMHost;
    std::uint16_t TIMPort = 0;
    std::string TIMWorkstationID;

    std::string VerifonePort;
    std::uint32_t VerifoneBaud = 0;

    std::string NewlandPort;
    std::uint32_t NewlandBaud = 0;

    std::string GPEPort;
    std::string GPEComPort;
    std::uint32_t GPEBaud = 0;
    std::int32_t GPETcpPort = 0;
    bool GPEUseTCP = false;
    std::string GPETerminalID;
    std::string GPEEcrID;
    std::string GPEEcrName;
    std::string GPEEcrVersion;
    bool GPEPrintOnECR = false;

    std::string AimComPort;
    std::uint32_t AimBaud = 0;      // reserved
    std::int32_t AimUUID = 0;       // reserved
    std::int32_t AimTimeoutMs = 0;  // reserved
    std::string AimLogFile;         // reserved
    bool AimKeepAliveEnabled = false;
    std::int32_t AimKeepAliveInterval = 0;

    std::string EpayHost;
    std::int32_t EpayPort = 0;
    std::string EpayComPort;
    std::string EpayTerminalName;
    std::int32_t EpayTimeoutMs = 0;

    std::string PeeComPort;
    std::uint32_t PeeBaud = 0;
    bool PeeUse7E1 = false;

    std::string OderoHost;
    std::uint16_t OderoPort = 0;

    std::string MellonHost;
    std::uint16_t MellonPort = 0;
    std::string MellonComPort;
    std::uint32_t MellonBaud = 0;
    bool MellonUse7E1 = false;
};

}  // namespace kv
