#include "payments/mellon/MellonAdapter.h"

#include <fmt/format.h>

#include <limits>

#include "payments/ProviderCatalog.h"
#include "payments/mellon/MellonFrames.h"
#include "platform/Clock.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

const char* const kNotConnected = "Nu este conectat";
constexpr std::int64_t kNoUpperLimit = std::numeric_limits<std::int64_t>::max();

// On TCP every byte waits the socket's receive time-out, whatever the budget.
int TcpReceiveMs() {
    return TimeoutMs("mellon.tcp.receive", 65000);
}
std::uint32_t EchoMs() {
    return static_cast<std::uint32_t>(TimeoutMs("mellon.echo", 10000));
}
std::uint32_t FirstReplyMs() {
    return static_cast<std::uint32_t>(TimeoutMs("mellon.first", 5000));
}
std::uint32_t ResultMs() {
    return static_cast<std::uint32_t>(TimeoutMs("mellon.result", 65000));
}

std::vector<std::uint8_t> BytesOf(const std::string& AText) {
    return {AText.begin(), AText.end()};
}

std::string LocalStamp() {
    const std::tm t = LocalTm(TClock::Now());
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec);
}

// Closes the link when the exchange ends, however it ends.
struct TLinkCloser {
    TTerminalLink& Link;
    ~TLinkCloser() { Link.Close(false); }
};

}  // namespace

TMellonAdapter::TMellonAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Mellon] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { SetLastError(t); }) {
    if (FConfig.MellonPort == 0) FConfig.MellonPort = 9000;
    if (FConfig.MellonBaud == 0) FConfig.MellonBaud = 9600;
}

TMellonAdapter::~TMellonAdapter() {
    FLink.Close(false);
}

bool TMellonAdapter::CompletesThroughHandler(TPayOperation Op) const {
    return Op != TPayOperation::EndOfDay;
}

// --- the line ------------------------------------------------------------------

bool TMellonAdapter::OpenLink() {
    if (FUseTCP) {
        std::string used;
        const std::string refused = fmt::format("Conexiune TCP refuzata catre {}:{}",
                                                FConfig.MellonHost, FConfig.MellonPort);
        if (!FLink.OpenTcp(FConfig.MellonHost, FConfig.MellonPort, TcpReceiveMs(), refused, used)) {
            // The refusal names the address actually tried.
            if (GetLastError() == refused && !used.empty() && used != FConfig.MellonHost)
                SetLastError(
                    fmt::format("Conexiune TCP refuzata catre {}:{}", used, FConfig.MellonPort));
            return false;
        }
        Log(fmt::format("Conectat TCP {}:{}", used, FConfig.MellonPort));
        return true;
    }
    if (!FLink.OpenSerial(FConfig.MellonComPort, FConfig.MellonBaud, FConfig.MellonUse7E1))
        return false;
    Log(fmt::format("Conectat Serial {} ({}, {})", FConfig.MellonComPort, FConfig.MellonBaud,
                    FConfig.MellonUse7E1 ? "7E1" : "8N1"));
    return true;
}

bool TMellonAdapter::SendMessage(const std::string& ABody) {
    const std::string text = MellonText(ABody, !FUseTCP);
    if (text.size() < static_cast<size_t>(kMellonMinText)) {
        SetLastError("Mesaj Mellon prea scurt (sub 7 bytes conform spec)");
        return false;
    }
    if (FUseTCP) {
        const std::vector<std::uint8_t> frame = MellonTcpFrame(text);
        Log(fmt::format("TX ({} bytes): {}  [{}]", frame.size(), TTerminalLink::HexDump(frame),
                        text));
        return FLink.WriteAll(frame);
    }
    const std::string symbol = MellonStartSymbol();
    const std::vector<std::uint8_t> symbolBytes = BytesOf(symbol);
    Log(fmt::format("TX simbol start (3 bytes): {}  [{}]", TTerminalLink::HexDump(symbolBytes),
                    symbol));
    if (!FLink.WriteAll(symbolBytes)) return false;
    const std::vector<std::uint8_t> length = MellonLength(text.size());
    Log(fmt::format("TX MSG SIZE (2 bytes): {}  [{}]", TTerminalLink::HexDump(length),
                    text.size()));
    if (!FLink.WriteAll(length)) return false;
    const std::vector<std::uint8_t> body = BytesOf(text);
    Log(fmt::format("TX body ({} bytes): {}  [{}]", text.size(), TTerminalLink::HexDump(body),
                    text));
    return FLink.WriteAll(body);
}

