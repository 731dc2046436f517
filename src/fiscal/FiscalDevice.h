// The vocabulary every part of the hub uses to talk to a fiscal register
// ("AMEF" in the logs): the driver interface, its records and enumerations.
//
// A device object lives for one request or one job: made unconnected by
// CreateFiscalDevice (fiscal/FiscalDeviceFactory.h), connected, used,
// disconnected and dropped. Inside the service every use happens while the
// caller holds the device's lock (fiscal/FiscalDeviceLocks.h). An object is used
// by the thread that made it only.
//
// Drivers never throw to their caller: every device, library or transport
// error becomes a result (Success false with ErrorMsg, or false) and a log line
// through the TFiscalLogEvent they were given, each line beginning "[AMEF] ".
// Callers still guard every use with a catch, because an unexpected error may
// escape.
//
// The small helpers (vendor names, status problems, CenterText) are in
// fiscal/FiscalTypes.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace kv {

// Enumerations: one byte each, ordinal = position from 0.
enum TFiscalVendor : std::uint8_t { fvTremol, fvDatecs, fvOPit };

enum TFiscalConnType : std::uint8_t { fctSerial, fctEthernet, fctBoth };

// The device's VAT groups A to E, the group for other taxes and the exempt
// group; each driver maps them to its own letters or identifiers.
enum TFiscalVATClass : std::uint8_t { fvcA, fvcB, fvcC, fvcD, fvcE, fvcAlteTaxe, fvcExempt };

// The system's payment kind; each driver maps it to the device's payment code.
enum TFiscalPaymentType : std::uint8_t {
    fptCash,
    fptCard,
    fptCredit,
    fptMealVouchers,
    fptValueTickets,
    fptVoucher,
    fptModernPayment,
    fptCardCashAdvance,
    fptOtherMethods,
    fptForeignCurrency
};

// frX: report without closure; frZ: the daily closure.
enum TFiscalReportType : std::uint8_t { frX, frZ };

// The argument of Connect, filled by the caller from the device configuration.
struct TFiscalConnectionParams {
    TFiscalConnType ConnType = fctSerial;
    std::string ComPort;  // serial port name ("COM3", "/dev/ttyUSB0")
    std::int32_t BaudRate = 0;
    std::string IP;  // network address of the device or of its service
    std::int32_t TcpPort = 0;
    std::string Password;
    std::string AdminPassword;
};

// A driver sets only the flags its device reports; the others stay false.
struct TFiscalStatus {
    bool CoverOpen = false;
    bool GeneralError = false;
    bool PrinterFailure = false;
    bool PaperOut = false;
    bool NearPaperEnd = false;
    bool FiscalReceiptOpen = false;
    bool NonFiscalReceiptOpen = false;
    bool Fiscalized = false;
    bool FMFormatted = false;
    bool FMFull = false;
    bool FMNearFull = false;
    bool EJFull = false;
    bool EJNearlyFull = false;
    bool ClockNotSynced = false;
    bool TaxNumberSet = false;
    bool SerialAndFMNumSet = false;
    bool NoClientDisplay = false;
    bool Over24Hours = false;
    bool FMNotFoundOrDamaged = false;
    bool RAMReset = false;
};

// Identity of the device; the texts may be empty when the read fails.
struct TFiscalDiagInfo {
    bool Success = false;
    std::string ErrorMsg;
    std::string Name;  // model name
    std::string SerialNumber;
    std::string FiscalNumber;  // fiscal-memory number
    std::string FwRev;
    std::string FwDate;
    std::string FwTime;
    std::string TaxNumber;  // tax identification code registered in the device
};

// The result of most operations. A driver starts every result from all fields
// zero or empty; RemainingChanges is set to -1 explicitly where the device does
// not tell.
struct TFiscalReceiptResult {
    bool Success = false;
    std::int32_t ErrorCode = 0;   // the device's numeric error code, else 0
    std::int32_t SlipNumber = 0;  // number of the document just printed or closed
    std::int32_t ZReportNum = 0;
    std::string ErrorMsg;
    std::int32_t RemainingChanges = 0;
    double CashBalance = 0.0;  // cash in the drawer after a cash movement
    // On a failure: true when the device provably did not carry the operation
    // out (it answered with a refusal, or nothing reached it); false when its
    // answer was lost and it may have. A receipt step whose answer was lost is
    // never sent again before the device's account (ReadReceiptState) shows
    // whether it was carried out.
    bool Refused = false;
};

