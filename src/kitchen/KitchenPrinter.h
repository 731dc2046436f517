// Kitchen tickets on network receipt printers that speak ESC/POS on a raw TCP
// port: the "BON DE MARCAJ" with the lines of one order for one section, and
// the printer's state read with the real-time status query (DLE EOT). No
// state and no connection is kept between calls; both calls are re-entrant.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "platform/Regional.h"

namespace kv {

class TTcpLink;

struct TKitchenTicketLine {
    std::string ProductName;
    double Quantity = 0;
    std::string Notes;
    int ServingOrder = 0;  // 0 when the order has no serving groups
};

struct TKitchenTicketMeta {
    std::string PosNr;
    std::string StoreNr;
    std::string IdCasaMarcat;
    std::string Username;
    std::string SaleModule;
    std::vector<std::string> MentionLines;  // remarks for the whole order, printed large on top
};

struct TKitchenPrintResult {
    bool Success = false;
    std::string ErrorMsg;
};

// Lets an owner end the printer waits of its threads at once (a stopping
// service must not sit out a dead printer's time-outs). Each call of
// TKitchenPrinter attaches its link while it runs.
class TKitchenPrintAbort {
public:
    void Attach(TTcpLink* link);
    void Detach(TTcpLink* link);
    // Aborts every attached link and every one attached from now on.
    void AbortAll();
    bool Aborted() const;

private:
    mutable std::mutex FLock;
    std::set<TTcpLink*> FLinks;
    bool FAborted = false;
};

// Romanian diacritics (both comma and cedilla forms) folded to plain letters.
std::string KitchenFoldDiacritics(const std::string& text);
// The text when it has something besides blanks, else "-".
std::string KitchenDashIfBlank(const std::string& text);
// The ticket's bytes. Quantities use the decimal separator given; the time
// printed is `printedAt` in local time.
std::string KitchenBuildTicket(const std::string& sectionName,
                               const std::string& tableOrOrderNumber,
                               const std::vector<TKitchenTicketLine>& lines,
                               const TKitchenTicketMeta& meta,
                               char decimalSeparator = DecimalSeparator(),
                               TTimePoint printedAt = TClock::Now());
// Quantity as printed before "x ": a whole number without decimals, else at
// most two decimals.
std::string KitchenFormatQuantity(double quantity, char decimalSeparator);

class TKitchenPrinter {
public:
    // Never raises for network trouble: Success false with the reason. A port
    // outside 0..65535 raises std::out_of_range before anything is opened.
    static TKitchenPrintResult PrintTicket(const std::string& printerIP, int printerPort,
                                           const std::string& sectionName,
                                           const std::string& tableOrOrderNumber,
                                           const std::vector<TKitchenTicketLine>& lines,
                                           const TKitchenTicketMeta& meta, int timeoutMs,
                                           TKitchenPrintAbort* abort = nullptr);
    // A Romanian sentence about the printer's state; raises only for a port
    // out of range.
    static std::string QueryPrinterStatus(const std::string& printerIP, int printerPort,
                                          int timeoutMs, TKitchenPrintAbort* abort = nullptr);
};

// Sends DLE EOT n on an open link and reads the one status byte; false when
// the write or the read failed or timed out.
bool KitchenQueryStatusByte(TTcpLink& link, int n, int timeoutMs, std::uint8_t& status);

// The exception type name and message of a failed connect, for the printers'
// failure sentences ("... (ConnectError): Connection refused").
void DescribeConnectFailure(const TTcpLink& link, std::string& type, std::string& message);
// The message of a failed write.
std::string DescribeSendFailure(const TIoResult& sent);

}  // namespace kv
