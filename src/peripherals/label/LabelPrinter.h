// Product labels sent to the label printer: raw over TCP to a networked
// printer. No state; each call builds, sends and reports, so calls may run on
// several threads at once, each with its own connection.
#pragma once

#include <string>

#include "peripherals/label/LabelJob.h"

namespace kv {

struct TLabelPrintResult {
    bool Success = false;
    std::string ErrorMsg;
};

class TLabelPrinter {
public:
    // Never raises for printer trouble: Success false with the reason. The
    // job counts as printed once all its bytes are written; nothing is read
    // back. `timeoutMs` bounds the connection attempt and the write.
    static TLabelPrintResult PrintProductLabels(
        const std::string& printerIP, int printerPort, TLabelPrinterProtocol protocol, double gapMm,
        const std::string& productName, const std::string& priceText, const std::string& barcode,
        const TLabelExtraInfo& extra, int quantity, int timeoutMs);
};

}  // namespace kv
