/*
 * Gives the fiscal device dialogs a common frame and a single route to the printer. A button
 * handler runs through Guarded, which shows exceptions as error boxes, and reaches the device
 * through UseDevice, which connects for one operation and disconnects afterwards. No connection is
 * kept between operations; the form stores only the vendor, the parameters and the log callback
 * needed to open the next one.
 */
#include "desktop/FiscalDeviceForm.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "desktop/DesktopShell.h"
#include "desktop/FormHelpers.h"
#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalTypes.h"

namespace kv {

TFiscalDeviceForm::TFiscalDeviceForm(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                                     const TFiscalConnectionParams& params, TFiscalLogEvent onLog,
                                     const char* caption, const char* title, int width, int height)
    : QDialog(owner), FShell(shell), FVendor(vendor), FParams(params), FOnLog(std::move(onLog)) {
    setWindowTitle(caption);
    setFixedSize(width, height);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 8);
    auto* panel = new QLabel(title, this);
    panel->setObjectName("pnlTitle");
    panel->setStyleSheet(
        "background-color: white; color: #202020; font-size: 15px; font-weight: bold; "
        "padding: 10px;");
    root->addWidget(panel);
    FBody = new QVBoxLayout();
    FBody->setContentsMargins(10, 4, 10, 4);
    root->addLayout(FBody, 1);
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(10, 0, 10, 0);
    bottom->addStretch(1);
    auto* close = new QPushButton("Inchide", this);
    close->setObjectName("btnClose");
    bottom->addWidget(close);
    root->addLayout(bottom);
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
}

bool TFiscalDeviceForm::UseDevice(const std::function<void(IFiscalDevice&)>& op) {
    TBusyCursor busy(FShell);
    IFiscalDevicePtr device = CreateFiscalDevice(FVendor, FOnLog);
    if (!device || !device->Connect(FParams)) return false;
    // Declared last, so it is destroyed first: the device disconnects, then is released, and then
    // the busy cursor goes off. The same happens when op throws.
    const TDisconnectOnExit disconnect(*device);
    op(*device);
    return true;
}

TDisconnectOnExit::~TDisconnectOnExit() {
    // Destructors are noexcept by default, so an exception leaving here would end the program.
    try {
        FDevice.Disconnect();
    } catch (...) {
        // Released all the same.
    }
}

std::string TFiscalDeviceForm::VendorText() const {
    return FiscalVendorToStr(FVendor);
}

void TFiscalDeviceForm::Guarded(const std::function<void()>& handler) {
    // Qt does not support exceptions that leave a slot, so they are stopped here.
    try {
        handler();
    } catch (const std::exception& e) {
        FShell.Message(this, TMsgKind::Error, e.what());
    }
}

void TFiscalDeviceForm::OnClick(QPushButton* button, std::function<void()> handler) {
    // The form is the connection's context, so the connection ends with it.
    connect(button, &QPushButton::clicked, this, [this, h = std::move(handler)] { Guarded(h); });
}

TTimePoint ToTimePoint(const QDateTime& value) {
    return TTimePoint(std::chrono::milliseconds(value.toMSecsSinceEpoch()));
}

QDateTime ToQDateTime(TTimePoint value) {
    // Parts below a millisecond are dropped; the result is in local time.
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(value.time_since_epoch()).count());
}

}  // namespace kv
