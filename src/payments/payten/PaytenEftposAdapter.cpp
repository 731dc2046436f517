/*
 * Drives a Payten terminal over a serial port, one request at a time. Money operations build a
 * request and hand it to Exchange, which acknowledges and reads frames until a final reply, an
 * error reply or the end of one time window. Terminal information, version texts, totals and the
 * report use shorter waits and leave FLastResult and FLastTxnNumber alone, since
 * VoidLastTransaction depends on those two. Connect has to succeed first: without an open port
 * each request is refused before anything is sent.
 */
#include "payments/payten/PaytenEftposAdapter.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "payments/ProviderCatalog.h"
#include "payments/payten/PaytenEftposFrames.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

const char* const kNotConnected = "Nu este conectat";
// The largest 64-bit value, so that no amount can lie above the limit handed to RefuseAmount.
constexpr std::int64_t kNoUpperLimit = std::numeric_limits<std::int64_t>::max();
// Repeats of one damaged reply asked for within the transaction window.
constexpr int kReplyRepeats = 3;

std::int64_t WindowMs() {
    return TimeoutMs("pee.window", 120000);
}
std::int64_t ShortReplyMs() {
    return TimeoutMs("pee.reply", 5000);
}
std::int64_t DrainMs() {
    return TimeoutMs("pee.drain", 1500);
}
std::int64_t ListMs() {
    return TimeoutMs("pee.list", 3000);
}

std::string FromPos9(const std::string& AText) {
    // Skips the first eight characters: "ABCDEFGHIJ" gives "IJ". A text of eight characters or
    // fewer gives an empty one.
    return AText.size() > 8 ? Trim(AText.substr(8)) : std::string();
}

}  // namespace

TPaytenEftposAdapter::TPaytenEftposAdapter(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Payten EFTPOS] ", TReportFamily::Serial),
      FLink([this](const std::string& t) { Log(t); },
            [this](const std::string& t) { SetLastError(t); },
            [this](const std::string& t) { MarkLinkLost(t); }) {
    // A baud rate of 0 means none was configured; it is replaced here, before Connect opens the
    // port with it.
    if (FConfig.PeeBaud == 0) FConfig.PeeBaud = 115200;
}

TPaytenEftposAdapter::~TPaytenEftposAdapter() {
    Disconnect();
}

// --- connection -----------------------------------------------------------------

bool TPaytenEftposAdapter::Connect() {
    if (FConfig.PeeComPort.empty()) {
        SetLastError("Nu e configurat portul COM pentru Payten ECR-EFTPOS");
        return false;
    }
    if (!FLink.Open(FConfig.PeeComPort, FConfig.PeeBaud, FConfig.PeeUse7E1)) return false;
    FConnected = true;
    Log(fmt::format("Conectat pe {} ({} baud, {})", FConfig.PeeComPort, FConfig.PeeBaud,
                    FConfig.PeeUse7E1 ? "7E1" : "8N1"));
    return true;
}

void TPaytenEftposAdapter::Disconnect() {
    FLink.Close();
    FConnected = false;
    Log("Deconectat.");
}

bool TPaytenEftposAdapter::IsConnected() {
    // The flag alone is not enough: it stays set from Connect until it is cleared, while the port
    // itself may have closed in between.
    return FConnected.load() && FLink.IsOpen();
}

bool TPaytenEftposAdapter::TestConnection() {
    return CheckConnected();
}

bool TPaytenEftposAdapter::CheckConnected() {
    if (IsConnected()) return true;
    SetLastError(kNotConnected);
    return false;
}

// --- the transaction exchange --------------------------------------------------------

