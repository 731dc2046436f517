// The HTTP routes under "/fiscal/": receipts and their jobs, the queue
// actions, reports, cash in and out, non-fiscal documents, the export of the
// fiscal data, the device status, cancelling or force-closing an open
// receipt, the EUR rate, and the settings routes: the printer's own settings
// (clock, VAT rates, header, payment names), the stored device configuration
// and the list of the machine's serial ports.
//
// Every device route takes the device lock "amef" for its work, so the
// routes, the receipt submissions and the queue worker take turns at the
// printer. The routes that change what the printer or the journal holds
// outside a sale (queue actions, cancel, force-close) or the settings
// (programming the printer, writing the device configuration) answer only
// callers on this computer or with an administrator's sale session.
#pragma once

#include <functional>
#include <string>

#include "fiscal/FiscalDevice.h"
#include "host/AdminGuard.h"
#include "host/RouteTable.h"
#include "stores/sessions/SaleSessions.h"

namespace kv {

class TSharedSettings;
class TFiscalReceiptQueue;

struct TFiscalRoutesContext {
    // The server's settings (nullptr: synchronous mode, 15 s wait).
    std::function<TSharedSettings*()> Settings;
    TFiscalLogEvent Log;
    // The card terminal's end of day after a Z report, taking the card-terminal
    // lock itself (called holding the fiscal device lock). Empty: none.
    std::function<bool(std::string& AError)> CardEndOfDay;
    // A sales setting ("reports_bankpos_eof_on_close"); empty: the default.
    std::function<std::string(const std::string& AKey, const std::string& ADefault)> SalesSetting;
    // Who besides the loopback caller may change the printer or the journal
    // (an administrator's sale session). Empty: the loopback caller only.
    TAdminSessionCheck AdminSession;
};

// AQueue prints the asynchronous receipts and takes the queue actions; its
// device store is the one the routes read, write and connect. The sale
// sessions are the ones the cash-register, 24-hour and session checks read.
// Both outlive the routes.
void RegisterFiscalRoutes(TRouteTable& ARoutes, TFiscalReceiptQueue& AQueue,
                          TFiscalRoutesContext AContext, TSaleSessions& ASessions);

// "yyyy-mm-dd" (any separators, anything after the tenth character ignored)
// at local midnight; false for a text that is no real calendar date.
bool ReadFiscalDate(const std::string& AText, TTimePoint& AOut);
// "yyyy-mm-dd hh:nn:ss" (any separators, anything after the nineteenth
// character ignored) at local time, without milliseconds; false for a text
// that is no real calendar date and time of day.
bool ReadFiscalDateTime(const std::string& AText, TTimePoint& AOut);

}  // namespace kv
