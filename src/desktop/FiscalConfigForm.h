// The fiscal printer's configuration window: date and time, VAT rates,
// receipt header with the fiscal registration, receipt footer and payment
// names, each read from and written to the device.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "desktop/FiscalDeviceForm.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTimeEdit;

namespace kv {

class TfrmFiscalConfig : public TFiscalDeviceForm {
public:
    TfrmFiscalConfig(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                     const TFiscalConnectionParams& params, TFiscalLogEvent onLog);

    static void ShowConfig(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                           const TFiscalConnectionParams& params, TFiscalLogEvent onLog);

    // The name field of payment slot id 0 to 9.
    QLineEdit* PaymentEdit(int id) const;

    void btnReadDateTimeClick();
    void btnSetDateTimeClick();
    void btnReadVatClick();
    void btnSetVatClick();
    void btnReadHeaderClick();
    void btnSetHeaderClick();
    void btnReadFooterClick();
    void btnSetFooterClick();
    void btnReadPaymentsClick();
    void btnSetPaymentsClick();

private:
    QWidget* BuildDateTimeTab();
    QWidget* BuildVatTab();
    QWidget* BuildHeaderTab();
    QWidget* BuildFooterTab();
    QWidget* BuildPaymentTab();
    // Switching to a tab reads it (but the date and time tab).
    void TabChanged(int index);
    void ShowRegistrationRows(bool visible);

    QTabWidget* pgConfig = nullptr;
    QLabel* lblCurrentDateTime = nullptr;
    QDateEdit* dtpNewDate = nullptr;
    QTimeEdit* dtpNewTime = nullptr;
    QLabel* lblDateTimeResult = nullptr;
    std::array<QLineEdit*, 5> edtVat{};
    QLabel* lblVatResult = nullptr;
    QLabel* lblVatRemaining = nullptr;
    QPlainTextEdit* memHeader = nullptr;
    QLabel* lblFiscalized = nullptr;
    QLabel* lblCUI = nullptr;
    QLineEdit* edtCUI = nullptr;
    QLabel* lblFMNum = nullptr;
    QLineEdit* edtFMNum = nullptr;
    QLabel* lblVatPayer = nullptr;
    QComboBox* cmbVatPayer = nullptr;
    QPlainTextEdit* memFooter = nullptr;
    QLabel* lblFooterResult = nullptr;
    std::array<QLineEdit*, 10> edtPay{};
    QLabel* lblPayResult = nullptr;
};

// The lines of a memo as sent to the device: every line, empty ones
// included; none for an empty memo.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo);

}  // namespace kv
