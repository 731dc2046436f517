/*
 * Adapts the Datecs driver to the common fiscal device types: arguments are converted to the
 * driver's enums and structs, and its results are converted back. Nearly all device work runs
 * inside Guard, which turns an exception into a log line and a failed result. Results of single
 * receipt commands mostly pass through Answered as well, which separates a refusal by the printer
 * from a missing reply. The one driver object is shared state: it holds the connection and the
 * status bytes of the last reply, so those bytes must be read before another command goes out.
 * Connect has to succeed before the other operations can reach a printer.
 */
#include "fiscal/datecs/DatecsFiscalDevice.h"

#include <fmt/format.h>

#include <exception>

#include "fiscal/FiscalTypes.h"
#include "platform/Text.h"

namespace kv {
namespace {

// The NoteError overloads let Guard put the exception text into whatever result type it returns.
// Overload resolution prefers these exact matches to the template below.
void NoteError(TFiscalReceiptResult& r, const std::string& msg) {
    r.Success = false;
    r.ErrorMsg = msg;
}
void NoteError(TFiscalDiagInfo& r, const std::string& msg) {
    r.Success = false;
    r.ErrorMsg = msg;
}
// Chosen for results with no place for a text, such as the bool and int ones. The error then
// reaches only the log, and the caller gets the plain onError value.
template <class T>
void NoteError(T&, const std::string&) {}

// UTF-8 code points, for the lengths shown in the header log lines.
int Chars(const std::string& s) {
    int n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so one character counts
    // once. For the two bytes C8 99, C8 & C0 is C0 and counts, while 99 & C0 is 80 and does not,
    // giving 1.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace

// Maps by name rather than by number, so the two enums may be ordered differently. A value outside
// the listed ones, for instance cast from a stored integer, ends as dvB.
TDatecsVATClass ToDatecsVATClass(TFiscalVATClass v) {
    switch (v) {
        case fvcA:
            return TDatecsVATClass::dvA;
        case fvcB:
            return TDatecsVATClass::dvB;
        case fvcC:
            return TDatecsVATClass::dvC;
        case fvcD:
            return TDatecsVATClass::dvD;
        case fvcE:
            return TDatecsVATClass::dvE;
        case fvcAlteTaxe:
            return TDatecsVATClass::dvAlteTaxe;
        case fvcExempt:
            return TDatecsVATClass::dvExempt;
    }
    return TDatecsVATClass::dvB;
}

// Maps by number: both enums have to keep the same codes 0 to 9, unlike the VAT classes above.
TDatecsPaymentType ToDatecsPaymentType(TFiscalPaymentType p) {
    auto n = static_cast<unsigned>(p);
    // The unsigned cast lets one comparison cover both ends of the range: -1 becomes a huge
    // number, fails n <= 9 and gives dpCash, just as 10 does. 4 passes through as 4.
    return n <= 9 ? static_cast<TDatecsPaymentType>(n) : TDatecsPaymentType::dpCash;
}

// Copies only what the driver knows. Refused and RemainingChanges keep their initial values;
// Answered and the settings methods fill them where they apply.
TFiscalReceiptResult ToFiscalReceiptResult(const TDatecsReceiptResult& r) {
    TFiscalReceiptResult out;
    out.Success = r.Success;
    out.ErrorCode = r.ErrorCode;
    out.SlipNumber = r.SlipNumber;
    out.ZReportNum = r.ZReportNum;
    out.ErrorMsg = r.ErrorMsg;
    out.CashBalance = r.CashBalance;
    return out;
}

// Also used by Answered to turn the status bytes of a refusal into advice, so a flag left out here
// would be missing from both the status and the error text.
TFiscalStatus ToFiscalStatus(const TDatecsStatus& s) {
    TFiscalStatus out;
    out.CoverOpen = s.CoverOpen;
    out.GeneralError = s.GeneralError;
    out.PrinterFailure = s.PrinterFailure;
    out.PaperOut = s.EndOfPaper;
    out.FiscalReceiptOpen = s.FiscalReceiptOpen;
    out.NonFiscalReceiptOpen = s.NonFiscalReceiptOpen;
    out.Fiscalized = s.DeviceFiscalized;
    out.FMFormatted = s.FMFormatted;
    out.FMFull = s.FMFull;
    // The near-full warning comes from the device's own threshold of fewer than 60 reports left,
    // not from a calculation here.
    out.FMNearFull = s.FMLessThan60Reports;
    out.EJFull = s.EJFull;
    out.EJNearlyFull = s.EJNearlyFull;
    out.ClockNotSynced = s.ClockNotSynced;
    out.TaxNumberSet = s.TaxNumberSet;
    out.SerialAndFMNumSet = s.SerialAndFMNumSet;
    out.NoClientDisplay = s.NoClientDisplay;
    out.Over24Hours = s.Over24Hours;
    out.FMNotFoundOrDamaged = s.FMNotFoundOrDamaged;
    return out;
}

// Fallback names for the ten payment types. The row position must equal the index in the row,
// because ReadPaymentNames replaces the name through ASlots[8]. The flag is true only for 8, the
// one index SetPaymentName accepts.
std::vector<TFiscalPaymentSlot> DatecsPaymentNames() {
    return {{0, "Numerar", false},
            {1, "Card", false},
            {2, "Credit", false},
            {3, "Tichete de masa", false},
            {4, "Tichete valorice", false},
            {5, "Voucher", false},
            {6, "Plata moderna (online/contactless)", false},
            {7, "Avans numerar card", false},
            {8, "Alte mijloace", true},
            {9, "Valuta", false}};
}

TDatecsFiscalDevice::TDatecsFiscalDevice(TFiscalLogEvent AOnLog)
    : FDriver(std::make_unique<TDatecsFiscal>()), FOnLog(std::move(AOnLog)) {
    // The callback captures this, so the object must stay at the same address while the driver can
    // log. The driver's lines get the same prefix as the ones written here.
    FDriver->SetOnLog([this](const std::string& line) { Log(line); });
}

// Disconnects in the destructor body, while the members are still alive, because the driver may
// log through this object. Exceptions are swallowed, since one leaving a destructor would end the
// program.
TDatecsFiscalDevice::~TDatecsFiscalDevice() {
    try {
        FDriver->Disconnect();
    } catch (...) {
    }
}

void TDatecsFiscalDevice::Log(const std::string& text) const {
    if (FOnLog) FOnLog("[AMEF] " + text);
}

// Runs fn and returns its result; on an exception it logs the operation's name and returns onError
// with the message noted in it. onError is taken by value and is separate from any result built
// inside fn, so values that must survive an exception, such as RemainingChanges = -1, have to be
// set in onError too.
template <class TResult, class TFn>
TResult TDatecsFiscalDevice::Guard(const char* what, TResult onError, TFn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        Log(std::string("Eroare neasteptata in ") + what + ": " + e.what());
        NoteError(onError, e.what());
    } catch (...) {
        Log(std::string("Eroare neasteptata in ") + what);
        NoteError(onError, std::string("Eroare neasteptata in ") + what);
    }
    return onError;
}

// Builds the answer for operations refused here, before any exchange with the printer. Refused is
// not set, as that flag stands for a refusal by the printer itself.
TFiscalReceiptResult TDatecsFiscalDevice::Failed(const std::string& msg,
                                                 int remainingChanges) const {
    TFiscalReceiptResult r;
    r.ErrorMsg = msg;
    r.RemainingChanges = remainingChanges;
    return r;
}

// Tries the serial port first and then TCP when both are allowed; a serial connection that works
// makes the TCP attempt unnecessary. The result is what IsConnected says after the last attempt,
// because the driver's Connect returns nothing.
bool TDatecsFiscalDevice::Connect(const TFiscalConnectionParams& AParams) {
    return Guard("Connect", false, [&] {
        const auto type = AParams.ConnType;
        // Any other connection type is turned down before the driver's settings are touched.
        if (type != fctSerial && type != fctEthernet && type != fctBoth) return false;
        bool connected = false;
        if (type == fctSerial || type == fctBoth) {
            // This inner try keeps a rejected port or baud rate from leaving through Guard, which
            // would skip the TCP attempt for fctBoth.
            try {
                FDriver->SetConnType(TDatecsConnType::dctSerial);
                FDriver->SetCommPort(AParams.ComPort);
                FDriver->SetBaudRate(AParams.BaudRate);
                FDriver->Connect();
            } catch (const std::exception& e) {
                Log(std::string("Setari seriale invalide: ") + e.what());
            }
            connected = FDriver->IsConnected();
            if (!connected) Log("Incercare Serial esuata (" + AParams.ComPort + ").");
        }
        // For fctBoth this runs only after serial has failed; for fctEthernet, connected is still
        // false from its initial value.
        if (!connected && (type == fctEthernet || type == fctBoth)) {
            try {
                FDriver->SetConnType(TDatecsConnType::dctTCP);
                FDriver->SetIPAddress(AParams.IP);
                FDriver->SetTcpPort(AParams.TcpPort);
                FDriver->Connect();
            } catch (const std::exception& e) {
                Log(std::string("Setari TCP invalide: ") + e.what());
            }
            connected = FDriver->IsConnected();
            if (!connected)
                Log("Incercare Ethernet esuata (" + AParams.IP + ":" +
                    std::to_string(AParams.TcpPort) + ").");
        }
        return connected;
    });
}

void TDatecsFiscalDevice::Disconnect() {
    // Guard needs a value to return, so 0 serves as a dummy that is ignored. A failure while
    // disconnecting is logged and not passed on.
    Guard("Disconnect", 0, [&] {
        FDriver->Disconnect();
        return 0;
    });
}

bool TDatecsFiscalDevice::IsConnected() {
    return FDriver->IsConnected();
}

// The output is reset first, so after a failed read it holds a blank state and not that of an
// earlier call. HasLastNumber tells a number that was read from one that was not.
bool TDatecsFiscalDevice::ReadReceiptState(TFiscalReceiptState& AState) {
    AState = TFiscalReceiptState{};
    return Guard("ReadReceiptState", false, [&] {
        TDatecsReceiptState d;
        if (!FDriver->ReadFiscalReceiptState(d)) return false;
        AState.Open = d.Open;
        // The number is the open receipt's while one is open.
        AState.HasLastNumber = true;
        // With a receipt open under number 58 the last finished one is 57; with none open, 58 is
        // itself the last.
        AState.LastNumber = d.Open ? d.Number - 1 : d.Number;
        AState.HasContent = d.HasContent;
        AState.Sales = d.Items;
        AState.Amount = d.Amount;
        AState.Paid = d.Paid;
        return true;
    });
}

bool TDatecsFiscalDevice::ReadStatus(TFiscalStatus& AStatus) {
    AStatus = TFiscalStatus{};
    return Guard("ReadStatus", false, [&] {
        TDatecsStatus s;
        if (!FDriver->ReadStatus(s)) return false;
        AStatus = ToFiscalStatus(s);
        return true;
    });
}

// Converts the result of a command and marks a refusal. Refused is set only when a valid reply
// carried an error, so the caller knows the printer did not accept the command. Without a reply
// Refused stays unset and the outcome is open: repeating the command blindly could print or
// register it twice.
TFiscalReceiptResult TDatecsFiscalDevice::Answered(const TDatecsReceiptResult& r) const {
    TFiscalReceiptResult out = ToFiscalReceiptResult(r);
    // -1: no valid reply came, so the command may have run.
    if (r.Success || r.ErrorCode == -1) return out;
    out.Refused = true;
    // The status bytes of the refusal tell what stops the printer.
    const std::string advice = FiscalStatusAdvice(ToFiscalStatus(FDriver->LastStatus()));
    // The advice is appended, so the driver's own error text stays first and is kept when the
    // status gives no advice.
    if (!advice.empty()) out.ErrorMsg += " - " + advice;
    return out;
}

// The identity fields are copied even when the read failed, so Success must be checked before they
// are relied on. The message is built from the error code.
TFiscalDiagInfo TDatecsFiscalDevice::ReadDiagnosticInfo() {
    return Guard("ReadDiagnosticInfo", TFiscalDiagInfo{}, [&] {
        TDatecsDiagInfo d = FDriver->ReadDiagnosticInfo();
        TFiscalDiagInfo out;
        out.Success = d.Success;
        out.Name = d.Name;
        out.SerialNumber = d.SerialNumber;
        out.FiscalNumber = d.FiscalNumber;
        out.FwRev = d.FwRev;
        out.FwDate = d.FwDate;
        out.FwTime = d.FwTime;
        out.TaxNumber = d.TaxNumber;
        if (!d.Success)
            out.ErrorMsg = "Eroare citire diagnoza (cod " + std::to_string(d.ErrorCode) + ")";
        return out;
    });
}

bool TDatecsFiscalDevice::ReadDateTime(std::string& ADateTime) {
    return Guard("ReadDateTime", false, [&] { return FDriver->ReadDateTime(ADateTime); });
}

TFiscalReceiptResult TDatecsFiscalDevice::OpenFiscalReceipt(int OperNum, const std::string& OperPwd,
                                                            int TillNum,
                                                            const std::string& ABuyerCUI) {
    return Guard("OpenFiscalReceipt", TFiscalReceiptResult{}, [&] {
        return Answered(FDriver->OpenFiscalReceipt(OperNum, OperPwd, TillNum, ABuyerCUI));
    });
}

// The unnamed last argument is not used by this driver; the other values go through unchanged
// apart from the VAT class.
TFiscalReceiptResult TDatecsFiscalDevice::SellPLU(const std::string& PluName,
                                                  TFiscalVATClass VATClass, double Price,
                                                  double Quantity, const std::string& Unit_,
                                                  int Department, double ADiscountValue,
                                                  bool ADiscountIsPercent, bool) {
    return Guard("SellPLU", TFiscalReceiptResult{}, [&] {
        return Answered(FDriver->SellPLU(PluName, ToDatecsVATClass(VATClass), Price, Quantity,
                                         Unit_, Department, ADiscountValue, ADiscountIsPercent));
    });
}

TFiscalReceiptResult TDatecsFiscalDevice::ApplySubtotalDiscount(double ADiscountValue,
                                                                bool ADiscountIsPercent) {
    return Guard("ApplySubtotalDiscount", TFiscalReceiptResult{}, [&] {
        return Answered(FDriver->ApplySubtotalDiscount(ADiscountValue, ADiscountIsPercent));
    });
}

// A raw code from 0 to 9 wins over PType, which lets the caller pick a printer payment type
// directly. With ARawCode = 8 the payment goes out as type 8 whatever PType says; with -1 PType
// decides. AChange is zeroed first, so an exception before the driver sets it leaves no old change
// behind.
TFiscalReceiptResult TDatecsFiscalDevice::Payment(TFiscalPaymentType PType, double Amount,
                                                  double& AChange, int ARawCode) {
    AChange = 0;
    return Guard("Payment", TFiscalReceiptResult{}, [&] {
        TDatecsPaymentType type = ARawCode >= 0 && ARawCode <= 9
                                      ? static_cast<TDatecsPaymentType>(ARawCode)
                                      : ToDatecsPaymentType(PType);
        return Answered(FDriver->Payment(type, Amount, AChange));
    });
}

TFiscalReceiptResult TDatecsFiscalDevice::CloseFiscalReceipt() {
    return Guard("CloseFiscalReceipt", TFiscalReceiptResult{},
                 [&] { return Answered(FDriver->CloseFiscalReceipt()); });
}

// Uses the plain conversion and not Answered, so a failure here carries neither Refused nor the
// status advice. Callers have to go by Success, ErrorCode and ErrorMsg.
TFiscalReceiptResult TDatecsFiscalDevice::ForceCloseWithExactPayment(TFiscalPaymentType PType) {
    return Guard("ForceCloseWithExactPayment", TFiscalReceiptResult{}, [&] {
        return ToFiscalReceiptResult(
            FDriver->ForceCloseWithExactPayment(ToDatecsPaymentType(PType)));
    });
}

bool TDatecsFiscalDevice::CancelFiscalReceipt(std::string& AErrorMsg) {
    return Guard("CancelFiscalReceipt", false,
                 [&] { return FDriver->CancelFiscalReceipt(AErrorMsg); });
}

// Only frZ asks for a Z report; any other value becomes X. An unexpected value therefore cannot
// trigger the daily closure.
TFiscalReceiptResult TDatecsFiscalDevice::PrintReport(TFiscalReportType RType) {
    return Guard("PrintReport", TFiscalReceiptResult{}, [&] {
        return Answered(
            FDriver->PrintReport(RType == frZ ? TDatecsReportType::drZ : TDatecsReportType::drX));
    });
}

// Only the amount reaches the printer; the unnamed arguments have no counterpart in the driver
// call.
TFiscalReceiptResult TDatecsFiscalDevice::CashInOut(int, const std::string&, double AAmount,
                                                    const std::string&) {
    return Guard("CashInOut", TFiscalReceiptResult{},
                 [&] { return Answered(FDriver->CashInOut(AAmount)); });
}

// Fails at once without contacting the printer, so it gives the same answer whether or not a
// device is connected.
TFiscalReceiptResult TDatecsFiscalDevice::PrintPeriodicSummary(TTimePoint, TTimePoint) {
    return Failed(
        "Raport sumar pe perioada nu este suportat de protocolul Datecs (comanda de rapoarte "
        "accepta doar X/Z/ECR/Departamente/Grupe, fara interval de date).");
}

// AOutputFile is handed on as the output folder: the driver creates a subfolder in it and a zip
// beside that. Success means at least one file was saved, not that the whole period was. Text left
// in err by a successful run is dropped.
TFiscalReceiptResult TDatecsFiscalDevice::ExportXMLReport(TTimePoint AFrom, TTimePoint ATo,
                                                          const std::string& AOutputFile) {
    return Guard("ExportXMLReport", TFiscalReceiptResult{}, [&] {
        TFiscalReceiptResult r;
        std::string err;
        r.Success = FDriver->ExportXMLByDate(AFrom, ATo, AOutputFile, err);
        if (!r.Success) r.ErrorMsg = err;
        return r;
    });
}

// Same folder handling and same meaning of Success as the export by date, with the range given as
// Z-report numbers.
TFiscalReceiptResult TDatecsFiscalDevice::ExportXMLReportByZ(int AStartZ, int AEndZ,
                                                             const std::string& AOutputFile) {
    return Guard("ExportXMLReportByZ", TFiscalReceiptResult{}, [&] {
        TFiscalReceiptResult r;
        std::string err;
        r.Success = FDriver->ExportXMLByZRange(AStartZ, AEndZ, AOutputFile, err);
        if (!r.Success) r.ErrorMsg = err;
        return r;
    });
}

// The driver reports only true or false here, so the message is a fixed text and ErrorCode stays
// at its initial value.
TFiscalReceiptResult TDatecsFiscalDevice::SetDateTime(TTimePoint ADateTime) {
    return Guard("SetDateTime", TFiscalReceiptResult{}, [&] {
        TFiscalReceiptResult r;
        r.Success = FDriver->SetDateTimeOnDevice(ADateTime);
        if (!r.Success) r.ErrorMsg = "Eroare la setarea datei/orei pe device.";
        return r;
    });
}

bool TDatecsFiscalDevice::ReadVATRates(TFiscalVATRates& ARates) {
    ARates = TFiscalVATRates{};
    return Guard("ReadVATRates", false, [&] {
        TDatecsVATRates r;
        if (!FDriver->ReadVATRatesFromDevice(r)) return false;
        ARates.RateA = r.RateA;
        ARates.RateB = r.RateB;
        ARates.RateC = r.RateC;
        ARates.RateD = r.RateD;
        // 100 or more marks a group the device does not use.
        ARates.RateE = r.RateE < 100 ? r.RateE : 0;
        return true;
    });
}

// RemainingChanges is -1 whenever the count is unknown, including after an exception, so 0 can be
// read as no changes left. On success ErrorMsg carries an OK text with the count; callers must
// test Success and not whether ErrorMsg is empty.
TFiscalReceiptResult TDatecsFiscalDevice::SetVATRates(const TFiscalVATRates& ARates) {
    TFiscalReceiptResult onError;
    onError.RemainingChanges = -1;
    return Guard("SetVATRates", onError, [&] {
        TFiscalReceiptResult r;
        r.RemainingChanges = -1;
        // The braces fill the struct by position, so its rates must stay declared in the order A
        // to E.
        TDatecsVATRates d{ARates.RateA, ARates.RateB, ARates.RateC, ARates.RateD, ARates.RateE};
        int left = -1;
        if (FDriver->SetVATRatesOnDevice(d, left)) {
            r.Success = true;
            r.RemainingChanges = left;
            r.ErrorMsg = "OK - modificari TVA ramase: " + std::to_string(left);
        } else {
            r.ErrorMsg = "Eroare la setarea cotelor TVA pe device.";
        }
        return r;
    });
}

// Centres each line to the printer's width, writes them all and then asks how many header changes
// are left. The width is read from the device on each call, because centring depends on the
// model's column count.
TFiscalReceiptResult TDatecsFiscalDevice::SetHeaderLines(const std::vector<std::string>& ALines) {
    TFiscalReceiptResult onError;
    onError.RemainingChanges = -1;
    return Guard("SetHeaderLines", onError, [&] {
        TFiscalReceiptResult r;
        r.RemainingChanges = -1;
        int width = 0;
        std::string raw;
        const bool read = FDriver->ReadParam255("PrintColumns", -1, raw);
        int parsed = 0;
        // The order of the tests matters: parsed is used only after a successful read and a
        // successful parse. A reply of 0 or less also leads to the fallback, as no text can be
        // centred in it.
        if (read && datecs::ParseWhole(Trim(raw, kAnySpace), parsed) && parsed > 0) {
            width = parsed;
            Log("Antet: PrintColumns citit real de pe device = " + std::to_string(width));
        } else {
            width = 42;
            Log("Antet: citire PrintColumns esuata (valoare bruta primita: \"" + raw +
                "\") - folosesc fallback 42.");
        }
        std::vector<std::string> centred;
        for (std::size_t i = 0; i < ALines.size(); ++i) {
            // Blanks typed around the text are removed before centring, otherwise they would count
            // as part of the line and push it off centre.
            const std::string line = Trim(ALines[i], kAnySpace);
            const std::string c = CenterText(line, width);
            Log(
                fmt::format("Antet linia {}: lungime originala={}, coloane={}, text centrat=\"{}\" "
                            "(lungime={})",
                            i + 1, Chars(line), width, c, Chars(c)));
            centred.push_back(c);
        }
        // The lines go out in a single call, after all of them are prepared, so an exception while
        // centring leaves the printer's header as it was.
        if (!FDriver->SetHeaderLinesOnDevice(centred)) {
            r.ErrorMsg = "Eroare la setarea antetului pe device.";
            return r;
        }
        r.Success = true;
        int used = -1, allowed = -1, lines = -1;
        // The header is already written at this point, so failing to read the counters does not
        // undo Success; RemainingChanges just stays -1. With 3 changes used of 50 allowed it
        // becomes 47.
        if (FDriver->ReadHeaderInfo(used, allowed, lines) && used >= 0 && allowed >= 0) {
            r.RemainingChanges = allowed - used;
            r.ErrorMsg = "OK - modificari antet ramase: " + std::to_string(r.RemainingChanges);
        }
        return r;
    });
}

bool TDatecsFiscalDevice::ReadHeaderLines(std::vector<std::string>& ALines,
                                          int& ARemainingChanges) {
    ARemainingChanges = -1;
    ALines.clear();
    return Guard("ReadHeaderLines", false, [&] {
        int used = -1, allowed = -1, lines = -1;
        if (!FDriver->ReadHeaderInfo(used, allowed, lines)) return false;
        if (used >= 0 && allowed >= 0) ARemainingChanges = allowed - used;
        // A device that reports no usable line count, 0 or the initial -1, is asked for ten lines.
        const int count = lines < 1 ? 10 : lines;
        for (int i = 0; i < count; ++i) {
            std::string v;
            // A line that cannot be read is skipped, so an index the device does not have,
            // possible with the assumed ten, does not spoil the rest.
            if (!FDriver->ReadParam255("Header", i, v)) continue;
            v = Trim(v, kAnySpace);
            if (!v.empty()) ALines.push_back(v);
        }
        return true;
    });
}

// Unlike the header, the lines are passed on without trimming or centring. No change counter is
// read for the footer, so RemainingChanges is -1 even on success.
TFiscalReceiptResult TDatecsFiscalDevice::SetFooterLines(const std::vector<std::string>& ALines) {
    TFiscalReceiptResult onError;
    onError.RemainingChanges = -1;
    return Guard("SetFooterLines", onError, [&] {
        TFiscalReceiptResult r;
        r.RemainingChanges = -1;
        r.Success = FDriver->SetFooterLinesOnDevice(ALines);
        if (!r.Success) r.ErrorMsg = "Eroare la setarea footer-ului pe device.";
        return r;
    });
}

bool TDatecsFiscalDevice::ReadFooterLines(std::vector<std::string>& ALines) {
    ALines.clear();
    return Guard("ReadFooterLines", false,
                 [&] { return FDriver->ReadFooterLinesFromDevice(ALines); });
}

// Starts from the fixed names and replaces only slot 8 with the name stored in the printer.
// Failure to read it, an exception or a blank name leaves the default, so the caller gets a
// complete list and the result is true even with no printer connected.
bool TDatecsFiscalDevice::ReadPaymentNames(std::vector<TFiscalPaymentSlot>& ASlots) {
    ASlots = DatecsPaymentNames();
    Guard("ReadPaymentNames", 0, [&] {
        std::string name;
        if (FDriver->ReadOtherPaymentName(name) && !Trim(name, kAnySpace).empty())
            ASlots[8].Name = name;
        return 0;
    });
    return true;
}

// The index is checked before the driver is used, so a wrong one costs no exchange. The index
// matches the editable slot in DatecsPaymentNames.
TFiscalReceiptResult TDatecsFiscalDevice::SetPaymentName(int AIndex, const std::string& AName) {
    if (AIndex != 8)
        return Failed("La Datecs este editabil doar \"celalalt\" tip de plata (index 8).", -1);
    TFiscalReceiptResult onError;
    onError.RemainingChanges = -1;
    return Guard("SetPaymentName", onError, [&] {
        TFiscalReceiptResult r;
        r.RemainingChanges = -1;
        r.Success = FDriver->SetOtherPaymentName(AName);
        if (!r.Success) r.ErrorMsg = "Eroare la setarea numelui de plata pe device.";
        return r;
    });
}

// Not supported here: the outputs are cleared and the result is false, so AVATPayer = false must
// not be read as an answer about the taxpayer.
bool TDatecsFiscalDevice::ReadFiscalRegistration(std::string& ACUI, std::string& AFMNum,
                                                 bool& AVATPayer) {
    ACUI.clear();
    AFMNum.clear();
    AVATPayer = false;
    return false;
}

TFiscalReceiptResult TDatecsFiscalDevice::SetFiscalRegistration(const std::string&,
                                                                const std::string&, bool) {
    return Failed("Reconfirmare date fiscale nu este suportata de protocolul Datecs documentat.",
                  -1);
}

bool TDatecsFiscalDevice::PrintFiscalText(const std::string& AText) {
    return Guard("PrintFiscalText", false, [&] { return FDriver->PrintFreeFiscalText(AText); });
}

// Prints the title in bold and double height, then the lines, as one non-fiscal receipt. Printing
// stops at the first failure, and that first error is the one reported.
TFiscalReceiptResult TDatecsFiscalDevice::PrintNonFiscalReport(
    int, const std::string&, const std::string& ATitle, const std::vector<std::string>& ALines) {
    return Guard("PrintNonFiscalReport", TFiscalReceiptResult{}, [&] {
        TDatecsReceiptResult open = FDriver->OpenNonFiscalReceipt();
        // Nothing was opened by this call, so it returns without sending a close.
        if (!open.Success) return ToFiscalReceiptResult(open);
        TFiscalReceiptResult r;
        bool failed = false;
        if (!ATitle.empty()) {
            if (!FDriver->PrintFreeNonFiscalText(ATitle, true, true, 0)) {
                r.ErrorMsg = "Eroare tiparire titlu document nefiscal.";
                failed = true;
            }
        }
        for (std::size_t i = 0; !failed && i < ALines.size(); ++i) {
            if (!FDriver->PrintFreeNonFiscalText(ALines[i], false, false, 0)) {
                r.ErrorMsg = "Eroare tiparire linie document nefiscal (linia " +
                             std::to_string(i + 1) + ").";
                failed = true;
            }
        }
        // Closes even after a failed title or line, because a receipt left open would stand in the
        // way of the next one. An error from closing is reported only if nothing failed before it.
        TDatecsReceiptResult close = FDriver->CloseNonFiscalReceipt();
        if (!failed && !close.Success) {
            r.ErrorMsg = close.ErrorMsg;
            failed = true;
        }
        r.Success = !failed;
        // The number given at closing is preferred; 0 means none came, and the one from opening is
        // used. With close 0 and open 12 the result is 12.
        if (r.Success) r.SlipNumber = close.SlipNumber != 0 ? close.SlipNumber : open.SlipNumber;
        return r;
    });
}

std::string TDatecsFiscalDevice::VendorName() {
    return "Datecs";
}

}  // namespace kv
