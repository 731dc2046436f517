#include "payments/TerminalLink.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/Timeouts.h"

namespace kv {

TTerminalLink::TTerminalLink(TErrorSetter ASetLastError)
    : FSetLastError(std::move(ASetLastError)) {}

TTerminalLink::~TTerminalLink() {
    Close(false);
}

void TTerminalLink::SetError(const std::string& AText) {
    if (FSetLastError) FSetLastError(AText);
}

bool TTerminalLink::IsOpen() const {
    return FMode == TTerminalLinkMode::Tcp ? FTcp.IsOpen() : FPort.IsOpen();
}

bool TTerminalLink::OpenSerial(const std::string& APortName, std::uint32_t ABaudRate, bool A7E1) {
    Close(false);
    FMode = TTerminalLinkMode::Serial;
    FBroken = false;
    TSerialSettings s;
    s.BaudRate = ABaudRate;
    s.Framing = A7E1 ? TSerialFraming::F7E1 : TSerialFraming::F8N1;
    s.Dtr = false;
    s.Rts = false;
    s.Timeouts.ReadInterval = 50;
    s.Timeouts.ReadMultiplier = 0;
    s.Timeouts.ReadConstant = static_cast<std::uint32_t>(TimeoutMs("card.serial.read", 100));
    s.Timeouts.WriteMultiplier = 0;
    s.Timeouts.WriteConstant = static_cast<std::uint32_t>(TimeoutMs("card.serial.write", 3000));
    s.IgnoreRefusedSettings = false;
    s.PurgeOnOpen = true;
    if (!FPort.Open(APortName, s)) {
        SetError(FPort.ErrorText());
        return false;
    }
    return true;
}

bool TTerminalLink::OpenTcp(const std::string& AHost, std::uint16_t APort, int AReceiveTimeoutMs,
                            const std::string& ARefusedText, std::string& AUsedAddress) {
    Close(false);
    FMode = TTerminalLinkMode::Tcp;
    FBroken = false;
    if (!FTcp.Connect(AHost, APort, TimeoutMs("card.tcp.connect", 10000))) {
        AUsedAddress = FTcp.Address();
        SetError(FTcp.ConnectError() == TTcpConnectError::Socket
                     ? std::string("Nu pot crea socket TCP")
                     : ARefusedText);
        FTcp.Close();
        return false;
    }
    AUsedAddress = FTcp.Address();
    FTcp.SetReceiveTimeout(AReceiveTimeoutMs);
    return true;
}

void TTerminalLink::SetReceiveTimeout(int AMs) {
    FTcp.SetReceiveTimeout(AMs);
}

void TTerminalLink::Close(bool APurge) {
    if (FTcp.IsOpen()) FTcp.Close();
    if (FPort.IsOpen()) {
        if (APurge) FPort.Purge(true, true);
        FPort.Close(false);
    }
}

void TTerminalLink::BreakLink() {
    FBroken = true;
    Close(false);
}

void TTerminalLink::Abort() {
    FPort.Abort();
    FTcp.Abort();
}

bool TTerminalLink::ReadByte(std::uint32_t ABudgetMs, std::uint8_t& AByte) {
    AByte = 0;
    if (FMode == TTerminalLinkMode::Tcp) {
        if (!FTcp.IsOpen()) return false;
        std::uint8_t b = 0;
        TIoResult r = FTcp.Receive(&b, 1);
        if (r.Ok() && r.Count == 1) {
            AByte = b;
            return true;
        }
        if (r.Broken()) BreakLink();
        return false;
    }
    if (!FPort.IsOpen()) return false;
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::milliseconds(ABudgetMs);
    do {
        std::uint8_t b = 0;
        TIoResult r = FPort.Read(&b, 1);
        if (r.Count == 1) {
            AByte = b;
            return true;
        }
        if (r.Broken()) {
            BreakLink();
            return false;
        }
        if (r.Status == TIoStatus::Aborted) return false;
    } while (std::chrono::steady_clock::now() - start < budget);
    return false;
}

bool TTerminalLink::WriteAll(const std::vector<std::uint8_t>& AData) {
    if (AData.empty()) return true;
    if (FMode == TTerminalLinkMode::Tcp) {
        TIoResult r = FTcp.IsOpen() ? FTcp.SendAll(AData) : TIoResult{0, TIoStatus::Closed, 0};
        if (r.Ok() && r.Count == AData.size()) return true;
        SetError("Eroare scriere pe socket TCP");
        if (r.Broken()) BreakLink();
        return false;
    }
    TIoResult r = FPort.IsOpen() ? FPort.Write(AData) : TIoResult{0, TIoStatus::Closed, 0};
    if (r.Ok() && r.Count == AData.size()) return true;
    SetError("Eroare scriere pe port serial");
    if (r.Broken()) BreakLink();
    return false;
}

std::string TTerminalLink::HexDump(const std::vector<std::uint8_t>& AData) {
    std::string out;
    out.reserve(AData.size() * 3);
    for (std::uint8_t b : AData) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{:02x}", b);
    }
    return out;
}

std::string TTerminalLink::HexDumpUpper(const std::vector<std::uint8_t>& AData) {
    std::string out;
    out.reserve(AData.size() * 3);
    for (std::uint8_t b : AData) out += fmt::format("{:02X} ", b);
    return out;
}

std::vector<std::string> TTerminalLink::SplitFields(const std::string& AText, char ASeparator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = AText.find(ASeparator, start);
        if (pos == std::string::npos) {
            out.push_back(AText.substr(start));
            return out;
        }
        out.push_back(AText.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string TTerminalLink::FieldAt(const std::vector<std::string>& AFields, int AIndex) {
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= AFields.size()) return {};
    return AFields[static_cast<size_t>(AIndex)];
}

std::string TTerminalLink::JoinFields(const std::vector<std::string>& AFields, char ASeparator) {
    std::string out;
    for (size_t i = 0; i < AFields.size(); ++i) {
        if (i) out += ASeparator;
        out += AFields[i];
    }
    return out;
}

}  // namespace kv
