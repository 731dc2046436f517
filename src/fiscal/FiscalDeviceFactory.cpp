#include "fiscal/FiscalDeviceFactory.h"

#include <utility>

#include "fiscal/FiscalTypes.h"
#include "fiscal/datecs/DatecsFiscalDevice.h"
#include "fiscal/opit/FiscalOPit.h"
#include "fiscal/tremol/TremolFiscalDevice.h"

namespace kv {

namespace {

// Stands in for a driver that this build does not contain, so that every
// caller gets a readable reason instead of a silent failure.
class TUnavailableFiscalDevice final : public IFiscalDevice {
public:
    TUnavailableFiscalDevice(TFiscalVendor AVendor, TFiscalLogEvent AOnLog)
        : FVendor(AVendor), FOnLog(std::move(AOnLog)) {}

    bool Connect(const TFiscalConnectionParams&) override {
        Log();
        return false;
    }
    void Disconnect() override {}
    bool IsConnected() override { return false; }
    bool ReadStatus(TFiscalStatus& AStatus) override {
        AStatus = TFiscalStatus{};
        return false;
    }
    TFiscalDiagInfo ReadDiagnosticInfo() override {
        TFiscalDiagInfo info;
        info.ErrorMsg = Text();
        return info;
    }
    bool ReadDateTime(std::string&) override { return false; }
    TFiscalReceiptResult OpenFiscalReceipt(int, const std::string&, int,
                                           const std::string&) override {
        return Fail();
    }
    TFiscalReceiptResult SellPLU(const std::string&, TFiscalVATClass, double, double,
                                 const std::string&, int, double, bool, bool) override {
        return Fail();
    }
    TFiscalReceiptResult ApplySubtotalDiscount(double, bool) override { return Fail(); }
    TFiscalReceiptResult Payment(TFiscalPaymentType, double, double& AChange, int) override {
        AChange = 0;
        return Fail();
    }
    TFiscalReceiptResult CloseFiscalReceipt() override { return Fail(); }
    TFiscalReceiptResult ForceCloseWithExactPayment(TFiscalPaymentType) override { return Fail(); }
    bool CancelFiscalReceipt(std::string& AErrorMsg) override {
        AErrorMsg = Text();
        return false;
    }
    TFiscalReceiptResult PrintReport(TFiscalReportType) override { return Fail(); }
    TFiscalReceiptResult CashInOut(int, const std::string&, double, const std::string&) override {
        return Fail();
    }
    TFiscalReceiptResult PrintPeriodicSummary(TTimePoint, TTimePoint) override { return Fail(); }
    TFiscalReceiptResult ExportXMLReport(TTimePoint, TTimePoint, const std::string&) override {
        return Fail();
    }
    TFiscalReceiptResult ExportXMLReportByZ(int, int, const std::string&) override {
        return Fail();
    }
    TFiscalReceiptResult SetDateTime(TTimePoint) override { return Fail(); }
    bool ReadVATRates(TFiscalVATRates&) override { return false; }
    TFiscalReceiptResult SetVATRates(const TFiscalVATRates&) override { return Fail(); }
    TFiscalReceiptResult SetHeaderLines(const std::vector<std::string>&) override { return Fail(); }
    bool ReadHeaderLines(std::vector<std::string>&, int& ARemainingChanges) override {
        ARemainingChanges = -1;
        return false;
    }
    TFiscalReceiptResult SetFooterLines(const std::vector<std::string>&) override { return Fail(); }
    bool ReadFooterLines(std::vector<std::string>&) override { return false; }
    bool ReadPaymentNames(std::vector<TFiscalPaymentSlot>&) override { return false; }
    TFiscalReceiptResult SetPaymentName(int, const std::string&) override { return Fail(); }
    bool ReadFiscalRegistration(std::string&, std::string&, bool&) override { return false; }
    TFiscalReceiptResult SetFiscalRegistration(const std::string&, const std::string&,
                                               bool) override {
        return Fail();
    }
    bool PrintFiscalText(const std::string&) override { return false; }
    TFiscalReceiptResult PrintNonFiscalReport(int, const std::string&, const std::string&,
                                              const std::vector<std::string>&) override {
        return Fail();
    }
    std::string VendorName() override { return FiscalVendorToStr(FVendor); }

private:
    std::string Text() const { return FiscalDriverUnavailableText(FVendor); }
    void Log() const {
        if (FOnLog) FOnLog("[AMEF] " + Text());
    }
    TFiscalReceiptResult Fail() const {
        TFiscalReceiptResult r;
        r.ErrorMsg = Text();
        r.RemainingChanges = -1;
        return r;
    }

    TFiscalVendor FVendor;
    TFiscalLogEvent FOnLog;
};

}  // namespace

std::string FiscalDriverUnavailableText(TFiscalVendor AVendor) {
    return "Driverul fiscal " + FiscalVendorToStr(AVendor) +
           " nu este disponibil in aceasta versiune (not available in this build).";
}

IFiscalDevicePtr CreateFiscalDevice(TFiscalVendor AVendor, TFiscalLogEvent AOnLog) {
    switch (AVendor) {
        case fvDatecs:
            return std::make_shared<TDatecsFiscalDevice>(std::move(AOnLog));
        case fvTremol:
            return std::make_shared<TTremolFiscalDevice>(std::move(AOnLog));
        case fvOPit:
            return std::make_shared<TOPitFiscalDevice>(std::move(AOnLog));
    }
    return nullptr;
}

}  // namespace kv
