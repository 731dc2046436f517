/*
 * Shows who the connected fiscal printer is and how it stands, as four text labels, a connection
 * dot and a grid of flag dots. The table kFlags drives the grid: the constructor makes one dot per
 * row, and RefreshStatus later colours the dot with the same index from the status member which
 * that row points to. ShowStatus does a first refresh before it opens the window, and the button
 * repeats it. Each refresh opens a connection of its own through UseDevice, so nothing is held
 * between two readings.
 */
#include "desktop/FiscalStatusForm.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/DesktopShell.h"
#include "desktop/FormHelpers.h"

namespace kv {
namespace {

// The pointer to member lets one loop read every flag, so a flag needs no code of its own beyond
// its row.
struct TFlagRow {
    const char* Name;
    const char* Caption;
    bool TFiscalStatus::*Field;
};

// A row's index is also its dot's index in FDots and fixes its place in the grid, so reordering
// rows moves the dots on screen. Keep kFlagCount equal to the number of rows: one too many rows
// does not compile, but one too few does and leaves a row of null pointers that the loops would
// use.
const TFlagRow kFlags[TfrmFiscalStatus::kFlagCount] = {
    {"CoverOpen", "Capac deschis", &TFiscalStatus::CoverOpen},
    {"GeneralError", "Eroare generala", &TFiscalStatus::GeneralError},
    {"PrinterFailure", "Imprimanta nefunctionala (temperatura)", &TFiscalStatus::PrinterFailure},
    {"PaperOut", "Imprimanta nefunctionala (lipsa hartie)", &TFiscalStatus::PaperOut},
    {"NearPaperEnd", "Aproape de sfarsit hartie", &TFiscalStatus::NearPaperEnd},
    {"FiscalReceiptOpen", "Bon fiscal deschis", &TFiscalStatus::FiscalReceiptOpen},
    {"NonFiscalReceiptOpen", "Bon nefiscal deschis", &TFiscalStatus::NonFiscalReceiptOpen},
    {"Fiscalized", "Device fiscalizat", &TFiscalStatus::Fiscalized},
    {"FMFormatted", "Memorie fiscala formatata", &TFiscalStatus::FMFormatted},
    {"FMFull", "Memorie fiscala plina", &TFiscalStatus::FMFull},
    {"FMNearFull", "Memorie fiscala aproape plina", &TFiscalStatus::FMNearFull},
    {"EJFull", "Jurnal electronic plin", &TFiscalStatus::EJFull},
    {"EJNearlyFull", "Jurnal electronic aproape plin", &TFiscalStatus::EJNearlyFull},
    {"ClockNotSynced", "Ceas nesincronizat", &TFiscalStatus::ClockNotSynced},
    {"TaxNumberSet", "Cod fiscal setat", &TFiscalStatus::TaxNumberSet},
    {"SerialAndFMNumSet", "Serie + nr. memorie fiscala setate", &TFiscalStatus::SerialAndFMNumSet},
    {"NoClientDisplay", "Fara display client", &TFiscalStatus::NoClientDisplay},
    {"Over24Hours", "Peste 24h de la ultimul raport", &TFiscalStatus::Over24Hours},
    {"FMNotFoundOrDamaged", "Memorie fiscala negasita/defecta",
     &TFiscalStatus::FMNotFoundOrDamaged},
    {"RAMReset", "Memorie RAM resetata (doar Tremol)", &TFiscalStatus::RAMReset},
};

// The side of 16 is twice the 8 pixel corner radius that SetDot applies, which makes the square
// label look round. Changing one calls for changing the other.
QLabel* Dot(QWidget* parent, const QString& name) {
    auto* dot = new QLabel(parent);
    dot->setObjectName(name);
    dot->setFixedSize(16, 16);
    return dot;
}

}  // namespace

// Builds the widgets only and does not touch the device, so the window can be made when the
// printer is off.
TfrmFiscalStatus::TfrmFiscalStatus(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                                   const TFiscalConnectionParams& params, TFiscalLogEvent onLog)
    : TFiscalDeviceForm(owner, shell, vendor, params, std::move(onLog), "Vizualizare Stare AMEF",
                        "Stare device fiscal", 560, 560) {
    setObjectName("frmFiscalStatus");
    auto* info = new QGridLayout();
    // Takes the field by reference because it creates the label and stores it there, where
    // RefreshStatus later finds it.
    auto value = [&](QLabel*& l, const char* name, const char* caption, int row) {
        info->addWidget(new QLabel(caption, this), row, 0);
        l = new QLabel(this);
        l->setObjectName(name);
        info->addWidget(l, row, 1);
    };
    value(lblModel, "lblModel", "Model:", 0);
    value(lblSerial, "lblSerial", "Serie:", 1);
    value(lblTaxNumber, "lblTaxNumber", "Cod fiscal:", 2);
    value(lblFirmware, "lblFirmware", "Firmware:", 3);
    info->setColumnStretch(1, 1);
    Body()->addLayout(info);
    auto* conn = new QHBoxLayout();
    shpConn = Dot(this, "shpConn");
    // Gray stands for a connection not yet decided; lime and red follow from the attempt. Silver
    // is kept for flags that are not set.
    SetDot(shpConn, kGray);
    lblConn = new QLabel("Se conecteaza...", this);
    lblConn->setObjectName("lblConn");
    conn->addWidget(shpConn);
    conn->addWidget(lblConn, 1);
    Body()->addLayout(conn);

    auto* group = new QGroupBox(" Biti de status ", this);
    group->setObjectName("grpFlags");
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < kFlagCount; ++i) {
        // Ten flags go in each pair of columns, the dot in the even one and its caption to the
        // right. Flag 13 gets column (13 / 10) * 2 = 2 and row 3, with its caption in column 3.
        const int col = (i / 10) * 2, row = i % 10;
        FDots[static_cast<size_t>(i)] = Dot(group, QString("shp") + kFlags[i].Name);
        SetDot(FDots[static_cast<size_t>(i)], kSilver);
        grid->addWidget(FDots[static_cast<size_t>(i)], row, col);
        grid->addWidget(new QLabel(kFlags[i].Caption, group), row, col + 1);
    }
    // Only the caption columns take up spare width, so the dots stay next to their texts.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    Body()->addWidget(group, 1);
    auto* refresh = new QPushButton("Reimprospatare", this);
    refresh->setObjectName("btnRefresh");
    Body()->addWidget(refresh, 0, Qt::AlignLeft);
    OnClick(refresh, [this] { RefreshStatus(); });
}

