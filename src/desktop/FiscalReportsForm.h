// The fiscal printer's reports window: X and Z reports, the sales summary of
// a period and the export of the fiscal XML files by dates or by Z numbers.
#pragma once

#include <string>

#include "desktop/FiscalDeviceForm.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;

namespace kv {

class TfrmFiscalReports : public TFiscalDeviceForm {
public:
    TfrmFiscalReports(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                      const TFiscalConnectionParams& params, TFiscalLogEvent onLog);

    static void ShowReports(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                            const TFiscalConnectionParams& params, TFiscalLogEvent onLog);

    void RunReport(TFiscalReportType kind, const std::string& name);
    // "zip" for OPit (one archive), "xml" otherwise (a folder of files).
    std::string ExportExtension() const;

    void btnReportXClick();
    void btnReportZClick();
    void btnSummaryClick();
    void btnExportXmlClick();
    void btnExportByZClick();

private:
    // The export target: a zip file for OPit, a folder otherwise; empty on Cancel.
    std::string AskTarget(const std::string& proposedZip);
    // The period's dates, refused (with the warning) when From is after To.
    bool PeriodValid();
    void Result(const std::string& text);

    QDateTimeEdit* dtpFrom = nullptr;
    QDateTimeEdit* dtpTo = nullptr;
    QLineEdit* edtZStart = nullptr;
    QLineEdit* edtZStop = nullptr;
    QLabel* lblResult = nullptr;
};

}  // namespace kv
