/*
 * Runs card payments, voids, daily closing and reports on a Payten ePay terminal by exchanging
 * texts of fields separated by '|', over TCP or a serial line. The money operations check their
 * amounts, build a request and pass it to Exchange, which waits past progress messages for the
 * final reply, confirms it to the terminal and then fires the completion handler. Exchange also
 * keeps the last result, invoice number and amount, on which VoidLastTransaction and
 * GetTerminalInfo depend. Connect has to succeed before any request is sent.
 */
#include "payments/payten/PaytenEpayAdapter.h"

#include <fmt/format.h>

#include <limits>

#include "payments/ProviderCatalog.h"
#include "payments/payten/PaytenEpayFrames.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

const char* const kNotConnected = "Nu este conectat";
constexpr std::int64_t kNoUpperLimit = std::numeric_limits<std::int64_t>::max();

int ReplyMs() {
    return TimeoutMs("epay.reply", 65000);
}
int ReportMs() {
    return TimeoutMs("epay.report", 60000);
}

std::vector<std::string> Fields(const std::string& AText) {
    return TTerminalLink::SplitFields(AText, '|');
}

}  // namespace

TPaytenEpayAdapter::TPaytenEpayAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Payten ePay] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { Log(t); },
            [this](const std::string& t) { SetLastError(t); },
            [this](const std::string& t) { MarkLinkLost(t); }) {
    // Zero counts as not configured for the port, and anything below 1 does for the timeout.
    if (FConfig.EpayPort == 0) FConfig.EpayPort = 6666;
    if (FConfig.EpayTimeoutMs < 1) FConfig.EpayTimeoutMs = 65000;
    // A configured COM port selects the serial line; with none, TCP is used. The choice is made
    // once here, and Connect follows it.
    FUseTCP = FConfig.EpayComPort.empty();
    FLink.SetTcp(FUseTCP);
}

TPaytenEpayAdapter::~TPaytenEpayAdapter() {
    Disconnect();
}

bool TPaytenEpayAdapter::CompletesThroughHandler(TPayOperation Op) const {
    // Daily closing is the exception because EndOfDay reports by its return value alone and never
    // fires the completion handler.
    return Op != TPayOperation::EndOfDay;
}

// --- connection -----------------------------------------------------------------

bool TPaytenEpayAdapter::Connect() {
    const std::string& name = FConfig.EpayTerminalName;
    // The name goes into the payment, closing and report requests, so connecting is refused
    // without it.
    if (name.empty()) {
        SetLastError("Nu e configurat numele terminalului (Terminal name) pentru Payten ePay");
        return false;
    }
    bool opened = false;
    if (FUseTCP) {
        if (FConfig.EpayHost.empty()) {
            SetLastError("Nu e configurat host-ul (IP) pentru Payten ePay");
            return false;
        }
        const auto port = static_cast<std::uint16_t>(FConfig.EpayPort & 0xFFFF);
        std::string used;
        opened = FLink.OpenTcp(FConfig.EpayHost, port, FConfig.EpayTimeoutMs, used);
        if (opened) Log(fmt::format("Conectat TCP {}:{}, terminal=\"{}\"", used, port, name));
    } else {
        opened = FLink.OpenSerial(FConfig.EpayComPort);
        if (opened)
            Log(fmt::format("Conectat Serial {} (115200, 8N1), terminal=\"{}\"",
                            FConfig.EpayComPort, name));
    }
    // Set on failure as well, so a failed reconnect does not leave the flag from an earlier
    // connection standing.
    FConnected = opened;
    return opened;
}

void TPaytenEpayAdapter::Disconnect() {
    // Also run by the destructor, possibly after an explicit disconnect, so it has to bear being
    // called twice.
    FLink.Close();
    FConnected = false;
    Log("Deconectat.");
}

bool TPaytenEpayAdapter::IsConnected() {
    // Both must agree: the flag records the outcome of Connect, while the link knows whether its
    // line is still open.
    return FConnected.load() && FLink.IsOpen();
}

bool TPaytenEpayAdapter::TestConnection() {
    // Nothing is sent to the terminal; this only reports the state held here.
    if (IsConnected()) return true;
    SetLastError(kNotConnected);
    return false;
}

bool TPaytenEpayAdapter::CheckConnected() {
    if (IsConnected()) return true;
    SetLastError(kNotConnected);
    return false;
}

// --- messages -----------------------------------------------------------------------