bool TPaytenEftposAdapter::Exchange(const std::string& AType, const std::string& ARequest,
                                    std::int64_t AAmount) {
    // Returns true for an approved final reply alone. Replies "22", "26" and a readable "10" also
    // fire the completion handler; the other ways out leave just the last error and, where it
    // applies, the note of an unanswered request.
    if (!CheckConnected()) return false;
    Status(fmt::format("Payten EFTPOS: tip={} suma={}", AType, LogAmount(AAmount)));
    // Once the terminal may hold the request, a missing or unreadable final
    // reply no longer says it did nothing.
    bool taken = false;
    auto unanswered = [&] {
        if (taken) NoteUnansweredMoneyRequest();
        return false;
    };
    // The link gets the flag's address, so a send that fails can still report that the terminal
    // may hold the request. If the flag stays false, the failure is not noted as an unanswered
    // money request.
    if (!FLink.SendRequest(ARequest, true, &taken)) return unanswered();
    taken = true;
    // One window from the end of the send: progress does not restart it.
    const TDeadline window(WindowMs());
    for (;;) {
        if (window.Expired()) {
            SetLastError("Timeout asteptand raspunsul final al tranzactiei");
            return unanswered();
        }
        std::string text;
        const TPeeReceive got = FLink.ReceiveFrame(window.RemainingMs(), text, kReplyRepeats);
        // The receive's budget was the rest of the window.
        if (got == TPeeReceive::Timeout) {
            SetLastError("Timeout asteptand raspunsul final al tranzactiei");
            return unanswered();
        }
        if (got == TPeeReceive::Lost) {
            SetLastError("Eroare/timeout la citirea raspunsului");
            return unanswered();
        }
        // No text is set here, unlike for the two cases above, so the last error that already
        // stands is kept.
        if (got == TPeeReceive::Failed) return unanswered();
        // Acknowledged before its content is looked at, so frames that are then ignored are
        // acknowledged as well.
        FLink.Ack();
        // Too short to hold the two-character identifier; the wait goes on within the same window.
        if (text.size() < 2) continue;
        const std::string id = text.substr(0, 2);
        // Progress messages: their text is shown as the status and the loop goes on waiting for
        // the final reply.
        if (id == "20" || id == "25") {
            Status("Payten EFTPOS: " + FromPos9(text));
            continue;
        }
        // The terminal has answered with an error, so nothing is noted as unanswered. FLastResult
        // is replaced, while FLastTxnNumber keeps its earlier value.
        if (id == "22" || id == "26") {
            TPayResult res;
            res.Result = kPayError;
            res.ErrorCode = -99;
            if (id == "22") {
                res.DeclineReason = FromPos9(text);
                res.DeclineCode = "22";
                SetLastError("Eroare terminal: " + res.DeclineReason);
            } else {
                // An error "26" holds separated fields after its first eight characters: the first
                // is taken as the reason and the second as the code. An error "22" is one plain
                // text, so its own identifier serves as the code.
                const auto parts = TTerminalLink::SplitFields(
                    text.size() > 8 ? text.substr(8) : std::string(), kPeeFs);
                res.DeclineReason = Trim(TTerminalLink::FieldAt(parts, 0));
                res.DeclineCode = Trim(TTerminalLink::FieldAt(parts, 1));
                SetLastError(fmt::format("Eroare terminal (cod {}): {}", res.DeclineCode,
                                         res.DeclineReason));
            }
            FLastResult = res;
            FireTransComplete(res);
            return false;
        }
        if (id == "10") {
            TPeeFinal final;
            std::string error;
            // A final reply that cannot be read still means that the terminal processed the
            // request, so its outcome counts as unknown.
            if (!PeeParseFinal(text, final, error)) {
                SetLastError(error);
                return unanswered();
            }
            if (final.Res.Result != kPayApproved) SetLastError(final.DeclineText);
            // Both values are stored for declined replies too. The amount is the one requested,
            // not the one parsed from the reply, and a later VoidLastTransaction sends it again.
            FLastTxnNumber = final.TxnNumber;
            final.Res.Amount = AAmount;
            FLastResult = final.Res;
            FireTransComplete(final.Res);
            return final.Res.Result == kPayApproved;
        }
        // An unknown identifier does not end the exchange. The window keeps running, so a stream
        // of such frames cannot hold the caller beyond it.
        Log("Mesaj neasteptat primit (identificator=" + id + "), ignorat");
    }
}

std::int64_t TPaytenEftposAdapter::LongestWaitMs() const {
    // The window starts after the send has ended, so the longest wait is the sum of both.
    return TPaytenEftposLink::RequestWaitMs() + WindowMs();
}

// --- money operations ----------------------------------------------------------------

