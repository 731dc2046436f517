// Sold lines to the kitchen: each product leads, through its sale section(s),
// to a kitchen section code; the lines become one order of the order-display
// store, every section involved sees it on its displays ("order_new"), the
// order-status screens see it pending ("order_pending"), and sections that
// print get a ticket.
//
// TKitchenDispatcher owns the dispatch threads (one per sold receipt, run one
// at a time under the dispatch lock, so orders reach the kitchen in the order
// the threads take the lock). The service's stop waits for the threads in
// flight (at most 6 s); at the server's end, Shutdown() aborts the printer
// waits still running and joins every thread.
//
// Lock order: the dispatch lock, then the WebSocket registry lock; printing
// happens under the dispatch lock only.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "kitchen/KitchenPrinter.h"
#include "stores/osskds/OssKdsRecords.h"
#include "stores/sales/receipts/SalesReceiptRecords.h"

namespace kv {

using TLogFn = std::function<void(const std::string&)>;

// Appends one kitchen line when the sale section leads to a kitchen code and
// the quantity is above 0.0001.
void AddKdsLineForSection(int sectionID, const std::string& productName, const std::string& notes,
                          double quantity, std::vector<TOssKdsNewLine>& lines);

class TKitchenDispatcher {
public:
    explicit TKitchenDispatcher(TLogFn log);
    ~TKitchenDispatcher();
    TKitchenDispatcher(const TKitchenDispatcher&) = delete;
    TKitchenDispatcher& operator=(const TKitchenDispatcher&) = delete;

    // Copies what it needs and returns at once; a thread sends the lines.
    void TryCreateKdsOrderForSoldLines(int orderNr, const TSalesReceiptInput& input);
    // Never raises for dispatch failures: they go to the log and to the
    // sales setting "kds_auto_order_last_error". True when the kitchen order
    // was stored or nothing was left to send: only then may the caller count
    // the lines as sent (a ticket that failed to print is the section's
    // logged print failure, the order itself reached the displays).
    bool SendKdsOrder(const std::string& orderNumber,
                      const std::vector<TSalesReceiptLineInput>& lines,
                      const TKitchenTicketMeta& meta);
    // Creates, announces and prints the order; the print results as a JSON
    // array. Store errors are raised.
    nlohmann::ordered_json SendKdsSectionOrder(const std::string& orderNumber,
                                               const std::vector<TOssKdsNewLine>& lines,
                                               std::string& orderID,
                                               const TKitchenTicketMeta& meta);

    // Dispatch threads not yet finished.
    int InFlight() const { return FInFlight.load(); }
    // Aborts the printer waits still running, joins every thread; later
    // dispatches are refused (logged). Safe to call twice.
    void Shutdown();

private:
    struct TWorker {
        std::thread Thread;
        std::atomic<bool> Done{false};
    };
    void KdsDispatchThreadBody(const std::string& orderNumber,
                               const std::vector<TSalesReceiptLineInput>& lines,
                               const TKitchenTicketMeta& meta);
    void Log(const std::string& line) const;
    void ReapFinished();

    TLogFn FLog;
    std::mutex FKdsDispatchLock;
    std::atomic<int> FInFlight{0};
    TKitchenPrintAbort FAbort;
    std::mutex FWorkersLock;
    std::list<std::unique_ptr<TWorker>> FWorkers;
    bool FShutDown = false;
};

}  // namespace kv