bool TPaytenEpayAdapter::Progress(const std::vector<std::string>& AFields) {
    // True means the message was progress and has been shown as status, so the caller should read
    // on. False leaves the message for the caller to interpret.
    const std::string id = TTerminalLink::FieldAt(AFields, 0);
    if (id == "001")
        Status("Payten ePay: " + TTerminalLink::FieldAt(AFields, 3));
    else if (id == "062")
        Status("Payten ePay: status cititor card=" + TTerminalLink::FieldAt(AFields, 2));
    else if (id == "065")
        Status("Payten ePay: status pinpad=" + TTerminalLink::FieldAt(AFields, 2));
    else
        return false;
    return true;
}

// --- the transaction exchange ------------------------------------------------------

bool TPaytenEpayAdapter::Exchange(const std::string& ARequest, const std::string& AId,
                                  std::int64_t AAmount) {
    if (!CheckConnected()) return false;
    Status(fmt::format("Payten ePay: tip={} suma={}", AId, LogAmount(AAmount)));
    // A failed send returns without the unanswered note, which is kept for requests that went out.
    if (!FLink.SendText(ARequest)) return false;
    // The terminal has the request: without its final reply nobody here
    // knows whether the card was charged.
    auto unanswered = [this] {
        NoteUnansweredMoneyRequest();
        return false;
    };
    for (;;) {
        std::string text;
        // The wait starts again for every message, so a terminal that keeps reporting progress can
        // hold the exchange open well beyond one ReplyMs.
        if (!FLink.ReceiveText(ReplyMs(), text)) {
            // A text that is already set is kept, as it may say more than a plain timeout.
            if (GetLastError().empty()) SetLastError("Timeout asteptand raspuns de la terminal");
            return unanswered();
        }
        const auto f = Fields(text);
        if (Progress(f)) continue;
        const std::string id = f[0];
        // A terminal error is a definite answer, so the handler gets an error result and no
        // unanswered request is noted.
        if (id == "002") {
            const std::string type = TTerminalLink::FieldAt(f, 2);
            const std::string message = TTerminalLink::FieldAt(f, 3);
            SetLastError(fmt::format("Eroare terminal (tip {}): {}", type, message));
            Log(GetLastError());
            TPayResult res;
            res.Result = kPayError;
            res.ErrorCode = -99;
            res.DeclineCode = type;
            res.DeclineReason = message;
            // With amount 0 stored as the last result, VoidLastTransaction refuses to run after
            // such an error.
            res.Amount = 0;
            FLastResult = res;
            FireTransComplete(res);
            return false;
        }
        if (id == "010") {
            // A reply this short cannot be read for its outcome, so it is treated like no reply at
            // all: the card may have been charged.
            if (f.size() < static_cast<size_t>(kEpayMinTransactionFields)) {
                SetLastError(
                    fmt::format("Transaction response cu prea putine campuri ({})", f.size()));
                return unanswered();
            }
            std::string declineText;
            TPayResult res = EpayParseTransaction(f, declineText);
            if (res.Result != kPayApproved) SetLastError(declineText);
            // The amount asked for replaces the one parsed from the reply, so the handler and a
            // later void work with the same figure.
            res.Amount = AAmount;
            // The receipt number doubles as the invoice number that a void has to quote.
            FLastInvoiceNumber = EpayNumber(res.ReceiptNumber);
            FLastAuthorizedAmount = AAmount;
            FLastResult = res;
            // Sent for declined transactions too, and before the handler fires, so the terminal
            // has had its confirmation by the time the handler's code runs. The outcome is ignored
            // here: a missing confirmation does not change the payment result.
            Confirm(res.ReceiptNumber);
            FireTransComplete(res);
            return res.Result == kPayApproved;
        }
        // An unknown message does not end the exchange; the loop goes on waiting for 002 or 010.
        Log("Mesaj neasteptat primit (identificator=" + id + "), ignorat");
    }
}

std::int64_t TPaytenEpayAdapter::LongestWaitMs() const {
    // Each reply, progress messages included, has the whole wait again; the
    // final one comes after the last of them.
    return ReplyMs();
}

