// Prints one fiscal receipt on the configured device, step by step, and
// describes what it did: how the run ended and a result JSON document whose
// step records ("lines") show exactly how far the receipt got.
//
// Before the receipt is open a failure simply ends the run. Once it is open a
// failure never throws the receipt away: the run ends "blocked", with the
// reason, the steps still to do ("remainingLines") and "receiptStillOpen", so
// that the job can later be continued, cancelled or closed by force. Resume
// mode continues such a receipt from the first step the printer has not
// carried out.
//
// No step is ever carried out twice. A step the printer refused is simply not
// done. A step whose answer was lost is settled by the printer's own account
// of the receipt (IFiscalDevice::ReadReceiptState): carried out (the run goes
// on after it) or not (the run blocks and a continuation sends it); where the
// account cannot show it the run blocks, and the continuation voids the open
// receipt and prints it whole again. A run that ends with nothing of its receipt on the
// printer (it was refused before anything printed, or the printer shows it
// was never closed) ends "failed", so the receipt may be printed again; one
// the printer shows closed ends "completed". When the printer cannot tell
// whether the receipt was printed, the job stays blocked with
// "receiptStateUnknown" until an operator says.
//
// After a failed step the printer's status is read, and what the cashier must
// do about it (load paper, close the cover, print the Z report) comes in
// "printerMessage".
//
// Callers hold the device lock for the whole run; the engine takes none. It
// never raises: every failure becomes a result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fiscal/FiscalDevice.h"
#include "fiscal/FiscalDeviceStore.h"
#include "host/JsonReply.h"

namespace kv {

class TBNRExchangeRate;

// How a run ended: the receipt printed and closed ("success" true), left for
// a continuation ("blocked"), refused by validation ("invalid") or failed
// with nothing of it on the printer.
enum TFiscalRunOutcome : std::uint8_t { roCompleted, roBlocked, roInvalid, roFailed };

struct TFiscalRunResult {
    TFiscalRunOutcome Outcome = roFailed;
    // The result document as written (compact): the job's stored result and,
    // with the job's id, its reply.
    std::string Document;
};

// Fresh mode: validates (the buyer-code limit against AEurRate), opens a new
// receipt, runs every step on a driver object ADevices makes. The queue
// prints its jobs with it.
TFiscalRunResult RunFiscalReceipt(const TFiscalDeviceStore& ADevices,
                                  const TBNRExchangeRate& AEurRate, const std::string& ARequestJSON,
                                  const TFiscalDeviceConfig& ACfg, const TFiscalLogEvent& AOnLog);
// The same for a request the caller has read and found valid
// (ValidateFiscalReceipt): it is neither read nor checked again.
TFiscalRunResult ProcessValidFiscalReceipt(const TFiscalDeviceStore& ADevices,
                                           const TJson& ARequest, const TFiscalDeviceConfig& ACfg,
                                           const TFiscalLogEvent& AOnLog);
// Resume mode on a receipt a blocked run left open: ASkipSteps is the number
// of executed step records of that run, ASavedLines its "lines" (or null);
// AInterrupted when that run was cut off by the end of the service, so that
// only the printer can tell how far it got.
//
// Before anything is sent the printer's own account of the receipt is read,
// and the run goes on from the first step the printer has not carried out: a
// step whose answer was lost is never sent again blindly. Where the printer
// cannot show whether such a step was carried out, the open receipt is voided
// and printed whole again; a receipt the printer shows closed completes the
// job, and one that is provably not on the printer is printed whole from the
// stored request.
TFiscalRunResult ContinueFiscalReceiptRun(const TFiscalDeviceStore& ADevices,
                                          const std::string& ARequestJSON,
                                          const TFiscalDeviceConfig& ACfg, int ASkipSteps,
                                          const TFiscalLogEvent& AOnLog, const TJson* ASavedLines,
                                          bool AInterrupted = false);

// The device's account of its receipts: ReadReceiptState, or else, from
// ReadStatus, whether a receipt is open (nothing more). False when neither
// could be read.
bool ReadFiscalReceiptAccount(IFiscalDevice& ADev, TFiscalReceiptState& AState);

// What tells a job's receipt from the others: the number the device gave it
// when it opened (0: not told) and the number of the last receipt the device
// had closed before it (-1: not told).
struct TFiscalReceiptNumbers {
    int Slip = 0;
    int Previous = -1;
    // The device's last number once this receipt is closed; 0 when unknown.
    int WhenClosed() const { return Slip > 0 ? Slip : Previous >= 0 ? Previous + 1 : 0; }
};
// The numbers a run recorded on its open step ("slipNumber",
// "previousSlipNumber") in a job's step records ("lines").
TFiscalReceiptNumbers SavedReceiptNumbers(const TJson& ALines);

// What became of a job's receipt by the device's account: still open,
// closed, never closed (cancelled or lost), not to be told from the numbers
// the device keeps, or the account could not be read at all.
enum TFiscalReceiptFate : std::uint8_t { rfOpen, rfClosed, rfNotClosed, rfUnknown, rfUnreadable };
TFiscalReceiptFate FiscalReceiptFate(const TFiscalReceiptState& AState,
                                     const TFiscalReceiptNumbers& ANumbers);
TFiscalReceiptFate ReadFiscalReceiptFate(IFiscalDevice& ADev,
                                         const TFiscalReceiptNumbers& ANumbers);
// The explanation given when the device cannot tell whether a job's receipt
// was printed: the operator looks at the printer and says.
inline constexpr const char* kFiscalReceiptFateUnknownText =
    "Casa de marcat nu poate confirma daca bonul acestui job s-a tiparit - verificati ultimul bon "
    "tiparit: daca s-a tiparit, confirmati-l (POST /fiscal/queue action=printed, cu numarul "
    "bonului in slipNumber); daca NU s-a tiparit, declarati jobul esuat (action=fail). Nu il "
    "reincercati altfel.";

// While one lives, the engine running on its thread tells AOnProgress the
// job's progress after every step it records: the document to keep as the
// job's latest result while it prints ({"success":null,"status":
// "processing","lines":[...]}), so that the journal knows how far the receipt
// got (and its numbers) even when the process dies before the run ends.
// ABeforeOpen, when given, is asked right before a receipt is opened (the
// device's first act of the run): a false answer, with its error text, ends
// the run before anything is printed. Scopes do not nest.
class TFiscalReceiptProgressScope {
public:
    explicit TFiscalReceiptProgressScope(std::function<void(const std::string&)> AOnProgress,
                                         std::function<bool(std::string&)> ABeforeOpen = nullptr);
    ~TFiscalReceiptProgressScope();
    TFiscalReceiptProgressScope(const TFiscalReceiptProgressScope&) = delete;
    TFiscalReceiptProgressScope& operator=(const TFiscalReceiptProgressScope&) = delete;

private:
    std::function<void(const std::string&)> FOnProgress;
    std::function<bool(std::string&)> FBeforeOpen;
};

// "Nu s-a putut conecta la device-ul fiscal (<vendor>, Serial COM3)." and
// its Ethernet and both-ways forms.
std::string FiscalConnectFailedText(const TFiscalDeviceConfig& ACfg);

}  // namespace kv