bool TPaytenEftposAdapter::Purchase(std::int64_t AmountCents) {
    // A refused amount ends the operation before any traffic.
    if (RefuseAmount(AmountCents, kNoUpperLimit)) return false;
    return Exchange(
        "01", PeeTransactionRequest("01", FConfig.PrintReceipts, AmountCents, FConfig.CurrencyCode),
        AmountCents);
}

bool TPaytenEftposAdapter::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    // The tip is not sent apart: 5000 with a tip of 500 goes out as one purchase of 5500.
    return Purchase(AddCents(AmountCents, TipCents));
}

bool TPaytenEftposAdapter::PurchaseWithCashback(std::int64_t AmountCents,
                                                std::int64_t CashbackCents) {
    // Added to the amount like a tip, so the terminal is not told which part is cashback.
    return Purchase(AddCents(AmountCents, CashbackCents));
}

bool TPaytenEftposAdapter::Authorization(std::int64_t AmountCents) {
    if (RefuseAmount(AmountCents, kNoUpperLimit)) return false;
    return Exchange(
        "02", PeeTransactionRequest("02", FConfig.PrintReceipts, AmountCents, FConfig.CurrencyCode),
        AmountCents);
}

bool TPaytenEftposAdapter::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                        const std::string& AuthID) {
    if (RefuseAmount(AmountCents, kNoUpperLimit)) return false;
    // RRN has to carry the terminal's transaction number, as VoidLastTransaction passes it; when
    // no number can be taken from it, nothing is sent.
    const std::string number = PeeVoidNumber(RRN);
    if (number.empty()) {
        SetLastError("Transaction Number-ul tranzactiei originale lipseste - necesar pentru VOID");
        return false;
    }
    // This "10" is the request type of a void. The "10" that Exchange looks for is the identifier
    // of a final reply, and the two are unrelated.
    return Exchange("10",
                    PeeTransactionRequest("10", FConfig.PrintReceipts, AmountCents,
                                          FConfig.CurrencyCode, number, AuthID),
                    AmountCents);
}

bool TPaytenEftposAdapter::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                             const std::string& AuthID) {
    return VoidPurchase(AmountCents, RRN, AuthID);
}

bool TPaytenEftposAdapter::VoidLastTransaction() {
    // Exchange stores the result of every operation, the settlement included. After an answered
    // EndOfDay the stored amount is 0, so a transaction from before the settlement is not voided
    // here.
    if (FLastResult.Amount > 0 && !FLastTxnNumber.empty())
        return VoidPurchase(FLastResult.Amount, FLastTxnNumber, FLastResult.AuthID);
    SetLastError("Nu exista o tranzactie anterioara cu Transaction Number cunoscut");
    return false;
}

bool TPaytenEftposAdapter::EndOfDay() {
    // The settlement runs as a transaction of amount 0, so it too reports through the completion
    // handler and replaces the last result.
    return Exchange("30",
                    PeeTransactionRequest("30", FConfig.PrintReceipts, 0, FConfig.CurrencyCode), 0);
}

// --- terminal information and version ---------------------------------------------------

bool TPaytenEftposAdapter::GetTerminalInfo(TTerminalInfo& Info) {
    // Filled in before the connection check, so that the caller gets the default model name and
    // the provider even when the call fails.
    Info = TTerminalInfo{};
    Info.ModelName = "Payten ECR-EFTPOS";
    Info.Provider = ppPaytenEftpos;
    if (!CheckConnected()) return false;
    if (!FLink.SendRequest(kPeeInfoRequest, false)) return false;
    std::string text;
    const TPeeReceive got = FLink.ReceiveFrame(ShortReplyMs(), text);
    if (got != TPeeReceive::Ok) {
        // After Failed the standing error text is kept; the time-out text is for the other
        // outcomes.
        if (got != TPeeReceive::Failed) SetLastError("Timeout la citirea raspunsului \"32\"");
        return false;
    }
    FLink.Ack();
    const std::string id = text.substr(0, 2);
    if (id == "22" || id == "26") {
        SetLastError("Eroare terminal la \"32\": " + FromPos9(text));
        return false;
    }
    // Parsed apart: the reply changes neither the transaction number a void
    // of the last transaction uses nor the last error.
    TPeeFinal scratch;
    std::string ignored;
    if (id == "10") PeeParseFinal(text, scratch, ignored);
    // Done before TryFillVersionInfo sends its own requests, whose replies are awaited on the same
    // link.
    FLink.Drain(DrainMs());
    Info.TerminalID = scratch.Res.TerminalID;
    Info.MerchantID = scratch.Res.MerchantID;
    // One of the two identifiers is enough. The version details are an extra: they are asked for
    // in either case and do not change the returned value.
    const bool found = !Info.TerminalID.empty() || !Info.MerchantID.empty();
    if (!found) SetLastError("Raspunsul \"32\" nu a continut TID/MID");
    TryFillVersionInfo(Info);
    return found;
}

