#include "payments/verifone/VerifoneEcrAdapter.h"

#include <fmt/format.h>

#include "platform/Clock.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

const char* const kNotConnected = "Nu este conectat";

int LongReplyWaitMs() {
    return TimeoutMs("verifone.reply", 120000);
}
int ShortReplyWaitMs() {
    return TimeoutMs("verifone.short.reply", 10000);
}
int ReaderTurnMs() {
    return TimeoutMs("verifone.reader.turn", 500);
}

TSerialSettings VerifoneLine(std::uint32_t ABaud) {
    TSerialSettings s;
    s.BaudRate = ABaud;
    s.Framing = TSerialFraming::F8N1;
    s.Rts = true;
    s.Dtr = false;
    s.Timeouts = TSerialTimeouts{50, 10, 2000, 10, 1000};
    s.PurgeOnOpen = true;
    return s;
}

}  // namespace

TVerifoneEcrAdapter::TVerifoneEcrAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Verifone] ", TReportFamily::Network) {
    if (FConfig.VerifonePort.empty()) FConfig.VerifonePort = "COM1";
    if (FConfig.VerifoneBaud == 0) FConfig.VerifoneBaud = 115200;
}

TVerifoneEcrAdapter::~TVerifoneEcrAdapter() {
    // Also ends a transaction thread, which reports to this adapter.
    Disconnect();
}

bool TVerifoneEcrAdapter::Connect() {
    const std::string& port = FConfig.VerifonePort;
    Log("Conectare Verifone ECR pe " + port);
    if (RefuseWhenBusy()) return false;
    StopReader();
    CloseComPort(FPort, false);
    TComPortParams params;
    params.PortName = port;
    params.NoPortText = "Nu e configurat portul COM";
    params.Settings = VerifoneLine(FConfig.VerifoneBaud);
    params.SettingsRefusedText = "SetCommState a esuat (port ocupat sau parametri invalizi)";
    std::string error;
    if (!OpenComPort(FPort, params, error)) {
        SetLastError(error);
        Log("Eroare serial: " + error);
        return false;
    }
    FStopReader = false;
    FReaderThread = std::thread([this] { ReaderLoop(); });

    const TVerifoneReply reply = Exchange(vfStatus, "");
    if (!reply.Valid || reply.Status != 0) {
        const std::string text = "Terminal Verifone nu raspunde. Verificati portul " + port +
                                 " si ca terminalul este pornit.";
        SetLastError(text);
        Log("Eroare: " + text);
        StopReader();
        CloseComPort(FPort, true);
        return false;
    }
    FConnected = true;
    Log("Verifone VX675 conectat OK.");
    return true;
}

void TVerifoneEcrAdapter::StopReader() {
    {
        // A request still waiting for its reply gives up at once.
        std::lock_guard lock(FLock);
        FStopReader = true;
    }
    FRespCv.notify_all();
    FPort.Abort();
    if (FReaderThread.joinable()) FReaderThread.join();
}

void TVerifoneEcrAdapter::Disconnect() {
    FConnected = false;
    StopReader();
    // A transaction thread waiting for its reply has just been woken: it
    // reports its failure and ends before the port goes.
    FTransThread.reset();
    CloseComPort(FPort, false);
    Log("Deconectat Verifone.");
}

bool TVerifoneEcrAdapter::IsConnected() {
    return FConnected.load() && FPort.IsOpen();
}

void TVerifoneEcrAdapter::ReaderLoop() {
    TVerifoneFrameGatherer gatherer;
    std::uint8_t buffer[4096];
    // First-byte mode: a turn returns as soon as anything arrives, or after
    // the turn's length with nothing.
    const TSerialTimeouts turn{TSerialTimeouts::kMax, TSerialTimeouts::kMax,
                               static_cast<std::uint32_t>(ReaderTurnMs()), 0, 0};
    while (!FStopReader.load()) {
        const TIoResult r = FPort.Read(buffer, sizeof buffer, turn);
        if (r.Count > 0) gatherer.Add(buffer, r.Count);
        while (auto frame = gatherer.Take()) {
            {
                std::lock_guard lock(FLock);
                // Unasked frames never pile up without bound.
                if (FResponses.size() >= 16) FResponses.pop_front();
                FResponses.push_back(std::move(*frame));
            }
            FRespCv.notify_all();
        }
        if (r.Broken()) {
            if (!FStopReader.load()) MarkLinkLost("Linia seriala s-a pierdut");
            break;
        }
        if (FPort.AbortRaised()) break;
    }
}

