// Bill notes on network ESC/POS receipt printers (raw TCP, 48 characters and
// 576 dots a line). No state: each call opens its own connection, writes or
// asks, and closes; calls may run on several threads at once.
#pragma once

#include <string>

#include "platform/Clock.h"

namespace kv {

struct TBillNotePrintResult {
    bool Success = false;
    std::string ErrorMsg;
};

// The test page's bytes, dated `printedAt` in local time.
std::string BillNoteTestPageBytes(const std::string& printerIP, int printerPort,
                                  TTimePoint printedAt);

class TBillNotePrinter {
public:
    // One test page. Never raises.
    static TBillNotePrintResult PrintTestPage(const std::string& printerIP, int printerPort,
                                              int timeoutMs);
    // Reads the printer status (DLE EOT 1) and the paper roll sensor
    // (DLE EOT 4): offline or out of paper is a failure with its sentence.
    // Never raises.
    static TBillNotePrintResult QueryStatus(const std::string& printerIP, int printerPort,
                                            int timeoutMs);
};

}  // namespace kv
