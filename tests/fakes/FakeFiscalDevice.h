// An in-memory fiscal register for tests of everything that drives an
// IFiscalDevice (engine, queue, routes). The register's state lives in a
// shared TFakeFiscalState, so a test can prepare it, hand devices made on it to
// the code under test (one device per job, as in the service) and inspect what
// was printed afterwards from its own thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fiscal/FiscalDevice.h"

namespace kvtest {

struct TFakeFiscalState {
    mutable std::mutex M;

    // Behaviour.
    bool Reachable = true;          // Connect answers true
    std::string Vendor = "Datecs";  // VendorName
    kv::TFiscalStatus Status;       // what ReadStatus answers (open flag kept in sync)
    bool StatusReadable = true;
    // ReadReceiptState answers (else the register cannot tell, as a driver
    // without the query), and with the open receipt's content.
    bool ReceiptStateReadable = true;
    bool ReceiptContentKnown = true;
    // Operation name ("SellPLU", "Payment", ...) -> error text: the register
    // refuses that operation with the text (Refused). FailOnce entries are
    // removed after one failure.
    std::map<std::string, std::string> FailAlways;
    std::map<std::string, std::string> FailOnce;
    // Receipt operations (OpenFiscalReceipt, SellPLU, ApplySubtotalDiscount,
    // Payment, PrintFiscalText, CloseFiscalReceipt) that run but answer a
    // failure, as when the reply is lost on the line; removed after one use.
    std::set<std::string> LoseReplyOnce;
    // The same for the operation's call after as many calls let through.
    std::map<std::string, int> LoseReplyAfter;

    // What the register holds.
    bool ReceiptOpen = false;
    std::vector<std::string> OpenLines;              // names sold on the open receipt
    std::vector<std::vector<std::string>> Receipts;  // the lines of each receipt closed
    int NextSlip = 1;
    int ZReportNum = 0;
    double ReceiptTotal = 0.0;
    double Paid = 0.0;
    double CashBalance = 0.0;
    kv::TFiscalVATRates VATRates{19, 9, 5, 0, 0, 0, 0};
    std::vector<std::string> HeaderLines;
    std::vector<std::string> FooterLines;
    std::vector<kv::TFiscalPaymentSlot> PaymentSlots;
    std::string CUI, FMNum;
    bool VATPayer = false;

    // Every call, in order: "Connect", "SellPLU Paine 2x3.50 B", ...
    std::vector<std::string> Calls;
    int Connects = 0;
    int ClosedReceipts = 0;

    std::vector<std::string> CallsCopy() const {
        std::lock_guard lock(M);
        return Calls;
    }
};

class TFakeFiscalDevice : public kv::IFiscalDevice {
public:
    explicit TFakeFiscalDevice(std::shared_ptr<TFakeFiscalState> AState,
                               kv::TFiscalLogEvent AOnLog = nullptr);

    bool Connect(const kv::TFiscalConnectionParams& AParams) override;
    void Disconnect() override;
    bool IsConnected() override;
    bool ReadStatus(kv::TFiscalStatus& AStatus) override;
    kv::TFiscalDiagInfo ReadDiagnosticInfo() override;
    bool ReadDateTime(std::string& ADateTime) override;
    kv::TFiscalReceiptResult OpenFiscalReceipt(int OperNum, const std::string& OperPwd, int TillNum,
                                               const std::string& ABuyerCUI) override;
    kv::TFiscalReceiptResult SellPLU(const std::string& PluName, kv::TFiscalVATClass VATClass,
                                     double Price, double Quantity, const std::string& Unit_,
                                     int Department, double ADiscountValue, bool ADiscountIsPercent,
                                     bool ADiscountEligible) override;
    kv::TFiscalReceiptResult ApplySubtotalDiscount(double ADiscountValue,
                                                   bool ADiscountIsPercent) override;
    kv::TFiscalReceiptResult Payment(kv::TFiscalPaymentType PType, double Amount, double& AChange,
                                     int ARawCode) override;
    kv::TFiscalReceiptResult CloseFiscalReceipt() override;
    kv::TFiscalReceiptResult ForceCloseWithExactPayment(kv::TFiscalPaymentType PType) override;
    bool CancelFiscalReceipt(std::string& AErrorMsg) override;
    kv::TFiscalReceiptResult PrintReport(kv::TFiscalReportType RType) override;
    kv::TFiscalReceiptResult CashInOut(int OperNum, const std::string& OperPwd, double AAmount,
                                       const std::string& AText) override;
    kv::TFiscalReceiptResult PrintPeriodicSummary(kv::TTimePoint AFrom,
                                                  kv::TTimePoint ATo) override;
    kv::TFiscalReceiptResult ExportXMLReport(kv::TTimePoint AFrom, kv::TTimePoint ATo,
                                             const std::string& AOutputFile) override;
    kv::TFiscalReceiptResult ExportXMLReportByZ(int AStartZ, int AEndZ,
                                                const std::string& AOutputFile) override;
    kv::TFiscalReceiptResult SetDateTime(kv::TTimePoint ADateTime) override;
    bool ReadVATRates(kv::TFiscalVATRates& ARates) override;
    kv::TFiscalReceiptResult SetVATRates(const kv::TFiscalVATRates& ARates) override;
    kv::TFiscalReceiptResult SetHeaderLines(const std::vector<std::string>& ALines) override;
    bool ReadHeaderLines(std::vector<std::string>& ALines, int& ARemainingChanges) override;
    kv::TFiscalReceiptResult SetFooterLines(const std::vector<std::string>& ALines) override;
    bool ReadFooterLines(std::vector<std::string>& ALines) override;
    bool ReadPaymentNames(std::vector<kv::TFiscalPaymentSlot>& ASlots) override;
    kv::TFiscalReceiptResult SetPaymentName(int AIndex, const std::string& AName) override;
    bool ReadFiscalRegistration(std::string& ACUI, std::string& AFMNum, bool& AVATPayer) override;
    kv::TFiscalReceiptResult SetFiscalRegistration(const std::string& ACUI,
                                                   const std::string& AFMNum,
                                                   bool AVATPayer) override;
    bool PrintFiscalText(const std::string& AText) override;
    kv::TFiscalReceiptResult PrintNonFiscalReport(int OperNum, const std::string& OperPwd,
                                                  const std::string& ATitle,
                                                  const std::vector<std::string>& ALines) override;
    std::string VendorName() override;
    // Open flag, the last number closed and the open receipt's content.
    bool ReadReceiptState(kv::TFiscalReceiptState& AState) override;

private:
    // Records the call; answers the injected error text for the operation, or
    // empty when it goes through. Also fails every operation but Connect while
    // not connected. Caller holds FState->M.
    std::string Begin(const std::string& op, const std::string& detail);
    kv::TFiscalReceiptResult Result(const std::string& error);
    // The operation ran; its answer is lost when LoseReplyOnce names it.
    bool LosesReply(const std::string& op);

    std::shared_ptr<TFakeFiscalState> FState;
    kv::TFiscalLogEvent FOnLog;
    bool FConnected = false;
};

}  // namespace kvtest