// Sends the confirmation and waits for 030, reading past progress messages. Any other message ends
// the wait, as does silence; each failure is logged and gives false.
bool TPaytenEpayAdapter::Confirm(const std::string& AInvoice) {
    bool ok = false;
    if (FLink.SendText(EpayConfirmRequest(FConfig.EpayTerminalName, AInvoice))) {
        for (;;) {
            std::string text;
            if (!FLink.ReceiveText(ReplyMs(), text)) {
                Log("Nu am primit Transaction confirm response (030) - " + GetLastError());
                break;
            }
            const auto f = Fields(text);
            if (Progress(f)) continue;
            if (f[0] == "002") {
                SetLastError("Eroare la Transaction confirm: " + text);
                Log(GetLastError());
                break;
            }
            Log("Transaction confirm response primit: " + text);
            ok = f[0] == "030";
            if (!ok) Log("Raspuns neasteptat la Transaction confirm (asteptat 030): " + text);
            break;
        }
    }
    if (!ok)
        Log("ATENTIE: Transaction confirm nu a fost confirmat de terminal - terminalul poate "
            "ramane blocat pentru urmatoarea tranzactie.");
    return ok;
}

// --- money operations ----------------------------------------------------------------

bool TPaytenEpayAdapter::Purchase(std::int64_t AmountCents) {
    // The upper limit is the largest 64-bit value, so in effect this adapter sets no maximum of
    // its own.
    if (RefuseAmount(AmountCents, kNoUpperLimit)) return false;
    return Exchange(EpayAmountRequest(FConfig.EpayTerminalName, "010", AmountCents), "010",
                    AmountCents);
}

bool TPaytenEpayAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    // The terminal is not told about the tip: 1000 with a tip of 150 goes out as a plain purchase
    // of 1150, and that total is what gets checked and recorded.
    return Purchase(AddCents(AmountCents, TipCents));
}

bool TPaytenEpayAdapter::PurchaseWithCashback(std::int64_t AmountCents,
                                              std::int64_t CashbackCents) {
    // The request carries both parts separately, but the sum is checked and recorded: 5000 with
    // 2000 cashback counts as 7000.
    const std::int64_t total = AddCents(AmountCents, CashbackCents);
    if (RefuseAmount(total, kNoUpperLimit)) return false;
    return Exchange(EpayCashbackRequest(FConfig.EpayTerminalName, AmountCents, CashbackCents),
                    "020", total);
}

bool TPaytenEpayAdapter::Authorization(std::int64_t AmountCents) {
    if (RefuseAmount(AmountCents, kNoUpperLimit)) return false;
    return Exchange(EpayAmountRequest(FConfig.EpayTerminalName, "012", AmountCents), "012",
                    AmountCents);
}

bool TPaytenEpayAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                      const std::string& /*AuthID*/) {
    if (RefuseAmount(AmountCents, kNoUpperLimit)) return false;
    // RRN has to hold the invoice number of the original transaction here, which is the receipt
    // number of its result. Text that yields no positive number is refused before anything is
    // sent.
    const std::int64_t invoice = EpayNumber(RRN);
    if (invoice <= 0) {
        SetLastError("Numarul de factura al tranzactiei originale lipseste - necesar pentru VOID");
        return false;
    }
    // Zero stands for the amount of the last transaction that got a full reply;
    // VoidLastTransaction passes 0 for this reason.
    const std::int64_t amount = AmountCents == 0 ? FLastAuthorizedAmount : AmountCents;
    return Exchange(EpayVoidRequest(FConfig.EpayTerminalName, invoice, amount), "014", amount);
}

