// What the three fiscal device windows (status, reports, configuration)
// share: the connection they were opened with, the white title panel and the
// "Inchide" button, and the one way every action reaches the printer: a
// driver made for that action, connected, used once, disconnected and
// released, under the busy cursor, whatever happens.
#pragma once

#include <QDialog>
#include <chrono>
#include <functional>
#include <string>

#include "fiscal/FiscalDevice.h"

class QDateTime;
class QPushButton;
class QVBoxLayout;

namespace kv {

class TDesktopShell;

// Disconnects a connected device on every way out of a scope, also when an
// operation throws.
class TDisconnectOnExit {
public:
    explicit TDisconnectOnExit(IFiscalDevice& device) : FDevice(device) {}
    ~TDisconnectOnExit();
    TDisconnectOnExit(const TDisconnectOnExit&) = delete;
    TDisconnectOnExit& operator=(const TDisconnectOnExit&) = delete;

private:
    IFiscalDevice& FDevice;
};

class TFiscalDeviceForm : public QDialog {
public:
    TFiscalDeviceForm(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                      const TFiscalConnectionParams& params, TFiscalLogEvent onLog,
                      const char* caption, const char* title, int width, int height);

    TFiscalVendor Vendor() const { return FVendor; }
    const TFiscalConnectionParams& Params() const { return FParams; }

protected:
    // Runs op on a connected device; false (nothing run) when there is no
    // driver for the vendor or it does not connect. The cursor is restored
    // and the device released also when op throws.
    bool UseDevice(const std::function<void(IFiscalDevice&)>& op);
    // The vendor's name for messages.
    std::string VendorText() const;
    // Connects a button to a handler; an exception ends in an error box and
    // the window stays usable.
    void OnClick(QPushButton* button, std::function<void()> handler);
    void Guarded(const std::function<void()>& handler);
    // The area between the title panel and the closing button.
    QVBoxLayout* Body() const { return FBody; }

    TDesktopShell& FShell;
    TFiscalVendor FVendor;
    TFiscalConnectionParams FParams;
    TFiscalLogEvent FOnLog;

private:
    QVBoxLayout* FBody = nullptr;
};

TTimePoint ToTimePoint(const QDateTime& value);
QDateTime ToQDateTime(TTimePoint value);

}  // namespace kv
