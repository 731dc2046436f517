/*
 * Drives a pinpad through a TDatecsPay driver and turns its results and stored TLV data into the
 * types of the payment core. Connect builds the driver, hooks up its events, reads the identity
 * and only then publishes it in FPay; operations work on a shared copy of that pointer, so a
 * disconnect in the meantime cannot free the driver under them. Payment calls only start the work:
 * the outcome comes back through OnDriverResult, which completes an approved result from the
 * stored record before passing it on. FPayLock covers just the pointer, FStateLock the remembered
 * identity and last approved transaction.
 */
#include "payments/datecs/DatecsProvider.h"

#include <fmt/format.h>

#include <ctime>
#include <thread>

#include "platform/Timeouts.h"

namespace kv {
namespace {

// Two uppercase digits per byte with no separator, so the bytes 0A FF become "0AFF" and an empty
// array gives an empty string.
std::string HexUpperPlain(const TByteArray& AData) {
    std::string out;
    for (std::uint8_t b : AData) out += fmt::format("{:02X}", b);
    return out;
}

// Each half byte holds one decimal digit: 0x25 gives 2 * 10 + 5 = 25, not 37.
int Bcd(std::uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}

// Zero stands for "not supplied" here, so that the payment result shows an empty field instead of
// "0".
std::string NumberOrEmpty(std::int64_t v) {
    return v == 0 ? std::string() : std::to_string(v);
}

}  // namespace

// The list is the tags' own bytes run together in this order, the form in which GetReportTags is
// given them. It is built on the first call and shared afterwards; initialisation of a function's
// static is thread-safe, so the driver's callback and a caller may both be first.
const TByteArray& DatecsReportTagList() {
    static const TByteArray kList = [] {
        const std::uint32_t tags[] = {
            0x81,   0x84,   0x9A,   0x5F20, 0x9F04, 0x9F06, 0x9F16, 0x9F1C, 0x9F21,
            0x9F26, 0x9F41, 0xDF00, 0xDF01, 0xDF02, 0xDF04, 0xDF05, 0xDF06, 0xDF07,
            0xDF08, 0xDF09, 0xDF0A, 0xDF10, 0xDF12, 0xDF19, 0xDF23, 0xDF25, 0xDF27,
            0xDF28, 0xDF29, 0xDF2E, 0xDF2F, 0xDF31, 0xDF60, 0xDF61, 0xDF62, 0xDF79};
        TByteArray out;
        for (auto t : tags) {
            TByteArray b = TlvTagBytes(t);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }();
    return kList;
}

// An unlisted code keeps its number in the text, for example 99 gives "Refuzat, cod host=99". Code
// 0 reads as an approval, so a caller that knows the payment was declined has to handle 0 itself,
// as DatecsToPayResult does.
std::string DatecsHostResponseText(std::int32_t AHostCode) {
    switch (AHostCode) {
        case 0:
            return "Aprobat";
        case 1:
            return "Refer to card issuer";
        case 4:
            return "Card retinut (retain card)";
        case 5:
            return "Refuzat - tranzactie nepermisa";
        case 12:
            return "Tranzactie invalida";
        case 13:
            return "Suma invalida";
        case 14:
            return "Card invalid / numar card gresit";
        case 30:
            return "Eroare format mesaj";
        case 39:
            return "Suma sub minimul acceptat de host (min. 1 leu)";
        case 41:
            return "Card raportat pierdut";
        case 43:
            return "Card raportat furat";
        case 51:
            return "Fonduri insuficiente";
        case 54:
            return "Card expirat";
        case 55:
            return "PIN incorect";
        case 57:
            return "Tranzactie nepermisa pentru acest card";
        case 58:
            return "Tranzactie nepermisa pentru acest terminal";
        case 61:
            return "Suma depaseste limita de retragere/plata";
        case 62:
            return "Card restrictionat";
        case 65:
            return "Numar de tranzactii cu card depasit";
        case 75:
            return "Numar incercari PIN depasit";
        case 91:
            return "Banca emitenta indisponibila";
        case 96:
            return "Eroare sistem";
        default:
            return "Refuzat, cod host=" + std::to_string(AHostCode);
    }
}

// Copies the result field by field; the terminal id is passed in separately because the caller
// keeps it from the connect. STAN and batch number turn from numbers into text, with 0 becoming
// empty.
TPayResult DatecsToPayResult(const TTransactionResult& ARes, const std::string& ATerminalID) {
    TPayResult p;
    p.ErrorCode = ARes.ErrorCode;
    p.Result = ARes.Result;
    p.RRN = ARes.RRN;
    p.AuthID = ARes.AuthID;
    p.Amount = ARes.Amount;
    p.MaskedPAN = ARes.MaskedPAN;
    p.CardScheme = ARes.CardScheme;
    p.Cardholder = ARes.Cardholder;
    p.MerchantID = ARes.MerchantID;
    p.TerminalID = ATerminalID;
    p.STAN = NumberOrEmpty(ARes.STAN);
    p.BatchNumber = NumberOrEmpty(ARes.BatchNum);
    p.RawResponse = HexUpperPlain(ARes.RawTLV);
    // The decline fields are filled for Result 1 only. Any other non-zero Result keeps them at
    // their defaults and is told apart by Result and ErrorCode.
    if (ARes.Result == 1) {
        p.DeclineCode = std::to_string(ARes.HostCode);
        // A decline without a host reason must not read "Aprobat".
        p.DeclineReason = ARes.HostCode == 0 ? "Refuzat (eroare interna pinpad, fara cod host)"
                                             : DatecsHostResponseText(ARes.HostCode);
    }
    return p;
}

// Every tag is optional: a field whose tag is not found is not assigned here, so one absent tag
// does not spoil the rest of the record. The raw TLV is kept along with the parsed values.
TTransRecord DatecsToTransRecord(const TByteArray& ATlv) {
    TTransRecord r;
    r.RawTLV = ATlv;
    std::int64_t v = 0;
    // The 32-bit fields go through the 64-bit v and are assigned only after a successful parse, so
    // a value left in v by an earlier tag cannot leak into a later field.
    if (ParseTLVInt(ATlv, 0xDF10, v)) r.TransType = static_cast<std::int32_t>(v);
    if (ParseTLVInt(ATlv, 0xDF05, v)) r.Result = static_cast<std::int32_t>(v);
    if (ParseTLVInt(ATlv, 0xDF06, v)) r.ErrorCode = static_cast<std::int32_t>(v);
    ParseTLVInt(ATlv, 0x81, r.Amount);
    ParseTLVInt(ATlv, 0xDF63, r.Tip);
    ParseTLVInt(ATlv, 0x9F04, r.Cashback);
    ParseTLVStr(ATlv, 0xDF02, r.AuthID);
    TByteArray b;
    // Date and time are three BCD bytes each, and another length leaves the text unset. The bytes
    // 25 03 09 become "2025-03-09"; the century is fixed at 20.
    if (FindTLVBytes(ATlv, 0x9A, b) && b.size() == 3)
        r.TransDate = fmt::format("20{:02d}-{:02d}-{:02d}", Bcd(b[0]), Bcd(b[1]), Bcd(b[2]));
    if (FindTLVBytes(ATlv, 0x9F21, b) && b.size() == 3)
        r.TransTime = fmt::format("{:02d}:{:02d}:{:02d}", Bcd(b[0]), Bcd(b[1]), Bcd(b[2]));
    ParseTLVStr(ATlv, 0xDF07, r.HostRRN);
    // The host's reference serves three fields: the record's own RRN, the host RRN and the
    // reference for a later void. They must be set after tag DF07 has been parsed, or they would
    // copy an empty string.
    r.RRN = r.HostRRN;
    r.VoidRef = r.HostRRN;
    ParseTLVStr(ATlv, 0xDF08, r.HostAuthID);
    if (ParseTLVInt(ATlv, 0xDF09, v)) r.HostCode = static_cast<std::int32_t>(v);
    ParseTLVStr(ATlv, 0xDF0A, r.MaskedPAN);
    ParseTLVStr(ATlv, 0xDF00, r.CardScheme);
    ParseTLVStr(ATlv, 0x5F20, r.Cardholder);
    if (ParseTLVInt(ATlv, 0xDF25, v)) r.PayInterface = static_cast<std::int32_t>(v);
    ParseTLVInt(ATlv, 0x9F41, r.STAN);
    ParseTLVInt(ATlv, 0xDF61, r.BatchNum);
    ParseTLVStr(ATlv, 0x9F1C, r.TerminalID);
    ParseTLVStr(ATlv, 0x9F16, r.MerchantID);
    ParseTLVStr(ATlv, 0xDF27, r.Currency);
    return r;
}

// ---------------------------------------------------------------------------

TDatecsProvider::TDatecsProvider(const TProviderConfig& AConfig)
    : TAdapterBase(AConfig, "[Datecs] ", TReportFamily::Own) {}

// The driver's callbacks capture this adapter, so the driver is disconnected while the adapter's
// members still exist.
TDatecsProvider::~TDatecsProvider() {
    Disconnect();
}

// Returns a copy taken under the lock. The caller's copy keeps the driver object alive even when
// DisconnectLocked takes it out of FPay a moment later.
std::shared_ptr<TDatecsPay> TDatecsProvider::Pay() const {
    std::lock_guard lock(FPayLock);
    return FPay;
}

// The entry check of the operations: a null return means the error text is already set, so callers
// just return false.
std::shared_ptr<TDatecsPay> TDatecsProvider::ConnectedPay() {
    auto pay = Pay();
    if (pay && pay->Connected()) return pay;
    // A driver whose line broke says why; without one the adapter never connected.
    if (pay && !pay->LastError().empty())
        CopyDriverError(pay);
    else
        SetLastError("Nu este conectat");
    return nullptr;
}

// Copying gives the driver's text a fresh stamp on the adapter's side. The text therefore survives
// in the adapter after the driver itself has been dropped.
void TDatecsProvider::CopyDriverError(const std::shared_ptr<TDatecsPay>& APay) {
    if (APay) SetLastError(APay->LastError());
}

bool TDatecsProvider::IsConnected() {
    // Not connected before Connect has finished or after Disconnect: that
    // answer, the usual one on a status request, needs no lock.
    if (!FConnected.load()) return false;
    auto pay = Pay();
    return pay && pay->Connected();
}

// The text is stored together with a new stamp, which GetLastError compares with the driver's.
// Setting an error through the base class directly would leave the old stamp, and an older driver
// failure could then win.
void TDatecsProvider::SetLastError(const std::string& AText) {
    TAdapterBase::SetLastError(AText);
    FOwnErrorStamp = DatecsNextErrorStamp();
}

std::string TDatecsProvider::GetLastError() {
    // The driver's text first, as long as it is not older than the adapter's
    // own: a stale driver failure must not stand for a newer refusal such as
    // "nothing to void".
    const std::string own = TAdapterBase::GetLastError();
    if (auto pay = Pay()) {
        std::string e = pay->LastError();
        // The driver's text wins only with a strictly higher stamp, or when the adapter has none
        // of its own. With an own stamp of 9, a driver error stamped 7 is passed over and one
        // stamped 12 is returned.
        if (!e.empty() && (own.empty() || pay->LastErrorStamp() > FOwnErrorStamp.load())) return e;
    }
    return own;
}

// Always starts from a new driver: the old one is closed first, so a reconnect never leaves two
// drivers on the same serial port. FConnectLock is held to the end, which makes a Disconnect from
// another thread wait until this attempt is over.
bool TDatecsProvider::Connect() {
    std::lock_guard connecting(FConnectLock);
    DisconnectLocked();
    auto pay = std::make_shared<TDatecsPay>(FConfig.SerialPort, FConfig.BaudRate);
    // Driver events go on with the driver as their sender.
    pay->OnLog = [this](TDatecsPay* ASender, const std::string& AMsg) {
        RawLog(ASender, Tag() + AMsg);
    };
    pay->OnStatusMessage = [this](TDatecsPay* ASender, TDatecsStatusMsg, const std::string& AText) {
        RawStatus(ASender, AText);
    };
    pay->OnTransComplete = [this](TDatecsPay* ASender, const TTransactionResult& ARes) {
        OnDriverResult(*ASender, ARes);
    };
    // On failure the driver is never published and goes away with this function, so its error text
    // has to be copied now.
    if (!pay->Connect()) {
        SetLastError(pay->LastError());
        return false;
    }
    // The identity is read before the adapter reports itself connected, so
    // the first result already carries the terminal id.
    ReadIdentity(*pay);
    {
        std::lock_guard lock(FPayLock);
        // The pointer is published before FConnected turns true; in the other order IsConnected
        // could pass its quick check and still find no driver.
        FPay = pay;
    }
    FConnected = true;
    return true;
}

void TDatecsProvider::Disconnect() {
    std::lock_guard connecting(FConnectLock);
    DisconnectLocked();
}

// The caller must hold FConnectLock. This part is separate from Disconnect because Connect already
// holds that mutex and a std::mutex cannot be locked twice by one thread.
void TDatecsProvider::DisconnectLocked() {
    std::shared_ptr<TDatecsPay> pay;
    {
        std::lock_guard lock(FPayLock);
        // The pointer is taken out under the lock, but the driver is closed after the lock is
        // released, so Pay() in other threads does not wait for the line to close.
        pay.swap(FPay);
    }
    if (pay) pay->Disconnect();
    FConnected = false;
}

// Takes the driver as a parameter because FPay is not set yet at this point of Connect. A failed
// read does not fail the connect; it only leaves the cached ids as they were.
void TDatecsProvider::ReadIdentity(TDatecsPay& APay) {
    TPinpadInfo info;
    if (!APay.GetPinpadInfo(info)) return;
    {
        std::lock_guard lock(FStateLock);
        FCachedTID = info.TerminalID;
    }
    Log(fmt::format("{} SN={} FW={} TID={}", info.ModelName, info.SerialNumber, info.FirmwareVer,
                    info.TerminalID));
    TDatecsMenuInfo menu;
    if (APay.GetMenuInfo(menu)) {
        {
            std::lock_guard lock(FStateLock);
            FLastMerchantID = menu.MerchantID;
        }
        Log("MID citit din GET_MENU_INFO: " + menu.MerchantID);
        return;
    }
    TTransRecord rec;
    // The record itself is not used here. The call matters for its side effect: ToRecord puts the
    // record's merchant id into FLastMerchantID, which the log line then shows.
    if (ReadLastTransaction(APay, rec)) {
        std::lock_guard lock(FStateLock);
        Log("MID citit din ultima tranzactie stocata (fallback): " + FLastMerchantID);
    }
}

// Model, serial number, firmware and terminal id are read afresh from the pinpad. The merchant id
// comes from the cache, which the connect, stored records and approved payments keep up to date.
// On failure Info stays cleared.
bool TDatecsProvider::GetTerminalInfo(TTerminalInfo& Info) {
    Info = TTerminalInfo{};
    auto pay = ConnectedPay();
    if (!pay) return false;
    TPinpadInfo pi;
    if (!pay->GetPinpadInfo(pi)) {
        CopyDriverError(pay);
        return false;
    }
    Info.ModelName = pi.ModelName;
    Info.SerialNumber = pi.SerialNumber;
    Info.FirmwareVer = pi.FirmwareVer;
    Info.TerminalID = pi.TerminalID;
    Info.Provider = ppDatecs;
    std::lock_guard lock(FStateLock);
    Info.MerchantID = FLastMerchantID;
    return true;
}

// Shared path of the start operations: get the connected driver, call it, and keep its error on
// refusal. True means that the driver accepted the call; the outcome of a payment arrives later
// through OnDriverResult.
template <class F>
bool TDatecsProvider::Run(F&& AStart) {
    auto pay = ConnectedPay();
    if (!pay) return false;
    if (AStart(*pay)) return true;
    CopyDriverError(pay);
    return false;
}

bool TDatecsProvider::Purchase(std::int64_t AmountCents) {
    return Run([&](TDatecsPay& p) { return p.Purchase(AmountCents); });
}

bool TDatecsProvider::PurchaseWithTip(std::int64_t AmountCents, std::int64_t TipCents) {
    return Run([&](TDatecsPay& p) { return p.PurchaseWithTip(AmountCents, TipCents); });
}

bool TDatecsProvider::PurchaseWithCashback(std::int64_t AmountCents, std::int64_t CashbackCents) {
    return Run([&](TDatecsPay& p) { return p.PurchaseWithCashback(AmountCents, CashbackCents); });
}

bool TDatecsProvider::Authorization(std::int64_t AmountCents) {
    return Run([&](TDatecsPay& p) { return p.Authorization(AmountCents); });
}

bool TDatecsProvider::VoidPurchase(std::int64_t AmountCents, const std::string& RRN,
                                   const std::string& AuthID) {
    return Run([&](TDatecsPay& p) { return p.VoidPurchase(AmountCents, RRN, AuthID); });
}

bool TDatecsProvider::VoidAuthorization(std::int64_t AmountCents, const std::string& RRN,
                                        const std::string& AuthID) {
    return Run([&](TDatecsPay& p) { return p.VoidAuthorization(AmountCents, RRN, AuthID); });
}

// Voids the last transaction approved through this adapter object. The references live in memory
// only, so a newly created adapter has nothing to void until a payment has been approved.
bool TDatecsProvider::VoidLastTransaction() {
    auto pay = ConnectedPay();
    if (!pay) return false;
    std::string rrn, auth;
    std::int64_t amount;
    {
        // The three values are copied under one lock so that they belong to the same transaction.
        // The lock is released before the driver is called, since OnDriverResult takes it too.
        std::lock_guard lock(FStateLock);
        rrn = FLastRRN;
        auth = FLastAuthID;
        amount = FLastAmount;
    }
    // One reference is enough; the void is refused only when both are empty.
    if (rrn.empty() && auth.empty()) {
        SetLastError("Nu exista tranzactie anterioara de anulat (RRN/AuthID goale).");
        return false;
    }
    if (pay->VoidPurchase(amount, rrn, auth)) return true;
    CopyDriverError(pay);
    return false;
}

bool TDatecsProvider::TestConnection() {
    return Run([&](TDatecsPay& p) { return p.TestConnection(); });
}

bool TDatecsProvider::EndOfDay() {
    return Run([&](TDatecsPay& p) { return p.EndOfDay(); });
}

bool TDatecsProvider::SetDateTime(TTimePoint ADateTime) {
    auto pay = ConnectedPay();
    if (!pay) return false;
    const std::tm t = LocalTm(ADateTime);
    // The command byte is followed by six plain binary values, not BCD as in the stored records.
    // For March 2025 tm_year is 125 and tm_mon is 2, which gives (125 + 1900) % 100 = 25 and 2 + 1
    // = 3.
    TByteArray data = {0x08,
                       static_cast<std::uint8_t>((t.tm_year + 1900) % 100),
                       static_cast<std::uint8_t>(t.tm_mon + 1),
                       static_cast<std::uint8_t>(t.tm_mday),
                       static_cast<std::uint8_t>(t.tm_hour),
                       static_cast<std::uint8_t>(t.tm_min),
                       static_cast<std::uint8_t>(t.tm_sec)};
    TByteArray reply;
    std::uint8_t st;
    if (!pay->SendCommand(kDatecsCmd, data, TimeoutMs("datecs.reply", 5000), reply, st)) {
        CopyDriverError(pay);
        return false;
    }
    // The exchange itself worked here, so the driver has no error to copy; the refusal is in the
    // status byte and the adapter words it.
    if (st != 0x00) {
        SetLastError(fmt::format("SetDateTime: ST=${:02X}", st));
        return false;
    }
    return true;
}

bool TDatecsProvider::GetDateTime(TTimePoint& ADateTime) {
    ADateTime = TTimePoint{};
    auto pay = ConnectedPay();
    if (!pay) return false;
    TByteArray reply;
    std::uint8_t st;
    if (!pay->SendCommand(kDatecsCmd, {0x07}, TimeoutMs("datecs.reply", 5000), reply, st)) {
        CopyDriverError(pay);
        return false;
    }
    if (st != 0x00) {
        SetLastError(fmt::format("GetDateTime: ST=${:02X}", st));
        return false;
    }
    // Six bytes are read below, so a shorter reply has to stop here. Extra bytes are ignored.
    if (reply.size() < 6) {
        SetLastError(fmt::format("GetDateTime: raspuns prea scurt ({} bytes)", reply.size()));
        return false;
    }
    const int year = 2000 + reply[0], month = reply[1], day = reply[2];
    const int hour = reply[3], minute = reply[4], second = reply[5];
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked first because it indexes kDays; the && stops before the lookup for 0 or
    // 13. February 2024 allows 28 + 1 = 29 days, February 2025 only 28.
    const bool dateOk = month >= 1 && month <= 12 && day >= 1 &&
                        day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    // The check is needed because mktime does not reject bad dates but shifts them: 31 April would
    // quietly become 1 May.
    if (!dateOk || hour > 23 || minute > 59 || second > 59) {
        SetLastError(
            fmt::format("GetDateTime: EncodeDateTime eroare: data sau ora invalida "
                        "({:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d})",
                        year, month, day, hour, minute, second));
        return false;
    }
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies; 0 would make summer
    // times an hour off in zones that use it.
    t.tm_isdst = -1;
    ADateTime = std::chrono::system_clock::from_time_t(std::mktime(&t));
    return true;
}

bool TDatecsProvider::SetCurrentDateTime() {
    return SetDateTime(TClock::Now());
}

bool TDatecsProvider::GetTransactionRecordCount(std::uint16_t& Count) {
    Count = 0;
    auto pay = ConnectedPay();
    if (!pay) return false;
    if (pay->GetReportRecordCount(Count)) return true;
    CopyDriverError(pay);
    return false;
}

// Parses a record and also remembers its merchant id. An empty id is skipped so that a record
// without the tag does not wipe out a known one.
TTransRecord TDatecsProvider::ToRecord(const TByteArray& ATlv) {
    TTransRecord r = DatecsToTransRecord(ATlv);
    if (!r.MerchantID.empty()) {
        std::lock_guard lock(FStateLock);
        FLastMerchantID = r.MerchantID;
    }
    return r;
}

bool TDatecsProvider::GetLastTransactionInfo(TTransRecord& Rec) {
    Rec = TTransRecord{};
    auto pay = ConnectedPay();
    if (!pay) return false;
    return ReadLastTransaction(*pay, Rec);
}

// Works on the driver it is given, not on FPay, because ReadIdentity calls it before the driver is
// published. Rec is written only on success.
bool TDatecsProvider::ReadLastTransaction(TDatecsPay& APay, TTransRecord& Rec) {
    std::uint16_t count = 0;
    if (!APay.GetReportRecordCount(count) || count == 0) {
        SetLastError("Nu mai sunt inregistrari");
        return false;
    }
    TByteArray tlv;
    if (APay.GetReportTags(count, DatecsReportTagList(), tlv) && !tlv.empty()) {
        Rec = ToRecord(tlv);
        return true;
    }
    SetLastError(APay.LastError());
    return false;
}

bool TDatecsProvider::GetTransactionReport(std::uint16_t /*RecordType*/,
                                           TTransRecordArray& Records) {
    Records.clear();
    auto pay = ConnectedPay();
    if (!pay) return false;
    std::uint16_t count = 0;
    if (!pay->GetReportRecordCount(count)) {
        CopyDriverError(pay);
        return false;
    }
    // An empty store is a success with no records, unlike a count that could not be read.
    if (count == 0) return true;
    Records.reserve(count + 4u);
    // An upper limit only; the loop normally leaves at the first failed or empty read. For 5
    // records up to 7 reads are tried. The sum is an int, so a count of 65535 does not wrap.
    const int maxReads = count + 2;
    for (int n = 1; n <= maxReads; ++n) {
        // The pinpad gets 1 on the first pass and 2 on all later ones. The number n is never sent;
        // it only bounds the loop and labels the log.
        const std::uint16_t selector = n == 1 ? 1 : 2;
        Log(fmt::format("GetReportTags inreg {}/{} (type=${:04X})", n, count, selector));
        TByteArray tlv;
        if (!pay->GetReportTags(selector, DatecsReportTagList(), tlv)) {
            Log(fmt::format("GetReportTags stop la {}: {}", Records.size(), pay->LastError()));
            break;
        }
        if (tlv.empty()) {
            Log(fmt::format("GetReportTags inreg {}: TLV gol", n));
            break;
        }
        Log(fmt::format("TLV brut inreg {} ({} bytes): {}", n, tlv.size(), HexLowerSpaced(tlv)));
        TTransRecord rec = ToRecord(tlv);
        Log(fmt::format("Inreg {} citita: RRN={} HostRRN={} Suma={}", n, rec.RRN, rec.HostRRN,
                        LogAmount(rec.Amount)));
        Records.push_back(std::move(rec));
    }
    // Records already read are handed over even when a later read stopped the loop; the reason for
    // the stop is then only in the log. The call fails only when not a single record was read.
    if (!Records.empty()) return true;
    SetLastError("Nu s-au putut citi inregistrarile din terminal");
    return false;
}

// Handles the driver's result event. A result other than 0 goes straight on; an approved one is
// first remembered for VoidLastTransaction and then completed from the stored record. The listener
// is told last, so it sees the finished result and can already ask for a void.
void TDatecsProvider::OnDriverResult(TDatecsPay& APay, const TTransactionResult& ARes) {
    TTransactionResult res = ARes;
    if (res.Result == 0) {
        {
            std::lock_guard lock(FStateLock);
            FLastRRN = res.RRN;
            FLastAuthID = res.AuthID;
            FLastAmount = res.Amount;
        }
        // The transaction is closed and the pinpad given a short pause before its store is
        // queried. FStateLock is not held across these calls, so other threads are not blocked by
        // the pause or the exchange.
        APay.CloseTransaction();
        std::this_thread::sleep_for(
            std::chrono::milliseconds(TimeoutMs("datecs.close.settle", 100)));
        TByteArray tlv;
        // A failed or empty read changes nothing in the outcome: the payment stays approved and
        // keeps the details that the event brought.
        if (APay.GetReportTags(1, DatecsReportTagList(), tlv) && !tlv.empty()) {
            std::string s;
            // Each detail is replaced only if its tag was found, so text left in s by the previous
            // tag is never used.
            if (ParseTLVStr(tlv, 0xDF0A, s)) res.MaskedPAN = s;
            if (ParseTLVStr(tlv, 0xDF00, s)) res.CardScheme = s;
            if (ParseTLVStr(tlv, 0x5F20, s)) res.Cardholder = s;
            std::int64_t batch = 0;
            if (ParseTLVInt(tlv, 0xDF61, batch)) res.BatchNum = batch;
            if (ParseTLVStr(tlv, 0x9F16, s)) {
                res.MerchantID = s;
                std::lock_guard lock(FStateLock);
                FLastMerchantID = s;
            }
        }
    }
    std::string tid;
    {
        std::lock_guard lock(FStateLock);
        tid = FCachedTID;
    }
    FireTransComplete(DatecsToPayResult(res, tid));
}

}  // namespace kv