bool TMellonAdapter::ReceiveMessage(std::uint32_t ABudgetMs, std::string& APayload) {
    APayload.clear();
    std::vector<std::uint8_t> got;
    auto fail = [&](const std::string& AText) {
        if (!got.empty())
            Log(fmt::format("RX partial ({} bytes, timeout): {}", got.size(),
                            TTerminalLink::HexDump(got)));
        SetLastError(AText);
        if (FLink.Broken()) MarkLinkLost(AText);
        return false;
    };
    std::uint8_t b = 0;
    if (!FUseTCP) {
        std::string last;
        for (;;) {
            if (!FLink.ReadByte(ABudgetMs, b))
                return fail("Timeout asteptand simbolul de start (RCE/LEM)");
            got.push_back(b);
            last.push_back(static_cast<char>(b));
            if (last.size() > 3) last.erase(0, 1);
            if (last == "RCE" || last == "LEM") break;
        }
    }
    if (!FLink.ReadByte(ABudgetMs, b)) return fail("Timeout asteptand MSG SIZE (byte inalt)");
    got.push_back(b);
    int length = b << 8;
    if (!FLink.ReadByte(ABudgetMs, b)) return fail("Timeout asteptand MSG SIZE (byte jos)");
    got.push_back(b);
    length |= b;
    if (!MellonLengthPlausible(length)) {
        Log(fmt::format("RX invalid ({} bytes): {}", got.size(), TTerminalLink::HexDump(got)));
        SetLastError(fmt::format("MSG SIZE neplauzibil: {}", length));
        return false;
    }
    std::string text;
    text.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        if (!FLink.ReadByte(ABudgetMs, b))
            return fail(fmt::format("Timeout la byte {} din {} (payload)", i + 1, length));
        got.push_back(b);
        text.push_back(static_cast<char>(b));
    }
    const TMellonReply reply = MellonParseReply(text);
    Log(fmt::format("RX ({} bytes): {}  [DIRECTION={} PAYLOAD={}]", got.size(),
                    TTerminalLink::HexDump(got), reply.Direction, reply.Payload));
    APayload = reply.Payload;
    return true;
}

bool TMellonAdapter::Echo(std::string& APayload) {
    if (!SendMessage(kMellonEchoBody)) return false;
    return ReceiveMessage(EchoMs(), APayload);
}

// --- connection ------------------------------------------------------------------

bool TMellonAdapter::Connect() {
    FUseTCP = FConfig.MellonComPort.empty();
    if (FUseTCP && FConfig.MellonHost.empty()) {
        SetLastError("IP-ul terminalului Mellon nu este configurat");
        return false;
    }
    Status("Mellon: verificare conexiune (ECHO)...");
    if (!OpenLink()) return false;
    TLinkCloser closer{FLink};
    if (!SendMessage(kMellonEchoBody)) return false;
    std::string payload;
    if (!ReceiveMessage(EchoMs(), payload)) {
        SetLastError("POS nu a raspuns la ECHO - " + GetLastError());
        return false;
    }
    Log("Echo OK la conectare: " + payload);
    FConnected = true;
    return true;
}

void TMellonAdapter::Disconnect() {
    FLink.Close(false);
    FConnected = false;
    Log("Deconectat.");
}

bool TMellonAdapter::TestConnection() {
    if (!FConnected) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!OpenLink()) return false;
    TLinkCloser closer{FLink};
    std::string payload;
    if (!Echo(payload)) return false;
    Log("Echo OK: " + payload);
    return true;
}

bool TMellonAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    Info.Provider = ppMellon;
    SetLastError("GetTerminalInfo neimplementat - niciun mesaj dedicat documentat");
    return false;
}

// --- the transaction exchange --------------------------------------------------------