// The device's own account of its fiscal receipts, which tells what became of
// a receipt whose answers were lost. Open is always filled; the other members
// only where the device tells them, and each says so:
// - HasLastNumber: LastNumber is the number of the last fiscal receipt the
//   device closed. A receipt that was cancelled takes no number, so a receipt
//   opened when LastNumber read N is closed once it reads N + 1 and was never
//   closed while it still reads N.
// - HasContent: the open receipt's sale lines (Sales: each SellPLU it carried
//   out), its total so far (Amount) and what was paid on it (Paid).
// - WholeAtClose: the device keeps no open receipt of its own; a receipt
//   reaches it whole at its close (Open is then false at every moment), so
//   one whose close never ran is not on it.
struct TFiscalReceiptState {
    bool Open = false;
    bool WholeAtClose = false;
    bool HasLastNumber = false;
    std::int32_t LastNumber = 0;
    bool HasContent = false;
    std::int32_t Sales = 0;
    double Amount = 0.0;
    double Paid = 0.0;
};

// Percentages of each VAT group.
struct TFiscalVATRates {
    double RateA = 0.0;
    double RateB = 0.0;
    double RateC = 0.0;
    double RateD = 0.0;
    double RateE = 0.0;
    double RateAlteTaxe = 0.0;
    double RateExempt = 0.0;
};

struct TFiscalPaymentSlot {
    std::int32_t ID = 0;  // the device's payment slot number
    std::string Name;     // the name the device prints
    bool Editable = false;
};

// One line of driver progress or failure; the server's log is the usual target.
using TFiscalLogEvent = std::function<void(const std::string& AMsg)>;

// The fiscal-printer driver interface. Objects are shared by reference count
// (IFiscalDevicePtr) and freed when the last reference goes. The operations are
// declared in the order of their slots.
class IFiscalDevice {
public:
    static constexpr const char* kInterfaceID = "{E1C1B1A0-4F2B-4A2B-9C3D-A001F15CA1E0}";

    virtual ~IFiscalDevice() = default;