TVerifoneReply TVerifoneEcrAdapter::Exchange(std::uint8_t ACmd, const std::string& AData,
                                             bool* AWritten) {
    const TVerifoneBytes frame = VerifoneRequestFrame(ACmd, VerifoneAscii(AData));
    {
        // Frames that came before the request answer nothing.
        std::lock_guard lock(FLock);
        FResponses.clear();
    }
    if (!FPort.Write(frame).Ok()) {
        SetLastError("Eroare scriere serial Verifone");
        return {};
    }
    if (AWritten) *AWritten = true;
    const int waitMs = VerifoneIsLongCommand(ACmd) ? LongReplyWaitMs() : ShortReplyWaitMs();
    TVerifoneBytes response;
    {
        std::unique_lock lock(FLock);
        if (!FRespCv.wait_for(lock, std::chrono::milliseconds(waitMs),
                              [this] { return !FResponses.empty() || FStopReader.load(); }) ||
            FResponses.empty()) {
            SetLastError("Timeout raspuns Verifone");
            return {};
        }
        response = std::move(FResponses.front());
        FResponses.pop_front();
    }
    TVerifoneReply reply = VerifoneParseReply(response);
    if (!reply.Valid) SetLastError("Frame Verifone invalid");
    return reply;
}

std::int64_t TVerifoneEcrAdapter::LongestWaitMs() const {
    return LongReplyWaitMs();
}

bool TVerifoneEcrAdapter::RefuseWhenBusy() {
    if (FTransRunning.load()) {
        SetLastError(kTerminalBusyText);
        return true;
    }
    FTransThread.reset();  // finished: join it
    return false;
}

bool TVerifoneEcrAdapter::StartTransaction(std::uint8_t ACmd, const std::string& AData,
                                           const std::string& AStatus) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (RefuseWhenBusy()) return false;
    // Purchases raise their status text before anything is checked.
    if (!AStatus.empty()) Status(AStatus);
    FTransRunning = true;
    FTransThread = std::make_unique<TAdapterThread>(
        [this, ACmd, AData] {
            bool written = false;
            const TVerifoneReply reply = Exchange(ACmd, AData, &written);
            const TVerifoneTransOutcome o = VerifoneTransOutcome(reply);
            FTransStatusText = o.StatusText;
            // Without a readable reply the request either never went out or
            // the terminal may have run it: the reason says which.
            if (!reply.Valid) return NoAnswerResult(written, GetLastError());
            return o.Result;
        },
        [this](const TPayResult& ARes) {
            // Free before the caller hears the outcome, so its next request is
            // not told that the terminal is busy.
            FTransRunning = false;
            Status(FTransStatusText);
            FireTransComplete(ARes);
        });
    return true;
}

bool TVerifoneEcrAdapter::Purchase(std::int64_t AmountCents) {
    Log(fmt::format("Purchase {} RON", LogAmount(AmountCents)));
    Status("Verifone: Prezentati cardul...");
    if (RefuseAmount(AmountCents, kTerminalMaxAmount)) return false;
    return StartTransaction(vfPurchase, VerifonePurchaseData(AmountCents), "");
}

bool TVerifoneEcrAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    Log(fmt::format("Purchase+Tip {} + {} RON", LogAmount(AmountCents), LogAmount(TipCents)));
    Status("Verifone: Prezentati cardul...");
    if (RefuseAmount(AmountCents, kTerminalMaxAmount) || RefuseAmount(TipCents, kTerminalMaxAmount))
        return false;
    return StartTransaction(vfPurchase, VerifonePurchaseData(AmountCents, TipCents), "");
}

