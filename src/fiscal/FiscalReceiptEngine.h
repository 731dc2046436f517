// Prints one fiscal receipt on the configured device, step by step, and
// describes what it did in a result JSON document whose step records
// ("lines") show exactly how far the receipt got.
//
// Before the receipt is open a failure simply ends the run. Once it is open a
// failure never throws the receipt away: the run ends "blocked", with the
// reason, the steps still to do ("remainingLines") and "receiptStillOpen", so
// that the job can later be continued, cancelled or closed by force. Resume
// mode continues such a receipt and skips the steps already done.
//
// Callers hold the device lock for the whole run; the engine takes none. It
// never raises: every failure becomes a result document (compact, so
// "\"success\":true" and "\"blocked\":true" classify it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fiscal/FiscalDevice.h"
#include "fiscal/FiscalDeviceStore.h"
#include "host/JsonReply.h"

namespace kv {

// Fresh mode: validates, opens a new receipt, runs every step.
std::string RunFiscalReceipt(const std::string& ARequestJSON, const TFiscalDeviceConfig& ACfg,
                             const TFiscalLogEvent& AOnLog);
// The queue's processing function (TFiscalCoreProcessFunc): the fresh run.
std::string ProcessFiscalReceipt(const std::string& ARequestJSON, const TFiscalDeviceConfig& ACfg,
                                 const TFiscalLogEvent& AOnLog);
// The same for a request the caller has read and found valid
// (ValidateFiscalReceipt): it is neither read nor checked again.
std::string ProcessValidFiscalReceipt(const TJson& ARequest, const TFiscalDeviceConfig& ACfg,
                                      const TFiscalLogEvent& AOnLog);
// Resume mode on a receipt a blocked run left open: ASkipSteps is the number
// of executed step records of that run, ASavedLines its "lines" (or null).
std::string ContinueFiscalReceiptRun(const std::string& ARequestJSON,
                                     const TFiscalDeviceConfig& ACfg, int ASkipSteps,
                                     const TFiscalLogEvent& AOnLog, const TJson* ASavedLines);
// What became of a receipt the device opened as ASlipNumber (0: number not
// known), by the device's own account (IFiscalDevice::ReadReceiptState, else
// its status): still open, closed, never closed (cancelled or lost), or the
// device cannot tell.
enum TFiscalReceiptFate : std::uint8_t { rfOpen, rfClosed, rfNotClosed, rfUnknown };
TFiscalReceiptFate ReadFiscalReceiptFate(IFiscalDevice& ADev, int ASlipNumber);
// The number the device gave a job's receipt, from the step records ("lines")
// of its saved result; 0 when none was recorded.
int SavedOpenSlipNumber(const TJson& ALines);
// The explanation given when the device cannot tell what became of a receipt.
inline constexpr const char* kFiscalReceiptFateUnknownText =
    "Device-ul nu poate confirma daca bonul deschis de acest job a fost inchis - verificati "
    "ultimul bon tiparit; daca NU s-a tiparit, declarati jobul esuat (POST /fiscal/queue "
    "action=fail); nu il reincercati altfel.";

// While one lives, the engine running on its thread tells AOnOpened the step
// record of each receipt it opens ({"step":"openReceipt",...,"slipNumber":N})
// at once, so that the job's journal holds the receipt's number even when the
// process dies before the run ends. ABeforeOpen, when given, is asked right
// before a fresh receipt is opened (the device's first act of the run): a
// false answer, with its error text, ends the run before anything is
// printed. Scopes do not nest.
class TFiscalReceiptOpenedScope {
public:
    explicit TFiscalReceiptOpenedScope(std::function<void(const TJson&)> AOnOpened,
                                       std::function<bool(std::string&)> ABeforeOpen = nullptr);
    ~TFiscalReceiptOpenedScope();
    TFiscalReceiptOpenedScope(const TFiscalReceiptOpenedScope&) = delete;
    TFiscalReceiptOpenedScope& operator=(const TFiscalReceiptOpenedScope&) = delete;

private:
    std::function<void(const TJson&)> FOnOpened;
    std::function<bool(std::string&)> FBeforeOpen;
};

// The per-step status check, set once at service start.
void SetReadStatusPerLine(bool AFlag);
bool ReadStatusPerLine();

// Every fiscal path makes its device objects here: CreateFiscalDevice, unless
// a test put its own maker in place.
using TFiscalDeviceMaker = std::function<IFiscalDevicePtr(TFiscalVendor, TFiscalLogEvent)>;
IFiscalDevicePtr MakeFiscalDevice(TFiscalVendor AVendor, const TFiscalLogEvent& AOnLog);
void SetFiscalDeviceMakerForTests(TFiscalDeviceMaker AMaker);

// "Nu s-a putut conecta la device-ul fiscal (<vendor>, Serial COM3)." and
// its Ethernet and both-ways forms.
std::string FiscalConnectFailedText(const TFiscalDeviceConfig& ACfg);

}  // namespace kv
