// OPit fiscal registers: the register's operations on top of the link. Each
// is one command (built by OPitFrames.h) and what its answer means; none
// raises for trouble with the register or the network.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fiscal/opit/OPitFrames.h"
#include "fiscal/opit/OPitLink.h"
#include "platform/Clock.h"

namespace kv {

// What an operation came to. On Ok, Answer is the register's inner answer
// (and the numbers, where the operation prints a receipt); else Error says
// why and Refused whether the register provably did not carry it out.
struct TOPitReply {
    bool Ok = false;
    bool Refused = false;
    std::string Error;
    opit::TJson Answer = opit::TJson::object();
    std::int32_t ZNo = 0;
    std::int32_t RecNo = 0;
};

class TOPitFiscal {
public:
    void SetAddress(const std::string& AIP, std::int32_t APort) { FLink.SetAddress(AIP, APort); }
    std::int32_t Port() const { return FLink.Port(); }

    // The reads: the answer holds "status", "swVersion", "companyData" or
    // "VATRates".
    TOPitReply GetStatus() { return Run(opit::Command("GetStatus")); }
    TOPitReply GetSoftwareVersion() { return Run(opit::Command("GetSoftwareVersion")); }
    TOPitReply GetCompanyData() { return Run(opit::Command("GetCompanyData")); }
    TOPitReply GetVatRates() { return Run(opit::Command("GetVatRates")); }

    // The whole receipt; its daily-report and receipt numbers when printed.
    TOPitReply Sale(const TOPitReceipt& AReceipt);
    // A text-only receipt of the lines; its numbers when printed.
    TOPitReply PrintNonFiscal(const std::vector<std::string>& ALines);
    TOPitReply PrintReport(bool AZReport) { return Run(opit::ReportCommand(AZReport)); }
    TOPitReply PrintPeriodicReport(TTimePoint AFrom, TTimePoint ATo) {
        return Run(opit::PeriodicReportCommand(AFrom, ATo));
    }
    TOPitReply CashOperation(double AAmount, const std::string& ADescription) {
        return Run(opit::CashOperationCommand(AAmount, ADescription));
    }
    TOPitReply SetDateTime(TTimePoint AWhen) { return Run(opit::DateTimeCommand(AWhen)); }
    TOPitReply SetVatRates(const std::vector<std::pair<std::string, double>>& ARates) {
        return Run(opit::VatRatesCommand(ARates));
    }
    TOPitReply SetCompanyData(const std::string& AName, const std::string& AAddress,
                              const std::string& ACui, const std::string& AFiscalSeries) {
        return Run(opit::CompanyDataCommand(AName, AAddress, ACui, AFiscalSeries));
    }
    // The export of a report (OPitFrames.h XmlBy...), its file written to
    // AOutputFile byte for byte; a file that cannot be written is a failure.
    TOPitReply ExportReport(const opit::TJson& AReport, const std::string& AOutputFile);

private:
    TOPitReply Run(const opit::TJson& ACommand);
    // Run, then the numbers from the answer's member AMember.
    TOPitReply RunNumbered(const opit::TJson& ACommand, const char* AMember);

    TOPitLink FLink;
};

}  // namespace kv