bool TVerifoneEcrAdapter::PurchaseWithCashback(std::int64_t AmountCents,
                                               std::int64_t CashbackCents) {
    // The cash handed over is charged with the purchase.
    Log(CashbackChargedText("Verifone ECR", AmountCents, CashbackCents));
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TVerifoneEcrAdapter::Authorization(std::int64_t AmountCents) {
    Log("Authorization: mapat pe Purchase (Verifone ECR nu suporta pre-auth).");
    return Purchase(AmountCents);
}

bool TVerifoneEcrAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                       const std::string& AuthID) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log(fmt::format("VoidPurchase {} RRN={}", LogAmount(AmountCents), RRN));
    if (RefuseAmount(AmountCents, kTerminalMaxAmount)) return false;
    return StartTransaction(vfVoid, VerifoneVoidData(AmountCents, RRN, AuthID),
                            "Verifone: Anulare in curs...");
}

bool TVerifoneEcrAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                            const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TVerifoneEcrAdapter::VoidLastTransaction() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log("VoidLastTransaction via Verifone ECR");
    return StartTransaction(vfVoidLast, "", "Verifone: Anulare ultima tranzactie...");
}

bool TVerifoneEcrAdapter::EndOfDay() {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    Log("EndOfDay (Settlement) via Verifone ECR");
    return StartTransaction(vfSettlement, "", "Verifone: Inchidere zi...");
}

bool TVerifoneEcrAdapter::TestConnection() {
    bool ok = false;
    if (!IsConnected()) {
        SetLastError(kNotConnected);
    } else if (!RefuseWhenBusy()) {
        const TVerifoneReply reply = Exchange(vfStatus, "");
        ok = reply.Valid && reply.Status == 0;
        if (reply.Valid && !ok)
            SetLastError("Verifone: Eroare ST=" + VerifoneStatusHex(reply.Status));
    }
    if (!ok) Log("TestConnection esuat: " + GetLastError());
    return ok;
}

bool TVerifoneEcrAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    if (!FPort.IsOpen()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (RefuseWhenBusy()) return false;
    const TVerifoneReply reply = Exchange(vfTerminalInfo, "");
    if (!reply.Valid || reply.Status != 0) return false;
    const std::vector<std::string> fields = VerifoneFields(reply.Data, 4);
    Info.ModelName = fields[0];
    Info.SerialNumber = fields[1];
    Info.FirmwareVer = fields[2];
    Info.TerminalID = fields[3];
    Info.Provider = ppVerifone;
    return true;
}

bool TVerifoneEcrAdapter::SetDateTime(TTimePoint ADateTime) {
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (RefuseWhenBusy()) return false;
    const std::tm tm = LocalTm(ADateTime);
    const TVerifoneReply reply =
        Exchange(vfSetDateTime, VerifoneDateTimeText(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                                     tm.tm_hour, tm.tm_min, tm.tm_sec));
    if (reply.Valid && reply.Status == 0) return true;
    SetLastError("SetDateTime: ST=" + VerifoneStatusHex(reply.Valid ? reply.Status : 0xFF));
    return false;
}

bool TVerifoneEcrAdapter::SetCurrentDateTime() {
    return SetDateTime(TClock::Now());
}

bool TVerifoneEcrAdapter::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TTimePoint{};
    if (!IsConnected()) {
        SetLastError(kNotConnected);
        return false;
    }
    if (RefuseWhenBusy()) return false;
    const TVerifoneReply reply = Exchange(vfGetDateTime, "");
    if (!reply.Valid || reply.Status != 0 || reply.Data.size() < 14) {
        const std::uint8_t st = !reply.Valid ? 0xFF : reply.Status;
        SetLastError("GetDateTime: ST=" + VerifoneStatusHex(st));
        return false;
    }
    const std::string text = reply.Data.substr(0, 14);
    const auto dt = VerifoneParseDateTime(text);
    TTimePoint tp;
    if (!dt || !ParseDateTime(fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", dt->Year,
                                          dt->Month, dt->Day, dt->Hour, dt->Minute, dt->Second),
                              tp)) {
        SetLastError("GetDateTime: format invalid: " + text);
        return false;
    }
    ADateTime = tp;
    return true;
}

}  // namespace kv