bool TMellonAdapter::Exchange(char AType, std::int64_t AAmount, TPayResult& ARes) {
    ARes = TPayResult{};
    if (!FConnected) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!OpenLink()) return false;
    TLinkCloser closer{FLink};

    FLastSession = MellonNextSession(FLastSession);
    ++FReceiptCounter;
    const std::string body = MellonTransactionBody(AType, FLastSession, AAmount,
                                                   CurrencyCodeOrDefault(FConfig.CurrencyCode),
                                                   LocalStamp(), FReceiptCounter);
    Status(fmt::format("Mellon: trimit {} sesiune {}...", AType, FLastSession));
    if (!SendMessage(body)) return false;
    // The terminal has the request: a missing or unreadable reply from here
    // on leaves the card's fate unknown. Its own refusals below are answers.
    auto unanswered = [this] {
        NoteUnansweredMoneyRequest();
        return false;
    };

    std::string payload;
    if (!ReceiveMessage(FirstReplyMs(), payload)) return unanswered();
    TMellonResult parsed = MellonParseResult(payload);
    switch (parsed.Kind) {
        case TMellonReplyKind::Busy:
            SetLastError("Terminal ocupat (BUSY) - reincercati");
            return false;
        case TMellonReplyKind::EmptyBatch:
            SetLastError("Batch gol - nimic de inchis");
            return false;
        case TMellonReplyKind::Error:
            SetLastError("Eroare terminal: " + payload);
            return false;
        default:
            break;
    }
    Status("Mellon: astept rezultatul tranzactiei (card/PIN/autorizare)...");
    if (!ReceiveMessage(ResultMs(), payload)) return unanswered();
    parsed = MellonParseResult(payload);
    if (parsed.Kind != TMellonReplyKind::Result && parsed.Kind != TMellonReplyKind::Malformed) {
        SetLastError("Raspuns neasteptat, astept RESULT (R/...): " + payload);
        return unanswered();
    }
    if (parsed.Kind == TMellonReplyKind::Malformed) {
        SetLastError("RESULT malformat: " + payload);
        return unanswered();
    }
    ARes.Amount = AAmount;
    if (parsed.Code != "00") {
        ARes.Result = kPayDeclined;
        ARes.ErrorCode = -6;
        ARes.DeclineReason = MellonDeclineReason(parsed.Code);
        return true;
    }
    ARes.Result = kPayApproved;
    ARes.CardScheme = parsed.CardScheme;
    ARes.MaskedPAN = parsed.MaskedPAN;
    ARes.RRN = parsed.RRN;
    ARes.ReceiptNumber = parsed.ReceiptNumber;
    ARes.AuthID = parsed.AuthID;
    FLastAuthorizedAmount = AAmount;
    return true;
}

std::int64_t TMellonAdapter::LongestWaitMs() const {
    // Over TCP every byte may take the socket's whole wait; a reply's first
    // byte is the long one, the rest follow it.
    if (FConfig.MellonComPort.empty())
        return static_cast<std::int64_t>(TimeoutMs("card.tcp.connect", 10000)) +
               2LL * TcpReceiveMs();
    return static_cast<std::int64_t>(FirstReplyMs()) + ResultMs();
}

bool TMellonAdapter::RunMoney(char AType, std::int64_t AAmount, bool AVoid) {
    // A negative amount would travel as "F-..." and be read as another sum.
    if (RefuseAmount(AAmount, kNoUpperLimit)) return false;
    TPayResult res;
    if (!Exchange(AType, AAmount, res)) return false;
    FireTransComplete(res);
    if (AVoid && res.Result != kPayApproved && GetLastError().empty())
        SetLastError("Refund refuzat");
    return res.Result == kPayApproved;
}

// --- operations ----------------------------------------------------------------------

bool TMellonAdapter::Purchase(std::int64_t AmountCents) {
    return RunMoney('A', AmountCents, false);
}

bool TMellonAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    return Purchase(AddCents(AmountCents, TipCents));
}

bool TMellonAdapter::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    // The cash handed out is charged with the purchase: a purchase of the
    // amount alone would give the cash away.
    Log(CashbackChargedText("Mellon", AmountCents, CashbackCents));
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TMellonAdapter::Authorization(std::int64_t /*AmountCents*/) {
    SetLastError("Authorization neimplementat - niciun cod de operatie dedicat documentat");
    return false;
}

bool TMellonAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& /*RRN*/,
                                  const std::string& /*AuthID*/) {
    return RunMoney('Z', AmountCents, true);
}

bool TMellonAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                       const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TMellonAdapter::VoidLastTransaction() {
    if (FLastAuthorizedAmount == 0) {
        SetLastError("Nu exista tranzactie anterioara de anulat");
        return false;
    }
    return VoidPurchase(FLastAuthorizedAmount, {}, {});
}

bool TMellonAdapter::EndOfDay() {
    TPayResult res;
    if (!Exchange('W', 0, res)) return false;
    if (res.Result == kPayApproved) {
        Log("Batch closing reusit.");
        return true;
    }
    if (GetLastError().empty()) SetLastError("Batch closing refuzat");
    return false;
}

}  // namespace kv
