/*
 * Carries out the driver's fiscal operations through one TTremolFP and turns its exceptions into
 * results, flags and log lines. Connect opens the line, proves it with a status read, and keeps
 * the administrator password that the programming calls send later, as well as the printer's
 * identity for ReadDiagnosticInfo. Receipt steps run under TryStep, which also tells whether the
 * step may have reached the receipt; other operations run under Try. A receipt goes through open,
 * sales, discount, payment and close, and its number is read after the close. The XML export asks
 * for each Z report in turn, writes the files to a folder of their own and then zips it.
 */
#include "fiscal/tremol/TremolFiscalDevice.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fiscal/FiscalTypes.h"
#include "fiscal/datecs/DatecsXmlExport.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Runs one library call; false with the error's text when it fails: the
// library error's full description, or any other error's message.
template <class TFn>
bool Try(TFn&& fn, std::string& AError) {
    // AError is written only on failure, so after a success it still holds whatever an earlier
    // call left there. Callers have to go by the returned flag, never by whether the text is
    // empty.
    try {
        fn();
        return true;
    } catch (const TTremolError& e) {
        AError = e.GetMessage();
    } catch (const std::exception& e) {
        AError = e.what();
    }
    return false;
}

// A receipt step: its first library call is the one that changes the
// receipt (the calls before it in `before` change nothing on it). On a
// failure the result says whether the printer provably did not carry the step
// out: a call before it failed, or the printer refused it or never got it.
template <class TBefore, class TFn>
bool TryStep(TBefore&& before, TFn&& fn, std::string& AError, bool& ARefused) {
    ARefused = false;
    // A failure in the preparation counts as refused whatever its kind, because the step's own
    // command was not sent.
    if (!Try(before, AError)) {
        ARefused = true;
        return false;
    }
    try {
        fn();
        return true;
    } catch (const TTremolError& e) {
        AError = e.GetMessage();
        // Only an error that rules out that the command ran is a refusal. When the answer was
        // lost, or another kind of exception came, ARefused stays false and the caller has to
        // reckon with the step being on the receipt already.
        ARefused = !e.MayHaveRun();
    } catch (const std::exception& e) {
        AError = e.what();
    }
    return false;
}

TFiscalReceiptResult Ok(int remainingChanges = 0) {
    TFiscalReceiptResult r;
    r.Success = true;
    r.RemainingChanges = remainingChanges;
    return r;
}

TFiscalReceiptResult Fail(const std::string& msg, int remainingChanges = 0) {
    TFiscalReceiptResult r;
    r.ErrorMsg = msg;
    r.RemainingChanges = remainingChanges;
    return r;
}

// Refused is set on failures only. It separates a step that can be repeated from one whose
// repetition could put the same sale or payment on the receipt twice.
TFiscalReceiptResult StepResult(bool ok, const std::string& err, bool refused) {
    if (ok) return Ok();
    TFiscalReceiptResult r = Fail(err);
    r.Refused = refused;
    return r;
}

// Stands in as the preparation for steps that need no call before their own.
void Nothing() {}

