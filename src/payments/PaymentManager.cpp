/*
 * Stands between its callers and one payment adapter at a time, adding a connection check, a
 * permission check per provider, log lines and a last error text. SetProvider builds and publishes
 * the adapter, Connect opens it, and the terminal operations then get it through Enter, call it
 * and copy its error text when it fails. FStateLock guards the adapter pointer, the configuration
 * and the error text; it is held for short copies and swaps, not during adapter calls.
 * FReplaceLock lets one replacement run at a time, and IsConnected does without both by using an
 * atomic pointer and a reader count.
 */
#include "payments/PaymentManager.h"

#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "host/JsonReply.h"
#include "payments/ProviderCatalog.h"
#include "payments/ProviderFactory.h"
#include "payments/ReportExport.h"
#include "platform/Text.h"

namespace kv {
namespace {

// std::tm counts months from 0 and years from 1900, hence the two corrections: tm_mday 5, tm_mon 2
// and tm_year 125 give "05/03/2025".
std::string FormatDmyHms(TTimePoint t) {
    std::tm tm = LocalTm(t);
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1,
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

// Fills in defaults only; no adapter is made until SetProvider. The defaults are not merged with
// later settings, because SetProvider replaces FConfig as a whole, so its caller must fill in
// every field the adapter needs.
TPaymentManager::TPaymentManager(TPaymentProviderMaker AMaker) : FMaker(std::move(AMaker)) {
    FConfig.CurrencyCode = "946";
    FConfig.BaudRate = 115200;
    FConfig.MyPOSPort = 8080;
    FConfig.VivaPort = 8080;
    FConfig.NexoPort = 7500;
    FConfig.NexoUser = "user";
    FConfig.NexoPass = "qovx";
    FConfig.TIMPort = 80;
    FConfig.VerifoneBaud = 115200;
    FConfig.NewlandBaud = 115200;
    FConfig.GPEBaud = 9600;
    FConfig.GPETcpPort = 2050;
    FConfig.GPEUseTCP = false;
    FConfig.GPEEcrName = "Mirovantel";
    FConfig.GPEEcrVersion = "1.0";
}

// Takes the adapter out in the same order as SetProvider: first out of FImpl, then hidden from
// IsConnected, and only then disconnected. Waiting for FReplaceLock lets a replacement already
// under way finish first.
TPaymentManager::~TPaymentManager() {
    std::lock_guard replacing(FReplaceLock);
    TPaymentProviderPtr impl;
    {
        std::lock_guard lock(FStateLock);
        impl = std::move(FImpl);
    }
    HideImplFromReaders();
    if (impl && impl->IsConnected()) impl->Disconnect();
}

// IsConnected is asked for every status request, from every connection's
// thread, so it takes no lock (a lock there makes the threads queue behind
// whichever of them lost its processor while holding it). It uses the
// adapter through a plain pointer and counts itself in FReaders while it
// does; an adapter is released only after HideImplFromReaders. Both sides
// are sequentially consistent: either the reader's count is seen by the
// replacer, which then waits for it, or the reader's load comes after the
// pointer was cleared and finds no adapter, which is what it answered
// during a replacement before.
void TPaymentManager::HideImplFromReaders() {
    // The store must come before the wait. The other way round, a reader could count itself and
    // load the old pointer just after the count was seen as 0. The wait lasts as long as the
    // slowest IsConnected call in progress, so an adapter's IsConnected must not lead back here:
    // it would wait for its own count.
    FReaderImpl.store(nullptr);
    while (FReaders.load() != 0) std::this_thread::yield();
}

// Hands out a copy of the pointer, so the caller can go on using the adapter after the lock is
// released, even if SetProvider swaps FImpl meanwhile. The result is null before the first
// SetProvider, during a replacement and when the adapter could not be made.
TPaymentProviderPtr TPaymentManager::Impl() const {
    std::lock_guard lock(FStateLock);
    return FImpl;
}

TPayProvider TPaymentManager::Provider() const {
    return FProvider.load();
}

std::string TPaymentManager::LastError() const {
    std::lock_guard lock(FStateLock);
    return FLastError;
}

TProviderConfig TPaymentManager::Config() const {
    std::lock_guard lock(FStateLock);
    return FConfig;
}

std::string TPaymentManager::ProviderName() const {
    return PayProviderName(Provider());
}

// Takes FStateLock itself, so code that already holds the lock assigns FLastError directly, as the
// end of SetProvider does.
void TPaymentManager::SetLastError(const std::string& AText) {
    std::lock_guard lock(FStateLock);
    FLastError = AText;
}

void TPaymentManager::CopyAdapterError(const TPaymentProviderPtr& AImpl) {
    SetLastError(AImpl->GetLastError());
}

// Called without FStateLock held, so a log handler may ask for LastError or Config. SetProvider
// does log while holding FReplaceLock, so a handler must not start another replacement from there.
void TPaymentManager::LogCore(const std::string& AText) {
    if (FOnLog) FOnLog(this, "[Core] " + AText);
}

void TPaymentManager::SetProvider(TPayProvider AProvider, const TProviderConfig& AConfig) {
    // One replacement at a time: the adapter IsConnected may be using is
    // the one this call published, and only this call releases it.
    std::lock_guard replacing(FReplaceLock);
    LogCore(fmt::format("SetProvider: {}", PayProviderName(AProvider)));
    TPaymentProviderPtr old;
    {
        // The provider and its configuration change together with the removal of the old adapter.
        // From here until the new one is published, Impl gives null and operations are turned away
        // as not connected.
        std::lock_guard lock(FStateLock);
        FProvider.store(AProvider);
        FConfig = AConfig;
        old = std::move(FImpl);
    }
    HideImplFromReaders();
    if (old) {
        // The old adapter is disconnected before the new one is made, so the two do not hold the
        // same port or line at once. FStateLock is free by now, so a slow Disconnect does not
        // block the getters.
        if (old->IsConnected()) old->Disconnect();
        old.reset();
    }
    std::string error;
    TPaymentProviderPtr made = CreatePaymentProvider(FMaker, AProvider, AConfig, error);
    if (made) {
        // The handlers are set before the adapter is published, so no operation can start on it
        // without them.
        made->SetOnTransComplete(FOnTransComplete);
        made->SetOnStatusMsg(FOnStatusMsg);
        made->SetOnLog(FOnLog);
    } else {
        LogCore("EROARE: " + error);
    }
    std::lock_guard lock(FStateLock);
    FImpl = std::move(made);
    // Set under the same lock as FImpl so that both name the same adapter; when none was made,
    // this stores null and IsConnected answers false.
    FReaderImpl.store(FImpl.get());
    // An unavailable adapter keeps its reason for the operator: Connect shows it.
    FLastError = error;
}

// Works on its own copy of the adapter and holds no lock while connecting, which may take long.
// Success clears the last error; failure replaces it with the adapter's text.
bool TPaymentManager::Connect() {
    TPaymentProviderPtr impl = Impl();
    if (!impl) {
        // The factory's reason (an adapter missing from this build) says more
        // than the generic text.
        std::string reason = LastError();
        if (reason.empty()) reason = "Provider neinitializat. Apelati SetProvider() mai intai.";
        SetLastError(reason);
        LogCore(reason);
        return false;
    }
    LogCore("Conectare la " + ProviderName() + "...");
    if (impl->Connect()) {
        SetLastError("");
        LogCore("Conectat cu succes.");
        return true;
    }
    CopyAdapterError(impl);
    return false;
}

// The adapter stays in FImpl, so a later Connect can use it again without SetProvider. With no
// adapter this does nothing and logs nothing.
void TPaymentManager::Disconnect() {
    TPaymentProviderPtr impl = Impl();
    if (!impl) return;
    impl->Disconnect();
    LogCore("Deconectat de la " + ProviderName());
}

bool TPaymentManager::IsConnected() {
    struct TCounted {
        std::atomic<int>& Readers;
        // The count must go up before the pointer is loaded: otherwise the replacer could see 0
        // and release the adapter between the load and the count. The destructor lowers it after
        // the return value is worked out, so the adapter's own IsConnected is covered too.
        explicit TCounted(std::atomic<int>& AReaders) : Readers(AReaders) { Readers.fetch_add(1); }
        ~TCounted() { Readers.fetch_sub(1); }
    } counted(FReaders);
    IPaymentProvider* impl = FReaderImpl.load();
    return impl && impl->IsConnected();
}

// Disconnects but does not drop the adapter or the configuration; replacing them is left to
// SetProvider.
void TPaymentManager::ClearManager() {
    if (Impl()) {
        Disconnect();
        LogCore("TPaymentManager eliberat.");
    }
}

// Judges by the selected provider's catalogue flags, not by asking the adapter. SkipFlagCheck lets
// everything through, with no message.
bool TPaymentManager::CheckFlagAllowed(TProviderFlag ARequired, const std::string& AOpName) {
    if (SkipFlagCheck) return true;
    TPayProvider p = Provider();
    if (HasFlag(PayProviderFlags(p), ARequired)) return true;
    std::string text = fmt::format(
        "Functie \"{}\" nepermisa - nu este confirmata functionala pentru providerul {}.", AOpName,
        PayProviderName(p));
    SetLastError(text);
    LogCore("EROARE: " + text);
    return false;
}

// The common gate of the terminal operations: null means refused, with the reason already in
// FLastError. The connection is checked before the flag, so a forbidden operation on a closed
// terminal is told as not connected. When ANeedFlag is false, AFlag and AOpName are not used. The
// log line is written only once both checks pass, and an empty one is skipped. An old error text
// is not cleared here, so after most successful operations LastError may still hold an earlier
// failure.
TPaymentProviderPtr TPaymentManager::Enter(bool ANeedFlag, TProviderFlag AFlag,
                                           const std::string& AOpName,
                                           const std::string& ALogLine) {
    TPaymentProviderPtr impl = Impl();
    if (!impl || !impl->IsConnected()) {
        SetLastError("Nu este conectat");
        return nullptr;
    }
    if (ANeedFlag && !CheckFlagAllowed(AFlag, AOpName)) return nullptr;
    if (!ALogLine.empty()) LogCore(ALogLine);
    return impl;
}

bool TPaymentManager::GetTerminalInfo(TTerminalInfo& Info) {
    TPaymentProviderPtr impl = Enter(false, ffNotTested, "", "");
    if (!impl) return false;
    bool ok = impl->GetTerminalInfo(Info);
    if (!ok) CopyAdapterError(impl);
    // Set after the adapter's call, so it overrides whatever the adapter put there, and it is
    // filled in even when the call failed. If Enter refuses, Info is left untouched.
    Info.Provider = Provider();
    return ok;
}

// The pattern the operations below share: Enter checks and logs, the adapter does the work, and
// its error text is copied only on failure. The log text is an argument, so it is built even when
// Enter then refuses.
bool TPaymentManager::Purchase(std::int64_t AmountCents) {
    auto impl =
        Enter(true, ffPurchase, "Purchase",
              fmt::format("Purchase: {} via {}", FormatAmountRON(AmountCents), ProviderName()));
    if (!impl) return false;
    bool ok = impl->Purchase(AmountCents);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    auto impl = Enter(true, ffPurchase, "PurchaseWithTip",
                      fmt::format("Purchase+Tip: {} + {} via {}", FormatAmountRON(AmountCents),
                                  FormatAmountRON(TipCents), ProviderName()));
    if (!impl) return false;
    bool ok = impl->PurchaseWithTip(AmountCents, TipCents);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    auto impl = Enter(true, ffPurchase, "PurchaseWithCashback",
                      fmt::format("Purchase+Cashback: {} + {} via {}", FormatAmountRON(AmountCents),
                                  FormatAmountRON(CashbackCents), ProviderName()));
    if (!impl) return false;
    bool ok = impl->PurchaseWithCashback(AmountCents, CashbackCents);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

// Needs the same ffPurchase flag as a sale; there is no separate permission for authorizations.
bool TPaymentManager::Authorization(std::int64_t AmountCents) {
    auto impl = Enter(
        true, ffPurchase, "Authorization",
        fmt::format("Authorization: {} via {}", FormatAmountRON(AmountCents), ProviderName()));
    if (!impl) return false;
    bool ok = impl->Authorization(AmountCents);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                   const std::string& AuthID) {
    auto impl = Enter(true, ffVoid, "VoidPurchase",
                      fmt::format("VoidPurchase: {} RRN={} via {}", FormatAmountRON(AmountCents),
                                  RRN, ProviderName()));
    if (!impl) return false;
    bool ok = impl->VoidPurchase(AmountCents, RRN, AuthID);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                        const std::string& AuthID) {
    auto impl = Enter(true, ffVoid, "VoidAuthorization",
                      fmt::format("VoidAuth: {} RRN={} via {}", FormatAmountRON(AmountCents), RRN,
                                  ProviderName()));
    if (!impl) return false;
    bool ok = impl->VoidAuthorization(AmountCents, RRN, AuthID);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::VoidLastTransaction() {
    auto impl =
        Enter(true, ffVoid, "VoidLastTransaction", "VoidLastTransaction via " + ProviderName());
    if (!impl) return false;
    bool ok = impl->VoidLastTransaction();
    if (!ok) CopyAdapterError(impl);
    return ok;
}

// Asks for no flag, so it can be tried with any connected provider; ffNotTested only fills the
// parameter.
bool TPaymentManager::TestConnection() {
    auto impl = Enter(false, ffNotTested, "", "TestConnection via " + ProviderName());
    if (!impl) return false;
    bool ok = impl->TestConnection();
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::EndOfDay() {
    auto impl = Enter(true, ffEOD, "EndOfDay", "EndOfDay via " + ProviderName());
    if (!impl) return false;
    bool ok = impl->EndOfDay();
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::SetDateTime(TTimePoint ADateTime) {
    auto impl =
        Enter(false, ffNotTested, "",
              fmt::format("SetDateTime: {} via {}", FormatDmyHms(ADateTime), ProviderName()));
    if (!impl) return false;
    bool ok = impl->SetDateTime(ADateTime);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::GetDateTime(TTimePoint& ADateTime) {
    // Reset before the checks, so a refused call does not leave the caller with an old time. The
    // report getters below clear their outputs first for the same reason.
    ADateTime = TTimePoint{};
    auto impl = Enter(false, ffNotTested, "", "GetDateTime via " + ProviderName());
    if (!impl) return false;
    bool ok = impl->GetDateTime(ADateTime);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::SetCurrentDateTime() {
    return SetDateTime(TClock::Now());
}

bool TPaymentManager::GetTransactionReport(std::uint16_t RecordType, TTransRecordArray& Records) {
    Records.clear();
    auto impl = Enter(true, ffReports, "GetTransactionReport", "");
    if (!impl) return false;
    bool ok = impl->GetTransactionReport(RecordType, Records);
    // Unlike most operations, success clears the last error, so a caller can tell an empty report
    // from a failed one.
    if (ok)
        SetLastError("");
    else
        CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::GetLastTransactionInfo(TTransRecord& Rec) {
    Rec = TTransRecord{};
    auto impl = Enter(true, ffReports, "GetLastTransactionInfo", "");
    if (!impl) return false;
    bool ok = impl->GetLastTransactionInfo(Rec);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

bool TPaymentManager::GetTransactionRecordCount(std::uint16_t& Count) {
    Count = 0;
    auto impl = Enter(true, ffReports, "GetTransactionRecordCount", "");
    if (!impl) return false;
    bool ok = impl->GetTransactionRecordCount(Count);
    if (!ok) CopyAdapterError(impl);
    return ok;
}

// Reads the report from the adapter first, so an empty report is told before the file name is
// looked at. The format follows from the extension in any letter case: "Raport.XLSX" is written as
// XLSX, while a name without an extension is refused as unknown.
bool TPaymentManager::ExportTransactions(const std::string& FileName, std::uint16_t RecordType) {
    TTransRecordArray recs;
    if (!GetTransactionReport(RecordType, recs)) return false;
    if (recs.empty()) {
        SetLastError("Niciun rand de exportat (raport gol)");
        return false;
    }
    const std::string ext = LowerAscii(std::filesystem::path(FileName).extension().string());
    bool ok = false;
    if (ext == ".xlsx")
        ok = TReportExport::ExportXLSX(recs, FileName);
    else if (ext == ".sqlite" || ext == ".db" || ext == ".sqlite3")
        ok = TReportExport::ExportSQLite(recs, FileName);
    else {
        SetLastError(
            fmt::format("Extensie necunoscuta \"{}\" - foloseste .xlsx sau .sqlite/.db", ext));
        return false;
    }
    if (!ok) SetLastError("Eroare la scrierea fisierului de export");
    return ok;
}

// A failed read also gives "[]", with the reason left in LastError. Rows are numbered from 1 in
// the adapter's order.
std::string TPaymentManager::GetTransactionReportJSON(std::uint16_t RecordType) {
    TTransRecordArray recs;
    if (!GetTransactionReport(RecordType, recs)) return "[]";
    TJson arr = TJson::array();
    int index = 0;
    for (const auto& r : recs) {
        TJson o = TJson::object();
        o["index"] = ++index;
        o["transType"] = r.TransType;
        o["result"] = r.Result;
        o["resultText"] = PayResultText(r.Result);
        // Stored in hundredths and given out as a decimal: 1250 becomes 12.5.
        o["amount"] = static_cast<double>(r.Amount) / 100.0;
        o["date"] = r.TransDate;
        o["time"] = r.TransTime;
        o["rrn"] = r.RRN;
        o["voidRef"] = r.VoidRef;
        o["authId"] = r.HostAuthID;
        o["maskedPan"] = r.MaskedPAN;
        o["cardScheme"] = Trim(r.CardScheme, " ");
        o["payInterface"] = r.PayInterface;
        o["stan"] = r.STAN;
        o["batchNum"] = r.BatchNum;
        o["terminalId"] = r.TerminalID;
        o["merchantId"] = r.MerchantID;
        o["currency"] = r.Currency;
        arr.push_back(std::move(o));
    }
    return DumpJson(arr);
}

// Without an adapter the answer is true, whatever the operation; a connection is not required, as
// Enter is not used.
bool TPaymentManager::CompletesThroughHandler(TPayOperation AOp) {
    TPaymentProviderPtr impl = Impl();
    return !impl || impl->CompletesThroughHandler(AOp);
}

// Like the counter below, gives 0 when there is no adapter, so 0 does not prove that one was
// asked.
std::int64_t TPaymentManager::LongestWaitMs() {
    TPaymentProviderPtr impl = Impl();
    return impl ? impl->LongestWaitMs() : 0;
}

std::uint64_t TPaymentManager::UnansweredMoneyRequests() {
    TPaymentProviderPtr impl = Impl();
    return impl ? impl->UnansweredMoneyRequests() : 0;
}

}  // namespace kv
