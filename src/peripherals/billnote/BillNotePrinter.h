// Bill notes on network ESC/POS receipt printers (raw TCP, 48 characters and
// 576 dots a line). No state: each call opens its own connection, writes or
// asks, and closes; calls may run on several threads at once.
#pragma once

#include <string>

namespace kv {

struct TBillNotePrintResult {
    bool Success = false;
    std::string ErrorMsg;
};

class TBillNotePrinter {
public:
    // Reads the printer status (DLE EOT 1) and the paper roll sensor
    // (DLE EOT 4): offline or out of paper is a failure with its sentence.
    // Never raises.
    static TBillNotePrintResult QueryStatus(const std::string& printerIP, int printerPort,
                                            int timeoutMs);
};

}  // namespace kv