// UTF-8 code points: the header width and the logged lengths are characters.
int Chars(const std::string& s) {
    int n = 0;
    // Counts each byte that is not a UTF-8 continuation byte (binary 10xxxxxx). The letter "ă" is
    // C4h 83h: the first byte counts, the second does not, so it adds one.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Valid for 0 to 9 only, since 10 would give ':'. The callers keep to this range with their loop
// limits or a check beforehand.
std::string Digit(int i) {
    return std::string(1, static_cast<char>('0' + i));
}

// The formats used here give at most 19 characters. A format whose text does not fit in the 64
// bytes leaves the buffer's contents undefined, so a much longer one needs a larger buffer.
std::string LocalText(TTimePoint t, const char* fmtText) {
    const std::tm tm = LocalTm(t);
    char buf[64];
    std::strftime(buf, sizeof buf, fmtText, &tm);
    return buf;
}

// With a delay of 0 or less the retry follows at once.
void Sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// SHA-256 of `data` by OpenSSL EVP; throws on a failure of the library.
std::string Sha256(const std::string& data) {
    // The unique_ptr frees the context on the throwing path as well. A context that could not be
    // allocated is caught by the same condition as a failed digest step.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        throw std::runtime_error("OpenSSL SHA-256 indisponibil");
    // The digest is returned as 32 raw bytes, not as hex, so it can be compared directly with the
    // one the printer sends.
    return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace

// Exempt sales share the letter E with class E, and the other taxes take F. There is no default
// branch, so a compiler can warn when a new class is not handled; the last return serves only
// values outside the enumeration.
char TremolVatLetter(TFiscalVATClass AClass) {
    switch (AClass) {
        case fvcA:
            return 'A';
        case fvcB:
            return 'B';
        case fvcC:
            return 'C';
        case fvcD:
            return 'D';
        case fvcE:
        case fvcExempt:
            return 'E';
        case fvcAlteTaxe:
            return 'F';
    }
    return 'B';
}

// The conversion to unsigned turns a negative value into a huge one, so a single comparison covers
// both ends: 3 gives '3', while -1 and 10 both give '0'.
char TremolPaymentChar(TFiscalPaymentType AType) {
    const auto n = static_cast<unsigned>(AType);
    return n <= 9 ? static_cast<char>('0' + n) : '0';
}

// Replaces the characters that Windows does not allow in file names, so "AB/12:3" becomes
// "AB_12_3". The result is never empty, which keeps names built from it well formed.
std::string SanitizeFileNamePart(const std::string& AText) {
    std::string s = Trim(AText);
    for (char& c : s)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    return s.empty() ? "export" : s;
}

TTremolFiscalDevice::TTremolFiscalDevice(TFiscalLogEvent AOnLog)
    : FFP(std::make_unique<TTremolFP>()), FOnLog(std::move(AOnLog)) {}

TTremolFiscalDevice::~TTremolFiscalDevice() = default;

void TTremolFiscalDevice::Log(const std::string& ALine) const {
    // The callback is optional; without one the line is dropped.
    if (FOnLog) FOnLog("[AMEF] " + ALine);
}

std::string TTremolFiscalDevice::VendorName() {
    return "Tremol";
}

// Tests whether the printer answers, not what it says: the flags are discarded, so a printer
// without paper passes too. No wait follows the last attempt, so 3 tries with 400 ms take two
// waits, 800 ms plus the calls themselves.
bool TTremolFiscalDevice::ReadStatusWithRetry(int ATries, int ADelayMs) {
    std::string err;
    for (int k = 1; k <= ATries; ++k) {
        if (Try([&] { FFP->ReadStatus(); }, err)) return true;
        if (k < ATries) {
            Log(fmt::format("ReadStatus incercarea {}/{} esuata ({}) - reincerc...", k, ATries,
                            err));
            Sleep(ADelayMs);
        }
    }
    Log(fmt::format("ReadStatus esuat dupa {} incercari: {}", ATries, err));
    return false;
}

bool TTremolFiscalDevice::ApplyConnectionSettings(bool AUseNetwork, const std::string& AIP,
                                                  int ATcpPort, const std::string& APassword,
                                                  const std::string& AComPort, int ABaudRate,
                                                  int ATries, int ADelayMs) {
    std::string err;
    bool unreachable = false;
    for (int k = 1; k <= ATries; ++k) {
        // Cleared for each attempt, so that the closing message describes the last failure and not
        // an earlier one of another kind.
        unreachable = false;
        try {
            if (AUseNetwork)
                FFP->ServerSetDeviceTcpSettings(AIP, ATcpPort, APassword);
            else
                FFP->ServerSetDeviceSerialPortSettings(AComPort, ABaudRate);
            return true;
        } catch (const TTremolError& e) {
            // The hub speaks to the printer itself, so there is no server
            // whose command definitions could differ from ours: every error
            // is a failed attempt.
            err = e.GetMessage();
            // Affects only the wording of the log, which then names the address tried; the retry
            // is the same for every kind of error.
            unreachable = e.Kind() == tekServer;
        } catch (const std::exception& e) {
            err = e.what();
        }
        if (k < ATries) {
            if (unreachable)
                Log(
                    fmt::format("Incercarea {}/{}: ZFPLabServer nu raspunde inca la {} ({}) - "
                                "reincerc...",
                                k, ATries, FFP->ServerAddress(), err));
            else
                Log(fmt::format("Incercarea {}/{} de setare conexiune esuata ({}) - reincerc...", k,
                                ATries, err));
            Sleep(ADelayMs);
        }
    }
    if (unreachable)
        Log(
            fmt::format("ZFPLabServer INACCESIBIL la {} dupa {} incercari ({}) - verificati ca "
                        "serviciul/aplicatia ZFPLabServer ruleaza pe aceasta masina.",
                        FFP->ServerAddress(), ATries, err));
    else
        Log(fmt::format("Setare conexiune esuata dupa {} incercari: {}", ATries, err));
    return false;
}

// Each value is read on its own: one that fails is logged and leaves its field untouched, and the
// others are still tried. Callers should pass a fresh structure, otherwise old values survive next
// to new ones.
void TTremolFiscalDevice::ReadIdentity(TFiscalDiagInfo& ADiag) {
    std::string err;
    if (!Try([&] { ADiag.SerialNumber = FFP->ReadSerialNum(); }, err))
        Log("ReadSerialNum esuat: " + err);
    if (!Try([&] { ADiag.TaxNumber = FFP->ReadVATNum().VATNum; }, err))
        Log("ReadVATNum esuat: " + err);
    if (!Try([&] { ADiag.Name = FFP->ReadVersion(); }, err)) Log("ReadVersion esuat: " + err);
}

// With fctBoth the serial port is tried first, and the network only when the serial line gave no
// status answer. Each route counts as connected only after a successful status read, since opening
// the line does not prove that a printer is listening. The passwords are stored before the first
// attempt.
bool TTremolFiscalDevice::Connect(const TFiscalConnectionParams& AParams) {
    FConnected = false;
    FPassword = AParams.Password;
    FAdminPassword = AParams.AdminPassword;
    const int retryMs = TimeoutMs("fiscal.tremol.connect.retry", 800);
    if (AParams.ConnType == fctSerial || AParams.ConnType == fctBoth) {
        if (ApplyConnectionSettings(false, "", 0, "", AParams.ComPort, AParams.BaudRate, 2,
                                    retryMs))
            FConnected =
                ReadStatusWithRetry(3, TimeoutMs("fiscal.tremol.status.retry.serial", 400));
    }
    // The test of FConnected is what keeps a working serial connection from being replaced by the
    // network one.
    if (!FConnected && (AParams.ConnType == fctEthernet || AParams.ConnType == fctBoth)) {
        if (ApplyConnectionSettings(true, AParams.IP, AParams.TcpPort, AParams.Password, "", 0, 2,
                                    retryMs))
            FConnected = ReadStatusWithRetry(4, TimeoutMs("fiscal.tremol.status.retry.net", 500));
    }
    if (FConnected) {
        // Emptied first, because ReadIdentity leaves a field alone when its read fails, and the
        // serial number of a printer connected earlier would otherwise remain.
        FLastDiag = TFiscalDiagInfo{};
        FLastDiag.Success = true;
        ReadIdentity(FLastDiag);
        Log(fmt::format("Diagnostic la conectare: model={} serie={} codfiscal={}", FLastDiag.Name,
                        FLastDiag.SerialNumber, FLastDiag.TaxNumber));
        LogCountryAndEncoding();
    }
    return FConnected;
}

// Serves the log alone: a failure here does not undo the connection.
void TTremolFiscalDevice::LogCountryAndEncoding() {
    // Only the Bulgarian and Kenyan firmwares are documented: the printer's
    // own country and encoding tell which one this is (the texts are sent
    // in CP1250).
    std::string country, encoding, err;
    if (Try([&] { FFP->ReadCountryAndEncoding(country, encoding); }, err))
        Log("Casa de marcat raporteaza tara " + country + ", codificarea " + encoding +
            " (textele se trimit in CP1250)");
    else
        Log("Interogarea tarii si codificarii casei de marcat (GS M) esuata: " + err);
}

// Only the flag changes. FFP and its link live as long as this object.
void TTremolFiscalDevice::Disconnect() {
    FConnected = false;
}

bool TTremolFiscalDevice::IsConnected() {
    return FConnected;
}

bool TTremolFiscalDevice::ReadStatus(TFiscalStatus& AStatus) {
    // Reset before the read, so that after a failure the caller sees defaults and no flags from an
    // earlier status.
    AStatus = TFiscalStatus{};
    TTremolStatusRes s;
    std::string err;
    if (!Try([&] { s = FFP->ReadStatus(); }, err)) {
        Log("ReadStatus esuat: " + err);
        return false;
    }
    // Some fields gather two of the printer's flags: a fiscal memory that is merely read-only
    // already counts as a general error, and a wrong date alone is enough for ClockNotSynced.
    AStatus.GeneralError = s.FM_error || s.FM_Read_only;
    AStatus.PrinterFailure = s.Printer_not_ready_or_overheated;
    AStatus.PaperOut = s.Printer_not_ready_or_no_paper;
    AStatus.NearPaperEnd = s.Near_Paper_end;
    AStatus.FiscalReceiptOpen = s.Opened_Fiscal_Receipt;
    AStatus.NonFiscalReceiptOpen = s.Opened_Non_fiscal_Receipt;
    AStatus.Fiscalized = s.FM_fiscalized;
    AStatus.FMFormatted = s.FM_produced;
    AStatus.FMFull = s.FM_full;
    AStatus.FMNearFull = s.FM_near_full;
    AStatus.EJFull = s.EJ_full;
    AStatus.EJNearlyFull = s.EJ_near_full;
    AStatus.ClockNotSynced = s.Incorrect_time || s.Incorrect_date;
    AStatus.NoClientDisplay = s.Missing_external_display;
    AStatus.Over24Hours = s.Blocking_after_24_hours;
    AStatus.FMNotFoundOrDamaged = s.No_FM_module;
    AStatus.RAMReset = s.RAM_reset;
    return true;
}

TFiscalDiagInfo TTremolFiscalDevice::ReadDiagnosticInfo() {
    // The identity kept since the last read is reused only if it has a serial number. When Connect
    // could not read one, the printer is asked again here.
    if (FLastDiag.Success && !FLastDiag.SerialNumber.empty()) return FLastDiag;
    TFiscalDiagInfo d;
    std::string err;
    // The status read decides about success. Identity values that fail after it are logged and
    // stay empty, but the result still counts as successful and is kept.
    if (!Try([&] { FFP->ReadStatus(); }, err)) {
        d.ErrorMsg = err;
        return d;
    }
    d.Success = true;
    ReadIdentity(d);
    FLastDiag = d;
    return d;
}

bool TTremolFiscalDevice::ReadDateTime(std::string& ADateTime) {
    ADateTime.clear();
    TTimePoint t;
    std::string err;
    if (!Try([&] { t = FFP->ReadDateTime(); }, err)) {
        Log("ReadDateTime esuat: " + err);
        return false;
    }
    // The Romanian short date and long time.
    ADateTime = LocalText(t, "%d.%m.%Y %H:%M:%S");
    return true;
}

TFiscalReceiptResult TTremolFiscalDevice::OpenFiscalReceipt(int OperNum, const std::string& OperPwd,
                                                            int, const std::string& ABuyerCUI) {
    std::string err;
    bool refused = false;
    const bool ok = TryStep(
        Nothing,
        [&] {
            // A buyer's tax code selects the special document receipt. Of the buyer's data only
            // this code is sent; the recipient, the four free lines and the address stay empty.
            if (!ABuyerCUI.empty())
                FFP->OpenSpecialDocumentReceipt(OperNum, OperPwd, "1", ABuyerCUI, "", "", "", "",
                                                "", "");
            else
                FFP->OpenReceipt(OperNum, OperPwd, "0");
        },
        err, refused);
    return StepResult(ok, err, refused);
}

TFiscalReceiptResult TTremolFiscalDevice::SellPLU(const std::string& PluName,
                                                  TFiscalVATClass VATClass, double Price,
                                                  double Quantity, const std::string&, int,
                                                  double ADiscountValue, bool ADiscountIsPercent,
                                                  bool) {
    const double E = TTremolFP::EmptyDouble;
    double discP = E, discV = E;
    // At most one of the two is given: 10 with the percent flag sets discP to 10 and leaves discV
    // empty. A discount of 0 leaves both empty, so the command carries no adjustment at all.
    if (ADiscountValue != 0) (ADiscountIsPercent ? discP : discV) = ADiscountValue;
    const std::string vat(1, TremolVatLetter(VATClass));
    std::string err;
    bool refused = false;
    const bool ok = TryStep(
        Nothing,
        [&] {
            // A negative quantity is a correction, sent as a positive quantity at a negative
            // price: -2 at 5.00 becomes 2 at -5.00, a total of -10.00. Negating both would give
            // +10.00 and charge the customer again. A quantity of 0 takes the sale branch.
            if (Quantity >= 0)
                FFP->SellPLUwithSpecifiedVAT(PluName, vat, Price, Quantity, discP, discV);
            else
                FFP->StornoPLU(PluName, vat, -std::fabs(Price), std::fabs(Quantity), discP, discV);
        },
        err, refused);
    return StepResult(ok, err, refused);
}

TFiscalReceiptResult TTremolFiscalDevice::ApplySubtotalDiscount(double ADiscountValue,
                                                                bool ADiscountIsPercent) {
    // Nothing is sent for a discount of 0, and the step counts as done.
    if (ADiscountValue == 0) return Ok();
    const double E = TTremolFP::EmptyDouble;
    std::string err;
    bool refused = false;
    const bool ok = TryStep(
        Nothing,
        [&] {
            // The value comes before the percentage here, the reverse of the order in the sale
            // calls, and both are doubles, so the compiler would not notice a swap. The sign goes
            // to the printer as given, and the amount it returns is not used.
            FFP->PrintDiscountOrAddition("1", "0", ADiscountIsPercent ? E : ADiscountValue,
                                         ADiscountIsPercent ? ADiscountValue : E);
        },
        err, refused);
    return StepResult(ok, err, refused);
}

// Lets exceptions through. Payment and ForceCloseWithExactPayment run it as the preparation of
// TryStep, so when it fails the payment is reported as refused.
void TTremolFiscalDevice::Subtotal() {
    // With no adjustment given: a value adjustment, even of 0, is refused on
    // a receipt whose sales have several VAT groups (33h, P19).
    FFP->Subtotal("0", "0", TTremolFP::EmptyDouble, TTremolFP::EmptyDouble);
}

TFiscalReceiptResult TTremolFiscalDevice::Payment(TFiscalPaymentType PType, double Amount,
                                                  double& AChange, int ARawCode) {
    // The change is not asked of the printer, so the caller gets 0 for every payment.
    AChange = 0;
    // A raw code from 0 to 9 takes precedence over the payment type: 7 gives '7' whatever PType
    // is. Any other value, such as -1, falls back to the type's own character.
    const char type = ARawCode >= 0 && ARawCode <= 9 ? static_cast<char>('0' + ARawCode)
                                                     : TremolPaymentChar(PType);
    std::string err;
    bool refused = false;
    // The subtotal before it prints nothing and changes nothing.
    const bool ok = TryStep([&] { Subtotal(); },
                            [&] { FFP->Payment(std::string(1, type), Amount, ""); }, err, refused);
    return StepResult(ok, err, refused);
}

// Runs when the receipt is already closed, so failing to read its number is logged and the result
// stays successful. Reporting a failure here would suggest that the close could be repeated. AWhat
// only names the occasion in the log.
TFiscalReceiptResult TTremolFiscalDevice::CloseAndNumber(const char* AWhat) {
    TFiscalReceiptResult r = Ok();
    std::string err;
    TTremolLastAndTotalReceiptNumRes n;
    if (Try([&] { n = FFP->ReadLastAndTotalReceiptNum(); }, err))
        r.SlipNumber = static_cast<std::int32_t>(std::llround(n.LastReceiptNum));
    else
        Log(std::string("ReadLastAndTotalReceiptNum esuat dupa ") + AWhat + ": " + err);
    return r;
}

TFiscalReceiptResult TTremolFiscalDevice::CloseFiscalReceipt() {
    std::string err;
    bool refused = false;
    // The number is asked for only after a successful close, because before it the last number
    // still belongs to the previous receipt.
    if (!TryStep(
            Nothing, [&] { FFP->CloseReceipt(); }, err, refused))
        return StepResult(false, err, refused);
    return CloseAndNumber("inchidere bon");
}

TFiscalReceiptResult TTremolFiscalDevice::ForceCloseWithExactPayment(TFiscalPaymentType PType) {
    std::string err;
    bool refused = false;
    // The amount is left out, so the caller need not know what is still due. Refused can be set
    // for this payment step alone, not for the close that follows it.
    if (!TryStep([&] { Subtotal(); },
                 [&] { FFP->PayExactSum(std::string(1, TremolPaymentChar(PType)), ""); }, err,
                 refused))
        return StepResult(false, err, refused);
    // Paid: whatever becomes of the close, the receipt is no longer as it was.
    if (!Try([&] { FFP->CloseReceipt(); }, err)) return Fail(err);
    return CloseAndNumber("inchidere fortata");
}

bool TTremolFiscalDevice::ReadReceiptState(TFiscalReceiptState& AState) {
    // Cleared first, so a failed read leaves nothing of an older state. The two Has flags tell
    // which of the other fields were filled.
    AState = TFiscalReceiptState{};
    TTremolCurrentReceiptInfo info;
    std::string err;
    if (!Try([&] { info = FFP->ReadCurrentReceiptInfo(); }, err)) {
        Log("ReadCurrentReceiptInfo esuat: " + err);
        return false;
    }
    AState.Open = info.IsOpen;
    // The number of the last receipt closed; a receipt opened when it read N
    // is closed once it reads N + 1.
    TTremolLastAndTotalReceiptNumRes last;
    // A missing number does not fail the call: HasLastNumber stays false and the rest of the state
    // is still returned.
    if (Try([&] { last = FFP->ReadLastAndTotalReceiptNum(); }, err)) {
        AState.HasLastNumber = true;
        AState.LastNumber = static_cast<std::int32_t>(std::llround(last.LastReceiptNum));
    } else {
        Log("ReadLastAndTotalReceiptNum esuat: " + err);
    }
    // What an open receipt holds: its sales and amount, and what was paid,
    // which the printer tells only as none, or all with the change due. A
    // receipt paid in part is not told.
    if (info.IsOpen && (!info.InitiatedPayment || info.FinalizedPayment)) {
        AState.HasContent = true;
        AState.Sales = info.SalesNumber;
        AState.Amount = info.Amount;
        // The sum handed over is rebuilt from the total and the change: a receipt of 40.00 with
        // 10.00 change was paid with 50.00. With no payment started it is 0.
        AState.Paid = info.FinalizedPayment ? info.Amount + info.ChangeAmount : 0.0;
    }
    return true;
}

bool TTremolFiscalDevice::CancelFiscalReceipt(std::string& AErrorMsg) {
    AErrorMsg.clear();
    if (Try([&] { FFP->CancelReceipt(); }, AErrorMsg)) return true;
    Log("CancelReceipt esuat: " + AErrorMsg);
    return false;
}

TFiscalReceiptResult TTremolFiscalDevice::PrintReport(TFiscalReportType RType) {
    std::string err;
    // Only frZ asks for "Z"; any other type falls to "X", so a type added later cannot trigger a Z
    // report by accident.
    return Try([&] { FFP->PrintDailyReport(RType == frZ ? "Z" : "X"); }, err) ? Ok() : Fail(err);
}

TFiscalReceiptResult TTremolFiscalDevice::CashInOut(int OperNum, const std::string& OperPwd,
                                                    double AAmount, const std::string& AText) {
    std::string err;
    // The amount goes out with the sign the caller gave it.
    return Try([&] { FFP->ReceivedOnAccount_PaidOut(OperNum, OperPwd, AAmount, AText); }, err)
               ? Ok()
               : Fail(err);
}

TFiscalReceiptResult TTremolFiscalDevice::PrintPeriodicSummary(TTimePoint AFrom, TTimePoint ATo) {
    std::string err;
    return Try([&] { FFP->PrintBriefFMReportByDate(AFrom, ATo); }, err) ? Ok() : Fail(err);
}

TFiscalReceiptResult TTremolFiscalDevice::SetDateTime(TTimePoint ADateTime) {
    std::string err;
    return Try([&] { FFP->SetDateTime(ADateTime); }, err) ? Ok() : Fail(err);
}

bool TTremolFiscalDevice::ReadVATRates(TFiscalVATRates& ARates) {
    ARates = TFiscalVATRates{};
    TTremolVATratesRes v;
    std::string err;
    if (!Try([&] { v = FFP->ReadVATrates(); }, err)) {
        Log("ReadVATrates esuat: " + err);
        return false;
    }
    // All six groups are read, but SetVATRates can write back just the first four.
    ARates.RateA = v.VATrateA;
    ARates.RateB = v.VATrateB;
    ARates.RateC = v.VATrateC;
    ARates.RateD = v.VATrateD;
    ARates.RateE = v.VATrateE;
    ARates.RateAlteTaxe = v.AlteTaxeF;
    return true;
}

TFiscalReceiptResult TTremolFiscalDevice::SetVATRates(const TFiscalVATRates& ARates) {
    std::string err;
    const bool ok = Try(
        [&] {
            // RateE and RateAlteTaxe are not sent, since the command takes only A to D; changing
            // them in ARates has no effect on the printer.
            FFP->ProgVATrates(FAdminPassword, ARates.RateA, ARates.RateB, ARates.RateC,
                              ARates.RateD);
        },
        err);
    // The programming calls return -1 for the remaining changes, both on success and on failure,
    // since no printer call used here yields such a count.
    return ok ? Ok(-1) : Fail(err, -1);
}

TFiscalReceiptResult TTremolFiscalDevice::SetHeaderLines(const std::vector<std::string>& ALines) {
    int width = 0;
    std::string err;
    const bool read = Try([&] { width = Chars(FFP->ReadHeader("1").Text); }, err);
    if (!read) Log("Citire latime reala antet esuata: " + err);
    if (!read || width == 0) {
        width = 42;
        Log("Nu s-a putut determina latimea reala a antetului - folosesc fallback 42.");
    } else {
        Log("Latime reala antet, citita de pe device: " + std::to_string(width));
    }
    // Eight lines at most are sent, and further ones are ignored. ALines[0] goes to printer line
    // "1". With fewer than eight, the remaining printer lines keep their text.
    for (std::size_t i = 0; i < ALines.size() && i < 8; ++i) {
        // Trimmed before centring, because spaces around the caller's text would shift it off the
        // middle.
        const std::string line = Trim(ALines[i]);
        const std::string centred = CenterText(line, width);
        Log(
            fmt::format("Antet linia {}: lungime originala={}, coloane={}, text centrat=\"{}\" "
                        "(lungime={})",
                        i + 1, Chars(line), width, centred, Chars(centred)));
        // The first failure ends the call. Lines sent before it are already programmed, but the
        // step that stores the header in the fiscal memory is not reached.
        if (!Try([&] { FFP->ProgHeader(Digit(static_cast<int>(i) + 1), centred); }, err))
            return Fail(err, -1);
    }
    // Has to follow the loop, so that what is stored is the header with all its new lines.
    if (!Try([&] { FFP->StoreCurrentHeaderInFM(FAdminPassword); }, err)) return Fail(err, -1);
    return Ok(-1);
}

bool TTremolFiscalDevice::ReadHeaderLines(std::vector<std::string>& ALines,
                                          int& ARemainingChanges) {
    ALines.clear();
    ARemainingChanges = -1;
    std::vector<std::string> lines;
    std::string err;
    for (int i = 1; i <= 8; ++i) {
        std::string text;
        if (!Try([&] { text = FFP->ReadHeader(Digit(i)).Text; }, err)) {
            Log("ReadHeader esuat: " + err);
            return false;
        }
        if (!IsBlank(text)) lines.push_back(Trim(text));
    }
    // Handed over only when all eight reads succeeded; after a failure ALines is empty, not half
    // filled.
    ALines = std::move(lines);
    return true;
}

TFiscalReceiptResult TTremolFiscalDevice::SetFooterLines(const std::vector<std::string>& ALines) {
    std::string err;
    // Three lines at most are sent. Unlike the header they go out exactly as given, neither
    // trimmed nor centred, and no storing step follows.
    for (std::size_t i = 0; i < ALines.size() && i < 3; ++i)
        if (!Try([&] { FFP->ProgFooter(Digit(static_cast<int>(i) + 1), ALines[i]); }, err))
            return Fail(err, -1);
    return Ok(-1);
}

bool TTremolFiscalDevice::ReadFooterLines(std::vector<std::string>& ALines) {
    ALines.clear();
    std::vector<std::string> lines;
    std::string err;
    for (int i = 1; i <= 3; ++i) {
        std::string text;
        if (!Try([&] { text = FFP->ReadFooter(Digit(i)).Text; }, err)) {
            Log("ReadFooter esuat: " + err);
            return false;
        }
        // Blank lines are skipped as for the header, but the others keep their spaces, so any
        // alignment made with them survives.
        if (!IsBlank(text)) lines.push_back(text);
    }
    ALines = std::move(lines);
    return true;
}

bool TTremolFiscalDevice::ReadPaymentNames(std::vector<TFiscalPaymentSlot>& ASlots) {
    ASlots.clear();
    TTremolPaymentsRes p;
    std::string err;
    if (!Try([&] { p = FFP->ReadPayments(); }, err)) {
        Log("ReadPayments esuat: " + err);
        return false;
    }
    // Slot 0 is marked as not editable and 1 to 8 as editable, in line with the range that
    // SetPaymentName accepts.
    for (int i = 0; i < 9; ++i) ASlots.push_back({i, p.NamePaym[i], i != 0});
    return true;
}

TFiscalReceiptResult TTremolFiscalDevice::SetPaymentName(int AIndex, const std::string& AName) {
    // Checked before Digit is used, which would turn an index of 10 into ':'.
    if (AIndex < 1 || AIndex > 8)
        return Fail(
            "La Tremol sunt editabile doar sloturile 1-8 (0=Cash si 9=valuta nu sunt "
            "editabile).",
            -1);
    std::string err;
    // The rate is left empty, so the command carries the new name without one.
    const bool ok =
        Try([&] { FFP->ProgPayment(Digit(AIndex), AName, TTremolFP::EmptyDouble); }, err);
    return ok ? Ok(-1) : Fail(err, -1);
}

bool TTremolFiscalDevice::ReadFiscalRegistration(std::string& ACUI, std::string& AFMNum,
                                                 bool& AVATPayer) {
    ACUI.clear();
    AFMNum.clear();
    AVATPayer = false;
    TTremolVATNumRes v;
    std::string err;
    if (!Try([&] { v = FFP->ReadVATNum(); }, err)) {
        Log("ReadVATNum (inregistrare fiscala) esuat: " + err);
        return false;
    }
    ACUI = v.VATNum;
    AFMNum = v.FMnum;
    // Only the exact answer "1" makes a VAT payer; any other text counts as not registered.
    AVATPayer = v.OptionTypeVATregistration == "1";
    return true;
}

TFiscalReceiptResult TTremolFiscalDevice::SetFiscalRegistration(const std::string& ACUI,
                                                                const std::string& AFMNum,
                                                                bool AVATPayer) {
    TFiscalStatus st;
    // Read before the number is sent, so that the flag tells the state the printer was in before
    // this call. Without a readable status it counts as not fiscalised and no confirmation is
    // sent.
    const bool fiscalised = ReadStatus(st) && st.Fiscalized;
    std::string err;
    if (!Try([&] { FFP->SetFiscalNum(FAdminPassword, ACUI, AFMNum, AVATPayer ? "1" : "0"); }, err))
        return Fail(err, -1);
    if (fiscalised) {
        Log("Device deja fiscalizat - confirm explicit cu ConfirmFiscalization.");
        // Comes after SetFiscalNum has succeeded, as there is nothing to confirm before that. A
        // failure here is returned even though the first command went through.
        if (!Try([&] { FFP->ConfirmFiscalization(FAdminPassword); }, err)) return Fail(err, -1);
    }
    return Ok(-1);
}

bool TTremolFiscalDevice::PrintFiscalText(const std::string& AText) {
    std::string err;
    if (Try([&] { FFP->PrintText(AText); }, err)) return true;
    Log("PrintText esuat: " + err);
    return false;
}

// Lets exceptions through, unlike PrintFiscalText, so that PrintNonFiscalReport stops at the first
// line that fails.
void TTremolFiscalDevice::PrintNonFiscalLine(const std::string& AText) {
    // A single space is printed, so an empty entry still gives a blank line on paper. Without this
    // branch the loop below would print nothing for it.
    if (AText.empty()) {
        FFP->PrintText(" ");
        return;
    }
    // Pieces of 64 characters (code points), without word wrapping.
    std::size_t start = 0;
    while (start < AText.size()) {
        std::size_t end = start;
        // Each round takes one lead byte and the continuation bytes after it, so a piece does not
        // end inside a character. A text of 150 characters is printed as 64, 64 and 22. At least
        // one byte is taken per piece, so the outer loop always ends.
        for (int n = 0; n < 64 && end < AText.size(); ++n) {
            ++end;
            while (end < AText.size() && (static_cast<unsigned char>(AText[end]) & 0xC0) == 0x80)
                ++end;
        }
        FFP->PrintText(AText.substr(start, end - start));
        start = end;
    }
}

TFiscalReceiptResult TTremolFiscalDevice::PrintNonFiscalReport(
    int OperNum, const std::string& OperPwd, const std::string& ATitle,
    const std::vector<std::string>& ALines) {
    // Set once the printer has accepted the opening; it tells the error path whether there is a
    // document to close.
    bool opened = false;
    std::string err;
    const bool ok = Try(
        [&] {
            FFP->OpenNonFiscalReceipt(OperNum, OperPwd, "0");
            opened = true;
            if (!ATitle.empty()) PrintNonFiscalLine(ATitle);
            for (const auto& l : ALines) PrintNonFiscalLine(l);
            FFP->CloseNonFiscalReceipt();
        },
        err);
    if (ok) return Ok();
    if (opened) {
        std::string ignored;
        // Tries to close the document so that the printer is not left with it open. The error goes
        // to a separate string, because the caller should see the failure that came first. If that
        // was the close itself, it is tried a second time here.
        Try([&] { FFP->CloseNonFiscalReceipt(); }, ignored);
    }
    return Fail("Tiparire document nefiscal esuata: " + err);
}

// Fetches one file in three reads that must follow each other directly: the command's answer,
// whose last field is the length L, then L - 32 bytes of content, then a 32-byte SHA-256 digest.
// Another command in between would get these raw bytes as its answer. A last field of 5032 means
// 5000 bytes of file and 32 of digest. AError is set when nothing usable was saved, AWarning when
// a file was saved with a digest that does not match.
bool TTremolFiscalDevice::ExportZFile(const std::string& ACommand, const std::string& AFileName,
                                      std::string& AError, std::string& AWarning) {
    AWarning.clear();
    std::string answer, err;
    if (!Try([&] { answer = FFP->DirectCommand(ACommand); }, err)) {
        AError = "DirectCommand (\"" + ACommand + "\") esuat: " + err;
        return false;
    }
    const auto fields = tremol::SplitFields(answer);
    if (fields.empty()) {
        AError = "Raspuns neasteptat la \"" + ACommand + "\": \"" + answer + "\"";
        return false;
    }
    long long L = -1;
    {
        const std::string& last = fields.back();
        try {
            std::size_t used = 0;
            L = std::stoll(last, &used);
            // stoll stops at the first character that is not a digit, so "120x" would pass as 120
            // without this comparison. Empty text and values out of range throw and end up as -1
            // too.
            if (used != last.size()) L = -1;
        } catch (const std::exception&) {
            L = -1;
        }
    }
    // The length includes the digest, so 32 or less leaves no content, and L - 32 would not be a
    // usable count below.
    if (L <= 32) {
        AError =
            "Raspuns neasteptat la \"" + ACommand + "\" (lungime invalida): \"" + answer + "\"";
        return false;
    }
    std::string data, digest;
    if (!Try(
            [&] {
                data = FFP->RawRead(static_cast<double>(L - 32), "");
                digest = FFP->RawRead(32, "");
            },
            err)) {
        AError = "RawRead dupa \"" + ACommand + "\" esuat: " + err;
        return false;
    }
    // The read can end early without an error, so the size is checked here and a truncated file is
    // not written. A digest that came up short is not reported separately; it shows up as a
    // mismatch below.
    if (static_cast<long long>(data.size()) != L - 32) {
        AError = "Date incomplete dupa \"" + ACommand + "\" (asteptat " + std::to_string(L - 32) +
                 " octeti, primit " + std::to_string(data.size()) + ").";
        return false;
    }
    // Neither outcome stops the saving. A mismatch is passed to the caller as a warning, while a
    // failure of the hash library is logged and leaves AWarning empty.
    try {
        if (Sha256(data) != digest) {
            Log("ExportXMLReportByZ: ATENTIE - hash SHA256 nu se potriveste pentru \"" + ACommand +
                "\" (posibila coruptie pe fir) - fisierul e salvat oricum.");
            AWarning =
                "hash SHA256 nu se potriveste (posibila coruptie pe fir) - fisierul e salvat "
                "oricum.";
        }
    } catch (const std::exception& e) {
        Log(std::string("ExportXMLReportByZ: verificare SHA256 esuata (") + e.what() +
            ") pentru \"" + ACommand + "\" - fisierul e salvat oricum, neverificat.");
    }
    std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    // Tested after close, because buffered bytes may reach the disk only then. The stream keeps
    // its error state, so this one test also covers a failed open or write.
    if (!out) {
        AError = "Salvare fisier esuata (" + AFileName + "): " + std::strerror(errno);
        return false;
    }
    return true;
}

// Builds the export in a new subfolder of AOutputFile, which is a folder despite its name: a file
// for each Z report, a summary of the range, and finally a zip of them all. A report that cannot
// be fetched is noted and the loop goes on, so one bad Z does not cost the others.
TFiscalReceiptResult TTremolFiscalDevice::ExportXMLReportByZ(int AStartZ, int AEndZ,
                                                             const std::string& AOutputFile) {
    if (AEndZ < AStartZ)
        return Fail("Interval de Z invalid (Z" + std::to_string(AStartZ) + " > Z" +
                    std::to_string(AEndZ) + ").");
    std::error_code ec;
    const fs::path outDir(AOutputFile);
    fs::create_directories(outDir, ec);
    // create_directories reports no error for a folder that already exists, so repeated exports
    // into the same place work. The second test makes sure that the path really is a folder.
    if (ec || !fs::is_directory(outDir))
        return Fail("Folderul de export nu poate fi creat (" + AOutputFile +
                    "): " + (ec ? ec.message() : "nu este folder"));
    std::string fm, serial, ignored;
    // Both values serve only to name files and folders, so a failed read is ignored and a fixed
    // text takes its place.
    Try([&] { fm = Trim(FFP->ReadVATNum().FMnum); }, ignored);
    Try([&] { serial = Trim(FFP->ReadSerialNum()); }, ignored);
    const std::string namePart = SanitizeFileNamePart(fm.empty() ? "FMNecunoscut" : fm);
    const std::string s = std::to_string(AStartZ), e = std::to_string(AEndZ);
    // The time down to the second gives a repeated export of the same range a folder of its own.
    // It is written with hyphens because SanitizeFileNamePart would replace colons.
    const std::string folderName = SanitizeFileNamePart(
        (serial.empty() ? "SerieNecunoscuta" : serial) + "_" + (fm.empty() ? "NUINecunoscut" : fm) +
        " XML EXP Z" + s + "-Z" + e + " " + LocalText(TClock::Now(), "%d-%m-%Y %H-%M-%S"));
    const fs::path folder = outDir / folderName;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        return Fail("Folderul de export nu poate fi creat (" + folder.string() +
                    "): " + (ec ? ec.message() : "nu este folder"));

    int saved = 0;
    std::vector<std::string> problems;
    std::string err, warning;
    for (int z = AStartZ; z <= AEndZ; ++z) {
        // Padded to at least four digits, so report 7 gives "0007" and the command "|JY;Z;0007"; a
        // number with more digits stays whole.
        const std::string z4 = fmt::format("{:04d}", z);
        const fs::path file = folder / ("A4203_" + namePart + "_" + z4 + ".p7b");
        // ExportZFile clears the warning at its start, so one left by the previous report cannot
        // be counted again here.
        if (ExportZFile("|JY;Z;" + z4, file.string(), err, warning)) {
            ++saved;
            Log("ExportXMLReportByZ: Z" + std::to_string(z) + " -> " + file.string());
            if (!warning.empty()) problems.push_back("Z" + std::to_string(z) + ": " + warning);
        } else {
            problems.push_back("Z" + std::to_string(z) + ": " + err);
        }
    }
    const fs::path summary = folder / ("A4200_" + namePart + "_" + s + "_" + e + ".p7b");
    // For reports 3 to 12 this is "|Jy;Z;0003;0012;1;", while the file name carries the numbers
    // without padding, "_3_12.p7b". The summary is requested even when single reports failed.
    const std::string summaryCmd = fmt::format("|Jy;Z;{:04d};{:04d};1;", AStartZ, AEndZ);
    if (ExportZFile(summaryCmd, summary.string(), err, warning)) {
        ++saved;
        Log("ExportXMLReportByZ: sumar Z" + s + "-Z" + e + " -> " + summary.string());
        if (!warning.empty()) problems.push_back("Sumar Z" + s + "-Z" + e + ": " + warning);
    } else {
        problems.push_back("Sumar Z" + s + "-Z" + e + ": " + err);
    }

    TFiscalReceiptResult r;
    // One saved file is enough for success. ErrorMsg can therefore be filled on a successful
    // result, where it tells how many entries had problems.
    r.Success = saved > 0;
    // With nothing saved the empty subfolder is removed again and the first problem becomes the
    // error. The output folder itself stays.
    if (saved == 0) {
        r.ErrorMsg = problems.empty() ? std::string() : problems.front();
        fs::remove_all(folder, ec);
        return r;
    }
    if (!problems.empty())
        r.ErrorMsg = std::to_string(saved) + " fisier(e) salvate; " +
                     std::to_string(problems.size()) + " cu probleme (vezi jurnalul).";
    // Placed beside the subfolder, not in it, so the archive is not among the files being packed.
    const fs::path zip = outDir / (folderName + ".zip");
    std::string zipError;
    if (datecs::ZipFolderFiles(folder.string(), zip.string(), zipError)) {
        Log("ExportXMLReportByZ: subfolder arhivat -> " + zip.string());
    } else {
        Log("ExportXMLReportByZ: arhivarea in ZIP a esuat (" + zipError +
            ") - fisierele raman disponibile, nearhivate, in " + folder.string());
        // A failed archive leaves Success as it was, since the files themselves are there. Trim
        // removes the leading space that appears when no message came before this one.
        r.ErrorMsg = Trim(r.ErrorMsg + " Atentie: arhivarea in ZIP a esuat (" + zipError +
                          ") - fisierele raman salvate, nearhivate, in " + folder.string() + ".");
    }
    return r;
}

TFiscalReceiptResult TTremolFiscalDevice::ExportXMLReport(TTimePoint AFrom, TTimePoint ATo,
                                                          const std::string& AOutputFile) {
    double first = 0, last = 0;
    std::string err;
    // Turns the dates into a range of Z numbers with one read for each end, then leaves the work
    // to ExportXMLReportByZ. Both reads share one Try, since a range with only one end known is of
    // no use.
    if (!Try(
            [&] {
                first = FFP->ReadFirstZReportNumFromDate(AFrom);
                last = FFP->ReadLastZReportNumFromDate(ATo);
            },
            err))
        return Fail("Determinarea intervalului de rapoarte Z (dupa perioada de date) a esuat: " +
                    err);
    // A number of 0 or less is taken as no report for that date. If both are positive but the last
    // is smaller than the first, ExportXMLReportByZ rejects the range.
    if (first <= 0 || last <= 0)
        return Fail("Nu exista niciun raport Z in perioada selectata (" +
                    LocalText(AFrom, "%d.%m.%Y") + " - " + LocalText(ATo, "%d.%m.%Y") + ").");
    return ExportXMLReportByZ(static_cast<int>(std::lround(first)),
                              static_cast<int>(std::lround(last)), AOutputFile);
}

}  // namespace kv
