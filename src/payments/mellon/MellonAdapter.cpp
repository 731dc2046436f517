/*
 * Turns each money operation into a one-letter message type and runs it through RunMoney and
 * Exchange: one request, a first reply that may refuse it, then the result reply. Connect must
 * succeed first, because it chooses TCP or serial for later exchanges and sets the flag that
 * Exchange and TestConnection check. Session number, receipt counter and last approved amount
 * carry over from one exchange to the next. EndOfDay uses Exchange directly, so it fires no
 * completion handler.
 */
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
// Passed to RefuseAmount as the upper bound, so no ceiling is set for this terminal.
constexpr std::int64_t kNoUpperLimit = std::numeric_limits<std::int64_t>::max();

std::uint32_t EchoMs() {
    return static_cast<std::uint32_t>(TimeoutMs("mellon.echo", 10000));
}
std::uint32_t FirstReplyMs() {
    return static_cast<std::uint32_t>(TimeoutMs("mellon.first", 5000));
}
std::uint32_t ResultMs() {
    return static_cast<std::uint32_t>(TimeoutMs("mellon.result", 65000));
}

// Fourteen digits without separators, because '/' and ':' already divide the message body. tm_year
// counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03.
std::string LocalStamp() {
    const std::tm t = LocalTm(TClock::Now());
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec);
}

// Closes the link when the exchange ends, however it ends.
struct TLinkCloser {
    // A reference, so the link must outlive the closer. Callers create it after OpenLink has
    // succeeded; a failed open returns without it.
    TMellonLink& Link;
    ~TLinkCloser() { Link.Close(); }
};

}  // namespace

// The callbacks capture this and call base class methods. The base is constructed before FLink, so
// they can already be used when the link receives them.
TMellonAdapter::TMellonAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Mellon] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { Log(t); },
            [this](const std::string& t) { SetLastError(t); },
            [this](const std::string& t) { MarkLinkLost(t); }) {
    // Zero counts as not configured for both the port and the baud rate.
    if (FConfig.MellonPort == 0) FConfig.MellonPort = 9000;
    if (FConfig.MellonBaud == 0) FConfig.MellonBaud = 9600;
}

TMellonAdapter::~TMellonAdapter() {
    FLink.Close();
}

// Must stay in step with EndOfDay: if that ever goes through RunMoney, this answer has to change
// too.
bool TMellonAdapter::CompletesThroughHandler(TPayOperation Op) const {
    return Op != TPayOperation::EndOfDay;
}

// --- the line ------------------------------------------------------------------

bool TMellonAdapter::OpenLink() {
    // FUseTCP is settled in Connect, not here, so a changed port setting takes effect at the next
    // Connect.
    if (FUseTCP) return FLink.OpenTcp(FConfig.MellonHost, FConfig.MellonPort);
    return FLink.OpenSerial(FConfig.MellonComPort, FConfig.MellonBaud, FConfig.MellonUse7E1);
}

bool TMellonAdapter::Echo(std::string& APayload) {
    if (!FLink.SendMessage(kMellonEchoBody)) return false;
    return FLink.ReceiveMessage(EchoMs(), APayload);
}

// --- connection ------------------------------------------------------------------

bool TMellonAdapter::Connect() {
    // A configured serial port wins even when a host is set as well; TCP is used only when the
    // port name is empty.
    FUseTCP = FConfig.MellonComPort.empty();
    if (FUseTCP && FConfig.MellonHost.empty()) {
        SetLastError("IP-ul terminalului Mellon nu este configurat");
        return false;
    }
    Status("Mellon: verificare conexiune (ECHO)...");
    if (!OpenLink()) return false;
    TLinkCloser closer{FLink};
    // The two steps of Echo are written out so that only a missing reply gets the "no answer to
    // ECHO" prefix; a failed send keeps its own error text.
    if (!FLink.SendMessage(kMellonEchoBody)) return false;
    std::string payload;
    if (!FLink.ReceiveMessage(EchoMs(), payload)) {
        SetLastError("POS nu a raspuns la ECHO - " + GetLastError());
        return false;
    }
    // Any reply that arrives whole proves the line; its payload is logged but not checked.
    Log("Echo OK la conectare: " + payload);
    FConnected = true;
    return true;
}

void TMellonAdapter::Disconnect() {
    FLink.Close();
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
    // Cleared before the refusal, so the caller never reads old values from Info.
    Info = TTerminalInfo{};
    Info.Provider = ppMellon;
    SetLastError("GetTerminalInfo neimplementat - niciun mesaj dedicat documentat");
    return false;
}

// --- the transaction exchange --------------------------------------------------------