bool TPaytenEpayAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                           const std::string& AuthID) {
    // Both kinds of void use the same request, so the invoice number is needed here as well.
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TPaytenEpayAdapter::VoidLastTransaction() {
    // The amount is above zero only when the latest stored result came from a transaction reply,
    // not from a terminal error; the invoice number must be known too.
    if (FLastResult.Amount > 0 && FLastInvoiceNumber != 0)
        return VoidPurchase(0, std::to_string(FLastInvoiceNumber), FLastResult.AuthID);
    SetLastError("Nu exista o tranzactie anterioara cu numar de factura cunoscut");
    return false;
}

// --- end of day, information, report ---------------------------------------------------

bool TPaytenEpayAdapter::EndOfDay() {
    // Does not go through Exchange: there is no card result to store or confirm, and a missing
    // reply is not noted as an unanswered money request.
    if (!CheckConnected()) return false;
    Status("Payten ePay: Daily Closing (EOD)...");
    if (!FLink.SendText(TTerminalLink::JoinFields({FConfig.EpayTerminalName, "051"}, '|')))
        return false;
    for (;;) {
        std::string text;
        if (!FLink.ReceiveText(ReplyMs(), text)) {
            if (GetLastError().empty()) SetLastError("Timeout asteptand raspunsul Daily Closing");
            return false;
        }
        const auto f = Fields(text);
        if (Progress(f)) continue;
        Log("Daily Closing raspuns: " + text);
        // Only a reply with the request's own code counts as success; any other message that is
        // not progress fails the closing with its full text.
        if (f[0] == "051") return true;
        SetLastError("Daily Closing a esuat: " + text);
        return false;
    }
}

bool TPaytenEpayAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    // Reset first, so after a failure the caller sees the provider kind and nothing from an
    // earlier query.
    Info = TTerminalInfo{};
    Info.Provider = ppPaytenEpay;
    if (!CheckConnected()) return false;
    if (!FLink.SendText("003")) return false;
    std::string text;
    if (!FLink.ReceiveText(ReplyMs(), text)) {
        if (GetLastError().empty()) SetLastError("Timeout asteptand raspunsul GetDeviceInfo");
        return false;
    }
    const auto f = Fields(text);
    if (f[0] != "003") {
        SetLastError("Raspuns neasteptat la GetDeviceInfo: " + text);
        return false;
    }
    Info.SerialNumber = TTerminalLink::FieldAt(f, 1);
    Info.ModelName = TTerminalLink::FieldAt(f, 2);
    Info.FirmwareVer = TTerminalLink::FieldAt(f, 3);
    // Both identifiers come from the last transaction's result, not from this reply, so they are
    // empty until a transaction has supplied them.
    Info.MerchantID = FLastResult.MerchantID;
    Info.TerminalID = FLastResult.TerminalID;
    const std::string names = TTerminalLink::FieldAt(f, 5);
    // The configuration names serve only as a fallback and never replace an identifier taken from
    // a transaction.
    if (Info.TerminalID.empty()) {
        Info.TerminalID = EpayTidFromConfigNames(names);
        if (!Info.TerminalID.empty())
            Log("TID preluat din TerminalConfigNames (heuristica, neconfirmat oficial): " +
                Info.TerminalID);
    }
    Log(fmt::format("GetDeviceInfo: SN={} Model={} FW={} ConfigNames={}", Info.SerialNumber,
                    Info.ModelName, Info.FirmwareVer, names));
    return true;
}

bool TPaytenEpayAdapter::GetTransactionReport(std::uint16_t /*RecordType*/,
                                              TTransRecordArray& Records) {
    // Emptied before the connection check, so a failed call never returns records of an earlier
    // report.
    Records.clear();
    if (!CheckConnected()) return false;
    if (!FLink.SendText(TTerminalLink::JoinFields({FConfig.EpayTerminalName, "056"}, '|')))
        return false;
    for (;;) {
        std::string text;
        if (!FLink.ReceiveText(ReportMs(), text)) {
            if (GetLastError().empty()) SetLastError("Timeout la citirea raportului de tranzactii");
            return false;
        }
        const auto f = Fields(text);
        if (Progress(f)) continue;
        if (f[0] == "002") {
            SetLastError(fmt::format("Eroare terminal (tip {}): {}", TTerminalLink::FieldAt(f, 2),
                                     TTerminalLink::FieldAt(f, 3)));
            Log(GetLastError());
            return false;
        }
        const size_t first = text.find('|');
        // When the first separator is missing, npos is passed on unchanged; searching from npos +
        // 1 would wrap to 0.
        const size_t second = first == std::string::npos ? first : text.find('|', first + 1);
        if (second == std::string::npos || text.substr(0, first) != "056") {
            SetLastError("Raspuns neasteptat la raportul de tranzactii: " + text.substr(0, 60));
            return false;
        }
        // Cut from the raw text rather than taken from the split fields, because the JSON may
        // itself contain '|'. In "056|T1|{...}" the separators are at 3 and 6, so the JSON starts
        // at 7.
        const std::string json = text.substr(second + 1);
        switch (EpayParseReport(json, Records)) {
            case TEpayReportStatus::Ok:
                return true;
            case TEpayReportStatus::Invalid:
                SetLastError("Raspuns JSON invalid la raportul de tranzactii");
                return false;
            case TEpayReportStatus::NotObject:
                return false;
            case TEpayReportStatus::NoReports:
                SetLastError("Raspuns JSON fara cheia \"Reports\": " + json.substr(0, 80));
                return false;
        }
        // Reached only if the status matches none of the cases; without it the loop would go on to
        // wait for another message.
        return false;
    }
}

}  // namespace kv