void TfrmFiscalStatus::ShowStatus(QWidget* owner, TDesktopShell& shell, TFiscalVendor vendor,
                                  const TFiscalConnectionParams& params, TFiscalLogEvent onLog) {
    TfrmFiscalStatus form(owner, shell, vendor, params, std::move(onLog));
    // Guarded turns an exception from the first reading into an error box, so the window still
    // opens and the operator can try again with the button.
    form.Guarded([&] { form.RefreshStatus(); });
    shell.ShowModal(form);
}

void TfrmFiscalStatus::SetFlag(QLabel* dot, bool flag) {
    SetDot(dot, flag ? kLime : kSilver);
}

// Runs in three steps: back to the connecting look, one session on the device, then the messages.
// The boxes wait until UseDevice has returned, so the printer is not kept connected while the
// operator reads them.
void TfrmFiscalStatus::RefreshStatus() {
    lblConn->setText("Se conecteaza...");
    SetDot(shpConn, kGray);
    // Lets the new text and colour be painted before the connection attempt, which keeps this
    // thread busy.
    FShell.ProcessMessages();
    bool statusRead = true;
    const bool connected = UseDevice([&](IFiscalDevice& device) {
        SetDot(shpConn, kLime);
        lblConn->setText(Q("Conectat (" + device.VendorName() + ")"));
        // The identity is shown before the flags are read, so it is on screen even when the status
        // command fails.
        const TFiscalDiagInfo info = device.ReadDiagnosticInfo();
        lblModel->setText(Q(info.Name));
        lblSerial->setText(Q(info.SerialNumber));
        lblTaxNumber->setText(Q(info.TaxNumber));
        lblFirmware->setText(Q(info.FwRev));
        TFiscalStatus status;
        statusRead = device.ReadStatus(status);
        // After a failed read the status variable is not used: the dots keep the colours they had,
        // and the warning below tells the operator that the reading failed.
        if (statusRead)
            for (int i = 0; i < kFlagCount; ++i)
                SetFlag(FDots[static_cast<size_t>(i)], status.*(kFlags[i].Field));
    });
    // False means that the lambda never ran, so the labels still hold the previous reading and are
    // cleared here.
    if (!connected) {
        SetDot(shpConn, kRed);
        lblConn->setText("Neconectat");
        for (QLabel* l : {lblModel, lblSerial, lblTaxNumber, lblFirmware}) l->clear();
        FShell.Message(this, TMsgKind::Error, "Nu s-a putut conecta la device-ul fiscal.");
        return;
    }
    if (!statusRead)
        FShell.Message(this, TMsgKind::Warning,
                       "Conectare reusita, dar citirea statusului a esuat (device-ul nu a "
                       "raspuns valid la comanda de status).");
}

}  // namespace kv