bool TMellonAdapter::Exchange(char AType, std::int64_t AAmount, TPayResult& ARes) {
    // Reset first, so a false return leaves no data of an earlier transaction in ARes.
    ARes = TPayResult{};
    if (!FConnected) {
        SetLastError(kNotConnected);
        return false;
    }
    if (!OpenLink()) return false;
    TLinkCloser closer{FLink};

    // Both numbers advance before the send and are not taken back on failure, so a retry goes out
    // under a new session and a new receipt number. A link that fails to open uses up neither.
    FLastSession = MellonNextSession(FLastSession);
    ++FReceiptCounter;
    const std::string body = MellonTransactionBody(AType, FLastSession, AAmount,
                                                   CurrencyCodeOrDefault(FConfig.CurrencyCode),
                                                   LocalStamp(), FReceiptCounter);
    Status(fmt::format("Mellon: trimit {} sesiune {}...", AType, FLastSession));
    if (!FLink.SendMessage(body)) return false;
    // The terminal has the request: a missing or unreadable reply from here
    // on leaves the card's fate unknown. Its own refusals below are answers.
    auto unanswered = [this] {
        NoteUnansweredMoneyRequest();
        return false;
    };

    std::string payload;
    if (!FLink.ReceiveMessage(FirstReplyMs(), payload)) return unanswered();
    TMellonResult parsed = MellonParseResult(payload);
    // Only an "E" reply ends the exchange here: "E/999" is busy, "E/888" an empty batch, any other
    // code a general error. Every other payload falls through to the wait for the second message.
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
    // The long wait, since the customer handles the card and PIN during it. The same payload
    // string is reused; ReceiveMessage clears it first.
    if (!FLink.ReceiveMessage(ResultMs(), payload)) return unanswered();
    parsed = MellonParseResult(payload);
    // An "E" reply is an answer in the first position but not in this one: here it counts as
    // unanswered, like any payload that is not "R". Malformed is let through only to get its own
    // error text below.
    if (parsed.Kind != TMellonReplyKind::Result && parsed.Kind != TMellonReplyKind::Malformed) {
        SetLastError("Raspuns neasteptat, astept RESULT (R/...): " + payload);
        return unanswered();
    }
    if (parsed.Kind == TMellonReplyKind::Malformed) {
        SetLastError("RESULT malformat: " + payload);
        return unanswered();
    }
    // The amount asked for, as the parsed result carries none.
    ARes.Amount = AAmount;
    // A decline is still a completed exchange, so it returns true and the caller looks at
    // ARes.Result. Code "33", for example, gives kPayDeclined with the text from
    // MellonDeclineReason.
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
    // Kept for VoidLastTransaction and written only on approval. An approved 'W' passes 0, after
    // which there is nothing left to void.
    FLastAuthorizedAmount = AAmount;
    return true;
}

// Reads the configuration rather than FUseTCP, so the answer also holds before Connect. With the
// values given in the code, TCP comes to 10000 + 2 * 65000 = 140000 ms and serial to 5000 + 65000
// = 70000 ms.
std::int64_t TMellonAdapter::LongestWaitMs() const {
    // Over TCP every byte may take the socket's whole wait; a reply's first
    // byte is the long one, the rest follow it.
    if (FConfig.MellonComPort.empty())
        return static_cast<std::int64_t>(TimeoutMs("card.tcp.connect", 10000)) +
               2LL * TMellonLink::TcpReceiveMs();
    return static_cast<std::int64_t>(FirstReplyMs()) + ResultMs();
}

// Checks the amount before the link is opened, so a refused one uses no session number.
bool TMellonAdapter::RunMoney(char AType, std::int64_t AAmount, bool AVoid) {
    // A negative amount would travel as "F-..." and be read as another sum.
    if (RefuseAmount(AAmount, kNoUpperLimit)) return false;
    TPayResult res;
    if (!Exchange(AType, AAmount, res)) return false;
    // Approved and declined results both reach the handler. When Exchange returns false nothing is
    // fired here, and the reason is in the last error.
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
    // The message body has one amount field, so the tip is part of the sum and is not shown to the
    // terminal separately.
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

// The 'Z' message has no field for a reference or an authorization code, so the amount alone
// describes what is voided.
bool TMellonAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& /*RRN*/,
                                  const std::string& /*AuthID*/) {
    return RunMoney('Z', AmountCents, true);
}

bool TMellonAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                       const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TMellonAdapter::VoidLastTransaction() {
    // Zero means that no amount has been approved yet, or that the last approval was a batch
    // closing.
    if (FLastAuthorizedAmount == 0) {
        SetLastError("Nu exista tranzactie anterioara de anulat");
        return false;
    }
    return VoidPurchase(FLastAuthorizedAmount, {}, {});
}

bool TMellonAdapter::EndOfDay() {
    TPayResult res;
    // Amount 0 goes straight to Exchange, past the amount check in RunMoney. An empty batch comes
    // back as false with its own error text.
    if (!Exchange('W', 0, res)) return false;
    if (res.Result == kPayApproved) {
        Log("Batch closing reusit.");
        return true;
    }
    if (GetLastError().empty()) SetLastError("Batch closing refuzat");
    return false;
}

}  // namespace kv