void TPaytenEftposAdapter::TryFillVersionInfo(TTerminalInfo& AInfo) {
    std::string info;
    // The fields are cut out between two labels, so they depend on the order in which "31092"
    // lists them. An empty model keeps the default name set by GetTerminalInfo.
    if (GetDeviceVersionInfo(info, "31092")) {
        AInfo.SerialNumber = ExtractVersionInfoField(info, "S/N:", "MODEL:");
        AInfo.FirmwareVer = ExtractVersionInfoField(info, "APPVER:", "TYPE:");
        const std::string model = ExtractVersionInfoField(info, "MODEL:", "----");
        if (!model.empty()) AInfo.ModelName = model;
    }
    // Reached both when the first request failed and when its text had no serial number; "31035"
    // then serves for the serial number alone.
    if (AInfo.SerialNumber.empty()) {
        Log("TryFillVersionInfo: S/N lipsa din \"31092\" - incerc \"31035\" ca rezerva");
        if (GetDeviceVersionInfo(info, "31035"))
            AInfo.SerialNumber = ExtractVersionInfoField(info, "S/N:", "\n");
    }
}

bool TPaytenEftposAdapter::GetDeviceVersionInfo(std::string& AInfo, const std::string& ACode) {
    AInfo.clear();
    if (!CheckConnected()) return false;
    if (!FLink.SendRequest(PeeVersionRequest(ACode), false)) return false;
    std::string text;
    const TPeeReceive got = FLink.ReceiveFrame(ShortReplyMs(), text);
    if (got != TPeeReceive::Ok) {
        if (got != TPeeReceive::Failed)
            SetLastError("Timeout la citirea raspunsului de versiune (" + ACode + ")");
        return false;
    }
    FLink.Ack();
    // A version reply is recognised by its first three characters, "320"; at most 20 characters of
    // anything else are quoted in the error.
    if (text.rfind("320", 0) != 0) {
        SetLastError("Raspuns neasteptat la comanda " + ACode + ": " + text.substr(0, 20));
        return false;
    }
    const size_t fs = text.find(kPeeFs);
    if (fs == std::string::npos) {
        SetLastError("Raspuns de versiune (" + ACode + ") fara separator FS");
        return false;
    }
    // Later separators are dropped and the pieces joined: "320", FS, "S/N:12", FS, "34" gives
    // "S/N:1234", so a field that was split across pieces is whole again.
    for (size_t i = fs + 1; i < text.size(); ++i)
        if (text[i] != kPeeFs) AInfo.push_back(text[i]);
    Log(fmt::format("GetDeviceVersionInfo({}): {} caractere primite", ACode, AInfo.size()));
    return !AInfo.empty();
}

std::string TPaytenEftposAdapter::ExtractVersionInfoField(const std::string& AInfo,
                                                          const std::string& ALabel,
                                                          const std::string& ANextLabel) {
    return PeeVersionField(AInfo, ALabel, ANextLabel);
}

// --- totals and report ---------------------------------------------------------------------