    // 1. True when the device (or the vendor's service) answers; on false the
    //    caller gives up without calling Disconnect.
    virtual bool Connect(const TFiscalConnectionParams& AParams) = 0;
    // 2. Closes the link; callers call it after their last operation.
    virtual void Disconnect() = 0;
    // 3.
    virtual bool IsConnected() = 0;
    // 4. False when no status could be read; the record is all false then.
    virtual bool ReadStatus(TFiscalStatus& AStatus) = 0;
    // 5.
    virtual TFiscalDiagInfo ReadDiagnosticInfo() = 0;
    // 6. The device clock as text.
    virtual bool ReadDateTime(std::string& ADateTime) = 0;
    // 7. Opens a fiscal receipt for the operator and till; a non-empty buyer tax
    //    code is printed on the receipt.
    virtual TFiscalReceiptResult OpenFiscalReceipt(int OperNum, const std::string& OperPwd,
                                                   int TillNum, const std::string& ABuyerCUI) = 0;
    // 8. One sale line, with an optional discount on the line (an amount, or a
    //    percentage when ADiscountIsPercent); ADiscountEligible says whether a
    //    later subtotal discount may apply to the line.
    virtual TFiscalReceiptResult SellPLU(const std::string& PluName, TFiscalVATClass VATClass,
                                         double Price, double Quantity, const std::string& Unit_,
                                         int Department, double ADiscountValue,
                                         bool ADiscountIsPercent, bool ADiscountEligible) = 0;
    // 9. A discount on the subtotal, an amount or a percentage.
    virtual TFiscalReceiptResult ApplySubtotalDiscount(double ADiscountValue,
                                                       bool ADiscountIsPercent) = 0;
    // 10. Pays Amount. ARawCode 0..9 is the device's own payment code and is used
    //     instead of PType; any other value (callers pass -1) maps PType.
    //     AChange is the change due, 0 when none.
    virtual TFiscalReceiptResult Payment(TFiscalPaymentType PType, double Amount, double& AChange,
                                         int ARawCode) = 0;
    // 11. SlipNumber is the receipt's number where the device tells it.
    virtual TFiscalReceiptResult CloseFiscalReceipt() = 0;
    // 12. Pays exactly the amount still due with PType and closes the receipt.
    virtual TFiscalReceiptResult ForceCloseWithExactPayment(TFiscalPaymentType PType) = 0;
    // 13. Voids the open receipt; on false AErrorMsg may hold the reason.
    virtual bool CancelFiscalReceipt(std::string& AErrorMsg) = 0;
    // 14. The X report or the Z daily closure.
    virtual TFiscalReceiptResult PrintReport(TFiscalReportType RType) = 0;
    // 15. A positive amount is a deposit, a negative one a withdrawal;
    //     CashBalance where the device reports it.
    virtual TFiscalReceiptResult CashInOut(int OperNum, const std::string& OperPwd, double AAmount,
                                           const std::string& AText) = 0;
    // 16. The periodic report between the two dates.
    virtual TFiscalReceiptResult PrintPeriodicSummary(TTimePoint AFrom, TTimePoint ATo) = 0;
    // 17. Writes the fiscal data of the period to AOutputFile.
    virtual TFiscalReceiptResult ExportXMLReport(TTimePoint AFrom, TTimePoint ATo,
                                                 const std::string& AOutputFile) = 0;
    // 18. The same for a range of daily-report numbers.
    virtual TFiscalReceiptResult ExportXMLReportByZ(int AStartZ, int AEndZ,
                                                    const std::string& AOutputFile) = 0;
    // 19.
    virtual TFiscalReceiptResult SetDateTime(TTimePoint ADateTime) = 0;
    // 20.
    virtual bool ReadVATRates(TFiscalVATRates& ARates) = 0;
    // 21. RemainingChanges in the result.
    virtual TFiscalReceiptResult SetVATRates(const TFiscalVATRates& ARates) = 0;
    // 22.
    virtual TFiscalReceiptResult SetHeaderLines(const std::vector<std::string>& ALines) = 0;
    // 23. ARemainingChanges is -1 when the device does not tell.
    virtual bool ReadHeaderLines(std::vector<std::string>& ALines, int& ARemainingChanges) = 0;
    // 24.
    virtual TFiscalReceiptResult SetFooterLines(const std::vector<std::string>& ALines) = 0;
    // 25.
    virtual bool ReadFooterLines(std::vector<std::string>& ALines) = 0;
    // 26.
    virtual bool ReadPaymentNames(std::vector<TFiscalPaymentSlot>& ASlots) = 0;
    // 27. Renames payment slot AIndex.
    virtual TFiscalReceiptResult SetPaymentName(int AIndex, const std::string& AName) = 0;
    // 28.
    virtual bool ReadFiscalRegistration(std::string& ACUI, std::string& AFMNum,
                                        bool& AVATPayer) = 0;
    // 29.
    virtual TFiscalReceiptResult SetFiscalRegistration(const std::string& ACUI,
                                                       const std::string& AFMNum,
                                                       bool AVATPayer) = 0;
    // 30. A free text line inside the open fiscal receipt.
    virtual bool PrintFiscalText(const std::string& AText) = 0;
    // 31. A non-fiscal document with a title and lines.
    virtual TFiscalReceiptResult PrintNonFiscalReport(int OperNum, const std::string& OperPwd,
                                                      const std::string& ATitle,
                                                      const std::vector<std::string>& ALines) = 0;
    // 32. "Tremol", "Datecs" or "OPit", by driver.
    virtual std::string VendorName() = 0;
    // 33. The device's own account of its receipts (TFiscalReceiptState),
    //     read before a receipt is opened, whenever an answer was lost and
    //     before a blocked receipt is continued. False when it could not be
    //     read. A driver without such a query keeps this default, and the
    //     callers then learn only whether a receipt is open, from ReadStatus.
    virtual bool ReadReceiptState(TFiscalReceiptState& AState) {
        AState = TFiscalReceiptState{};
        return false;
    }
};

using IFiscalDevicePtr = std::shared_ptr<IFiscalDevice>;

}  // namespace kv
