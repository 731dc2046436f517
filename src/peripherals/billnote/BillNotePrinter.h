// Bill notes on network ESC/POS receipt printers (raw TCP, 48 characters and
// 576 dots a line). No state: each call opens its own connection, writes or
// asks, and closes; calls may run on several threads at once.
#pragma once

#include <string>
#include <vector>

#include "peripherals/billnote/BillNoteBytes.h"
#include "platform/Clock.h"

namespace kv {

struct TBillNotePrintResult {
    bool Success = false;
    std::string ErrorMsg;
};

// The test page's bytes, dated `printedAt` in local time.
std::string BillNoteTestPageBytes(const std::string& printerIP, int printerPort,
                                  TTimePoint printedAt);

// Romanian diacritics (comma-below and cedilla forms) as plain letters.
std::string BillNoteFoldDiacritics(const std::string& text);
// The text, or "-" when it is empty after trimming.
std::string BillNoteTextOrDash(const std::string& text);

// A titled report: the logo when the file gives one, the title large, then the
// lines (a line starting with the control character 01 is bold), folded.
std::string BillNotePlainReportBytes(const std::string& title,
                                     const std::vector<std::string>& lines,
                                     const std::string& logoPath);

class TBillNotePrinter {
public:
    // The note built once and written `copies` times (at least once) on one
    // connection. Never raises.
    static TBillNotePrintResult PrintNote(const std::string& printerIP, int printerPort,
                                          const TBillNoteContent& content,
                                          const std::vector<TBillNoteItem>& items, double tip,
                                          const TBillNoteMeta& meta,
                                          const std::vector<TBillNoteVatBreakdownLine>& vat,
                                          const TBillNoteBonDiscount& discount, int copies,
                                          int timeoutMs);
    // The report written `copies` times (at least once) on one connection.
    // Never raises.
    static TBillNotePrintResult PrintPlainReport(const std::string& printerIP, int printerPort,
                                                 const std::string& title,
                                                 const std::vector<std::string>& lines, int copies,
                                                 int timeoutMs, const std::string& logoPath);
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