TPaytenEftposAdapter::TListEnd TPaytenEftposAdapter::ReadList(
    const std::string& AType, const std::string& AErrorPrefix,
    const std::function<void(const std::string&)>& AOnFinal) {
    // Sends a request of amount 0 and passes each "10" frame to AOnFinal while the list is still
    // coming in. Frames with other identifiers are acknowledged and skipped, but they count as a
    // sign that the terminal answered.
    if (!CheckConnected()) return TListEnd::Failed;
    if (!FLink.SendRequest(
            PeeTransactionRequest(AType, FConfig.PrintReceipts, 0, FConfig.CurrencyCode), true))
        return TListEnd::Failed;
    bool any = false;
    std::string text;
    TPeeReceive got;
    // The terminal sends one frame per entry; the first silence ends the list.
    while ((got = FLink.ReceiveFrame(ListMs(), text)) == TPeeReceive::Ok) {
        any = true;
        FLink.Ack();
        const std::string id = text.substr(0, 2);
        // An error frame fails the whole list even after entries have come; what AOnFinal has
        // already collected is not taken back.
        if (id == "22" || id == "26") {
            SetLastError(AErrorPrefix + FromPos9(text));
            return TListEnd::Failed;
        }
        if (id == "10") AOnFinal(text);
    }
    if (any) return TListEnd::Ended;
    // Reached when not one frame came. Nothing lets the caller set its own time-out text, while
    // Failed keeps the error that already stands.
    return got == TPeeReceive::Failed ? TListEnd::Failed : TListEnd::Nothing;
}

bool TPaytenEftposAdapter::GetCurrentTotals(std::string& ASummary) {
    ASummary.clear();
    const TListEnd end =
        ReadList("32", "Eroare terminal la citirea totalurilor: ", [&](const std::string& AText) {
            // Frames that yield no totals line are left out, so the list can end properly with an
            // empty summary; that case gets its own error below.
            const std::string line = PeeTotalsLine(AText);
            if (!line.empty()) ASummary += line + "\r\n";
        });
    if (end == TListEnd::Nothing) SetLastError("Timeout la citirea totalurilor");
    if (end != TListEnd::Ended) return false;
    if (ASummary.empty()) {
        SetLastError("Niciun total primit de la terminal");
        return false;
    }
    return true;
}

bool TPaytenEftposAdapter::GetTransactionReport(std::uint16_t /*RecordType*/,
                                                TTransRecordArray& Records) {
    Records.clear();
    const TListEnd end =
        ReadList("34", "Eroare terminal la extragerea raportului: ", [&](const std::string& AText) {
            // The length is tested first, so the substring cannot start beyond the end. Entries
            // with "34" at offset 10, the type this list was requested with, are left out of the
            // records.
            if (AText.size() < 36 || AText.substr(10, 2) == "34") return;
            // Parsed apart, like the terminal information.
            TPeeFinal f;
            std::string ignored;
            if (!PeeParseFinal(AText, f, ignored)) return;
            TTransRecord rec;
            // The type is turned from text into a number, so "01" becomes 1 and a text without
            // leading digits becomes 0.
            rec.TransType = static_cast<std::int32_t>(std::strtol(f.Type.c_str(), nullptr, 10));
            rec.Result = f.Res.Result;
            // The amount comes from the parsed frame here, whereas Exchange overwrites it with the
            // requested one.
            rec.Amount = f.Res.Amount;
            // VoidRef holds the transaction number because VoidPurchase needs that and not the
            // RRN, which has its own field.
            rec.VoidRef = rec.HostRRN = f.TxnNumber;
            rec.HostAuthID = rec.AuthID = f.Res.AuthID;
            rec.RRN = f.Res.RRN;
            rec.TransDate = f.Date;
            rec.TransTime = f.Time;
            rec.MaskedPAN = f.Res.MaskedPAN;
            rec.CardScheme = f.Res.CardScheme;
            rec.TerminalID = f.Res.TerminalID;
            rec.MerchantID = f.Res.MerchantID;
            rec.STAN = 0;
            rec.BatchNum = std::strtoll(f.Batch.c_str(), nullptr, 10);
            Records.push_back(std::move(rec));
        });
    if (end == TListEnd::Nothing) SetLastError("Timeout la citirea raportului de tranzactii");
    // A list that ended without a usable entry still succeeds with no records, unlike the totals,
    // where an empty result is an error.
    if (end != TListEnd::Ended) return false;
    Log(fmt::format("GetTransactionReport: {} tranzactii extrase", Records.size()));
    return true;
}

}  // namespace kv
