// Sold lines to the kitchen: each product leads, through its sale section(s),
// to a kitchen section code; the lines become one order of the order-display
// store, every section involved sees it on its displays ("order_new"), the
// order-status screens see it pending ("order_pending"), and sections that
// print get a ticket.
//
// TKitchenDispatcher owns the dispatch threads (one per sold receipt, run one
// at a time under the dispatch lock, so orders reach the kitchen in the order
// the threads take the lock) and one printing thread that prints the tickets
// of every order in the order the orders were announced. Every display of an
// order gets it before any printer is spoken to, and no order waits for the
// tickets of another: a silent printer delays only tickets. The service's stop waits for the
// threads in flight (at most 6 s); at the server's end, Shutdown() aborts the printer waits still
// running and joins every thread.
//
// Lock order: the dispatch lock, then the WebSocket registry lock; printing
// happens on the printing thread under no lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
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

// One kitchen section's part of an order: announced to its displays first,
// its ticket printed afterwards.
struct TKitchenSectionPart {
    std::string Code;
    TOssKdsSection Section;
    std::vector<TKitchenTicketLine> Ticket;
};

struct TWsHub;

class TKitchenDispatcher {
public:
    // Orders are announced on `hub`, which outlives the dispatcher.
    TKitchenDispatcher(TWsHub& hub, TLogFn log);
    ~TKitchenDispatcher();
    TKitchenDispatcher(const TKitchenDispatcher&) = delete;
    TKitchenDispatcher& operator=(const TKitchenDispatcher&) = delete;

    // Copies what it needs and returns at once; a thread sends the lines.
    void TryCreateKdsOrderForSoldLines(int orderNr, const TSalesReceiptInput& input);
    // Never raises for dispatch failures: they go to the log and to the
    // sales setting "kds_auto_order_last_error". True when the kitchen order
    // was stored or nothing was left to send: only then may the caller count
    // the lines as sent (a ticket that failed to print is the section's
    // logged print failure, the order itself reached the displays). Returns
    // once the order is stored and on the displays; its tickets are printed
    // by a thread of the dispatcher, so a silent printer never holds up the
    // caller.
    bool SendKdsOrder(const std::string& orderNumber,
                      const std::vector<TSalesReceiptLineInput>& lines,
                      const TKitchenTicketMeta& meta);
    // Creates and announces the order to every section's displays, then
    // prints its tickets; the print results as a JSON array. Store errors are
    // raised.
    nlohmann::ordered_json SendKdsSectionOrder(const std::string& orderNumber,
                                               const std::vector<TOssKdsNewLine>& lines,
                                               std::string& orderID,
                                               const TKitchenTicketMeta& meta);

    // Dispatches (queued or running) and ticket prints not yet finished.
    int InFlight() const { return FInFlight.load(); }
    // Aborts the printer waits still running, joins every thread; later
    // dispatches are refused (logged). Safe to call twice.
    void Shutdown();

private:
    void KdsDispatchThreadBody(const std::string& orderNumber,
                               const std::vector<TSalesReceiptLineInput>& lines,
                               const TKitchenTicketMeta& meta);
    // Stores the order and sends it to the displays of each known section.
    std::vector<TKitchenSectionPart> AnnounceOrder(const std::string& orderNumber,
                                                   const std::vector<TOssKdsNewLine>& lines,
                                                   std::string& orderID,
                                                   const TKitchenTicketMeta& meta);
    nlohmann::ordered_json PrintOrder(const std::string& orderID, const std::string& orderNumber,
                                      const std::vector<TKitchenSectionPart>& parts,
                                      const TKitchenTicketMeta& meta);
    // Queues `work` for the dispatch thread, counted in InFlight() until it
    // ran; nothing (logged) once the dispatcher is shut down. One thread takes
    // the orders in the order they came: a thread per sale cost the till's
    // reply more than the dispatch itself, and the dispatches ran one at a
    // time anyway.
    void StartWorker(const std::string& orderNumber, std::function<void()> work);
    // Queues an order's tickets for the printing thread (counted in
    // InFlight() until printed); false (logged) once shut down.
    bool QueuePrint(const std::string& orderNumber, std::function<void()> print);
    void PrintLoop();
    void Log(const std::string& line) const;
    void DispatchLoop();

    TWsHub& FHub;
    TLogFn FLog;
    std::mutex FKdsDispatchLock;
    std::atomic<int> FInFlight{0};
    TKitchenPrintAbort FAbort;
    std::mutex FWorkersLock;
    // Under FWorkersLock: the orders waiting for the dispatch thread.
    std::deque<std::function<void()>> FDispatchJobs;
    std::condition_variable FDispatchWake;
    std::thread FDispatcher;
    bool FShutDown = false;
    // Under FWorkersLock: the tickets waiting for the printing thread.
    std::deque<std::function<void()>> FPrintJobs;
    std::condition_variable FPrintWake;
    std::thread FPrinter;
};

}  // namespace kv
