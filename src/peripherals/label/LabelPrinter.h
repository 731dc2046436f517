// Product labels sent to the label printer: raw over TCP to a networked
// printer, as a raw job through a queue of the local print server (a USB
// printer installed on this computer), or drawn as pages to such a queue for
// a printer without a label language. No state; each call builds, sends and reports, so calls may
// run on several threads at once, each with its own connection.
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

    // The same job as PrintProductLabels, handed raw to the print-server queue
    // of that name. Succeeds once the server has taken the whole job.
    static TLabelPrintResult PrintProductLabelsUSB(const std::string& queueName,
                                                   TLabelPrinterProtocol protocol, double gapMm,
                                                   const std::string& productName,
                                                   const std::string& priceText,
                                                   const std::string& barcode,
                                                   const TLabelExtraInfo& extra, int quantity);

    // The labels drawn as PDF pages of the given size, one a label, sent to
    // the queue of that name.
    static TLabelPrintResult PrintProductLabelsGDI(const std::string& queueName,
                                                   double labelWidthMm, double labelHeightMm,
                                                   const std::string& productName,
                                                   const std::string& priceText,
                                                   const std::string& barcode, int quantity);
};

}  // namespace kv
