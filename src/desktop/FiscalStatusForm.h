// The fiscal printer's status window: its identity and its 20 status flags,
// read at opening and on "Reimprospatare".
#pragma once

#include <array>

#include "desktop/FiscalDeviceForm.h"

class QLabel;

namespace kv {

class TfrmFiscalStatus : public TFiscalDeviceForm {
public:
    TfrmFiscalStatus(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                     const TFiscalConnectionParams& params, TFiscalLogEvent onLog);

    // Makes the window, reads the status once and shows it modally.
    static void ShowStatus(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                           const TFiscalConnectionParams& params, TFiscalLogEvent onLog);

    void RefreshStatus();
    // Lime when set, silver otherwise.
    static void SetFlag(QLabel* dot, bool flag);

    static constexpr int kFlagCount = 20;

private:
    QLabel* shpConn = nullptr;
    QLabel* lblConn = nullptr;
    QLabel* lblModel = nullptr;
    QLabel* lblSerial = nullptr;
    QLabel* lblTaxNumber = nullptr;
    QLabel* lblFirmware = nullptr;
    std::array<QLabel*, kFlagCount> FDots{};
};

}  // namespace kv
