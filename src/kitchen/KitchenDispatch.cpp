/*
 * Turns sold receipt lines into one stored kitchen order, shows it on the section displays and
 * prints tickets for the sections with printing on. TryCreateKdsOrderForSoldLines queues a job
 * whose thread runs SendKdsOrder; that calls AnnounceOrder for the store and the displays, then
 * queues PrintOrder for a second thread. SendKdsSectionOrder takes the same two steps on its
 * caller's thread and returns the print results. FWorkersLock guards both job queues, both thread
 * handles and the shutdown flag, and it is released while a job runs. FAbort, raised first in
 * Shutdown, cuts short the printer connections of either path.
 */
#include "kitchen/KitchenDispatch.h"

#include <algorithm>
#include <exception>

#include "host/JsonReply.h"
#include "kitchen/WebSocketHub.h"
#include "kitchen/WebSocketMessages.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SalesStore.h"

namespace kv {

void AddKdsLineForSection(int sectionID, const std::string& productName, const std::string& notes,
                          double quantity, std::vector<TOssKdsNewLine>& lines) {
    // The negated test drops a NaN quantity as well, because any comparison with NaN is false. A
    // remainder that is only floating-point rounding, such as 0.00000001, sends nothing either.
    if (sectionID <= 0 || !(quantity > 0.0001)) return;
    const TSalesSection section = TSalesStore::TryGetSectionByID(sectionID);
    if (!section.Found || Trim(section.IdOssKdsCode).empty()) return;
    TOssKdsNewLine line;
    line.SectionCode = section.IdOssKdsCode;
    line.ProductName = productName;
    line.Quantity = quantity;
    line.Notes = notes;
    // Zero means no serving order: KitchenBuildTicket prints such lines without a serving heading.
    line.ServingOrder = 0;
    lines.push_back(std::move(line));
}

TKitchenDispatcher::TKitchenDispatcher(TWsHub& hub, TLogFn log) : FHub(hub), FLog(std::move(log)) {}

// The jobs and both thread loops use `this`, so every thread has to be joined before the members
// go away.
TKitchenDispatcher::~TKitchenDispatcher() {
    Shutdown();
}

void TKitchenDispatcher::Log(const std::string& line) const {
    if (FLog) FLog(line);
}

void TKitchenDispatcher::TryCreateKdsOrderForSoldLines(int orderNr,
                                                       const TSalesReceiptInput& input) {
    // The thread works on its own copies: the caller's receipt may go away.
    std::string orderNumber = std::to_string(orderNr);
    // Copied here and then moved into the job, so the line vector is duplicated once and the job
    // owns it until it has run.
    std::vector<TSalesReceiptLineInput> lines = input.Lines;
    TKitchenTicketMeta meta;
    meta.PosNr = input.PosNr;
    meta.StoreNr = input.StoreNr;
    meta.IdCasaMarcat = input.IdCasaMarcat;
    meta.Username = input.Username;
    meta.SaleModule = input.SaleModule;
    meta.MentionLines = input.MentionLines;

    StartWorker(orderNumber, [this, orderNumber, lines = std::move(lines), meta = std::move(meta)] {
        KdsDispatchThreadBody(orderNumber, lines, meta);
    });
}

// DispatchLoop has no catch of its own, and an exception leaving a thread function ends the
// process, so standard exceptions stop here. The result of SendKdsOrder is not used on this path:
// the log and the sales setting carry the outcome.
void TKitchenDispatcher::KdsDispatchThreadBody(const std::string& orderNumber,
                                               const std::vector<TSalesReceiptLineInput>& lines,
                                               const TKitchenTicketMeta& meta) {
    std::lock_guard lock(FKdsDispatchLock);
    try {
        SendKdsOrder(orderNumber, lines, meta);
    } catch (const std::exception& e) {
        Log("[KDS] EROARE pe firul de trimitere pentru comanda " + orderNumber + ": " + e.what());
    }
}

// The order of steps matters. Printer waits are aborted first, then the flag stops new jobs, then
// the dispatch thread is joined, and only then the printing thread. Orders still queued are stored
// and announced, but QueuePrint refuses their tickets because the flag is already set. A second
// call finds both thread handles empty and joins nothing.
void TKitchenDispatcher::Shutdown() {
    FAbort.AbortAll();
    std::thread dispatcher;
    {
        std::lock_guard lock(FWorkersLock);
        FShutDown = true;
        // The handle is moved out so that the join happens without FWorkersLock; the loop needs
        // that lock to take its remaining jobs and to see the flag, so joining under it would
        // deadlock.
        dispatcher.swap(FDispatcher);
    }
    FDispatchWake.notify_all();
    FPrintWake.notify_all();
    // Orders already accepted are still stored and announced.
    if (dispatcher.joinable()) dispatcher.join();
    // No dispatch is left to queue tickets: the printing thread ends once
    // the queue is empty.
    std::thread printer;
    {
        std::lock_guard lock(FWorkersLock);
        printer.swap(FPrinter);
    }
    if (printer.joinable()) printer.join();
}

// The flag test, the count and the push happen under one lock, so a job is either refused or
// certain to be run before Shutdown has joined the thread.
void TKitchenDispatcher::StartWorker(const std::string& orderNumber, std::function<void()> work) {
    {
        std::lock_guard lock(FWorkersLock);
        if (FShutDown) {
            Log("[KDS] Comanda " + orderNumber +
                " nu mai este trimisa catre OSS/KDS: serviciul se opreste.");
            return;
        }
        ++FInFlight;
        FDispatchJobs.push_back(std::move(work));
        // The thread is started by the first job and kept. Testing the handle under the lock keeps
        // two callers from each starting one; the new thread waits for the lock until this block
        // ends.
        if (!FDispatcher.joinable()) FDispatcher = std::thread([this] { DispatchLoop(); });
    }
    FDispatchWake.notify_one();
}

void TKitchenDispatcher::DispatchLoop() {
    std::unique_lock lock(FWorkersLock);
    for (;;) {
        FDispatchWake.wait(lock, [this] { return FShutDown || !FDispatchJobs.empty(); });
        // The wait ends with an empty queue only at shutdown. While jobs remain they are taken
        // even with the flag set, so the queue is drained before the thread ends.
        if (FDispatchJobs.empty()) return;
        std::function<void()> job = std::move(FDispatchJobs.front());
        FDispatchJobs.pop_front();
        // The job must run unlocked: it reaches QueuePrint, which takes this same non-recursive
        // mutex, and callers of StartWorker would otherwise wait for a whole dispatch.
        lock.unlock();
        job();
        // Lowered only after the job, which may have queued tickets and raised the count itself.
        // For one order the count goes 1, 2 when its tickets are queued, 1 when the first of the
        // two jobs ends, then 0, with no false zero in between.
        --FInFlight;
        lock.lock();
    }
}

bool TKitchenDispatcher::QueuePrint(const std::string& orderNumber, std::function<void()> print) {
    {
        std::lock_guard lock(FWorkersLock);
        if (FShutDown) {
            Log("[KDS] Bonurile comenzii " + orderNumber +
                " nu mai sunt tiparite: serviciul se opreste.");
            return false;
        }
        ++FInFlight;
        FPrintJobs.push_back(std::move(print));
        if (!FPrinter.joinable()) FPrinter = std::thread([this] { PrintLoop(); });
    }
    FPrintWake.notify_one();
    return true;
}

void TKitchenDispatcher::PrintLoop() {
    std::unique_lock lock(FWorkersLock);
    for (;;) {
        FPrintWake.wait(lock, [this] { return FShutDown || !FPrintJobs.empty(); });
        // Jobs still queued at the end run too: the printer waits are aborted
        // by then, so each only logs its failed print.
        if (FPrintJobs.empty()) return;
        std::function<void()> job = std::move(FPrintJobs.front());
        FPrintJobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            // PrintTicket failures are handled inside PrintOrder; this catches what else escapes
            // it, such as a store error while the print is logged, and keeps the thread alive for
            // the next order.
            Log(std::string("[KDS] EROARE la tiparirea bonurilor de marcaj: ") + e.what());
        }
        --FInFlight;
        lock.lock();
    }
}

bool TKitchenDispatcher::SendKdsOrder(const std::string& orderNumber,
                                      const std::vector<TSalesReceiptLineInput>& lines,
                                      const TKitchenTicketMeta& meta) {
    // Set once the store holds the order, even when a later step fails.
    std::string orderID;
    try {
        std::vector<TOssKdsNewLine> kitchen;
        for (const auto& line : lines) {
            const TSalesProduct product = TSalesStore::TryGetProductByID(line.ProductID);
            if (!product.Found) continue;
            // Only what has not yet been sent goes out: 3 sold with 1 already sent gives 2, while
            // 2 sold with 2 sent gives 0 and AddKdsLineForSection drops the line.
            const double remaining = line.Quantity - line.MarcajSentQty;
            AddKdsLineForSection(product.SectionID, line.ProductName, line.Note, remaining,
                                 kitchen);
            // A product with a second section is made in both, so the full remaining quantity goes
            // to each of them instead of being split.
            if (product.Section2ID > 0)
                AddKdsLineForSection(product.Section2ID, line.ProductName, line.Note, remaining,
                                     kitchen);
        }
        if (kitchen.empty()) {
            Log("[KDS] Comanda " + orderNumber +
                ": nicio linie de trimis catre OSS/KDS (niciun produs nu are sectie legata de un "
                "cod OSS/KDS, sau tot ce era de marcat fusese deja marcat).");
            return true;
        }
        std::vector<TKitchenSectionPart> parts = AnnounceOrder(orderNumber, kitchen, orderID, meta);
        TSalesStore::SetSetting("kds_auto_order_last_error", "");
        Log("[KDS] Comanda " + orderNumber +
            " trimisa catre OSS/KDS: " + std::to_string(kitchen.size()) + " linii.");
        // The order is stored and on the displays: its tickets hold up neither
        // the caller (a till waiting for its answer) nor the next order's
        // displays. One printing thread takes them in the order they came.
        QueuePrint(orderNumber, [this, orderID, orderNumber, parts = std::move(parts), meta] {
            PrintOrder(orderID, orderNumber, parts, meta);
        });
        return true;
    } catch (const std::exception& e) {
        try {
            TSalesStore::SetSetting("kds_auto_order_last_error", e.what());
        } catch (const std::exception&) {
            // The log line below still tells what happened.
        }
        Log("[KDS] EROARE la trimiterea comenzii " + orderNumber + " catre OSS/KDS: " + e.what());
        // AnnounceOrder fills orderID as soon as the store has the order. A failure before that
        // returns false and the lines may be sent again; a later one returns true, because sending
        // again would create a second order.
        return !orderID.empty();
    }
}

nlohmann::ordered_json TKitchenDispatcher::SendKdsSectionOrder(
    const std::string& orderNumber, const std::vector<TOssKdsNewLine>& lines, std::string& orderID,
    const TKitchenTicketMeta& meta) {
    orderID.clear();
    if (lines.empty()) return TJson::array();
    const std::vector<TKitchenSectionPart> parts = AnnounceOrder(orderNumber, lines, orderID, meta);
    return PrintOrder(orderID, orderNumber, parts, meta);
}

// Storing comes first because the messages carry the new order's ID, and a store error then leaves
// the displays untouched. Each section code that the store knows yields one part, which PrintOrder
// later uses without reading the section again.
std::vector<TKitchenSectionPart> TKitchenDispatcher::AnnounceOrder(
    const std::string& orderNumber, const std::vector<TOssKdsNewLine>& lines, std::string& orderID,
    const TKitchenTicketMeta& meta) {
    orderID = FHub.Orders.CreateOrder(orderNumber, lines);
    WsNotifyOrderPending(FHub, orderID, orderNumber, NowText());

    // Codes that differ only in letter case are one section, as the displays
    // and the order-display store see them; the first spelling stands for it.
    auto sameSection = [](const std::string& a, const std::string& b) {
        return SameIgnoringCase(a, b);
    };
    // Lines coded "BAR", "Bar" and "GRILL" give the list "BAR", "GRILL": two parts, the first
    // holding both bar lines.
    std::vector<std::string> codes;
    for (const auto& l : lines)
        if (std::none_of(codes.begin(), codes.end(),
                         [&](const std::string& c) { return sameSection(c, l.SectionCode); }))
            codes.push_back(l.SectionCode);

    // Every display gets the order before any printer is spoken to: a printer
    // that does not answer delays nobody's screen.
    std::vector<TKitchenSectionPart> parts;
    for (const auto& code : codes) {
        TKitchenSectionPart part;
        part.Section = FHub.Orders.TryGetSectionByCode(code);
        // An unknown code gets no message and no ticket, but its lines remain in the stored order.
        if (!part.Section.Found) continue;
        part.Code = code;
        TJson jsonLines = TJson::array();
        for (const auto& l : lines) {
            if (!sameSection(l.SectionCode, code)) continue;
            TJson j;
            j["productName"] = l.ProductName;
            j["quantity"] = l.Quantity;
            j["notes"] = l.Notes;
            j["servingOrder"] = l.ServingOrder;
            jsonLines.push_back(std::move(j));
            part.Ticket.push_back({l.ProductName, l.Quantity, l.Notes, l.ServingOrder});
        }
        TJson msg;
        msg["type"] = "order_new";
        msg["orderId"] = orderID;
        msg["orderNumber"] = orderNumber;
        msg["createdAt"] = NowText();
        TJson mentions = TJson::array();
        for (const auto& m : meta.MentionLines)
            if (!Trim(m).empty()) mentions.push_back(m);
        msg["mentions"] = std::move(mentions);
        msg["lines"] = std::move(jsonLines);
        FHub.Connections.BroadcastToSection(code, DumpJson(msg));
        parts.push_back(std::move(part));
    }
    return parts;
}

// Prints one section after another, so a slow printer holds back the sections behind it. The
// returned array has an entry only for sections where a print was tried: those with printing off
// or without an address are left out, though a missing address is logged as a failed print.
nlohmann::ordered_json TKitchenDispatcher::PrintOrder(const std::string& orderID,
                                                      const std::string& orderNumber,
                                                      const std::vector<TKitchenSectionPart>& parts,
                                                      const TKitchenTicketMeta& meta) {
    TJson result = TJson::array();
    const int printMs = TimeoutMs("kitchen.print", 5000);
    const int statusMs = TimeoutMs("kitchen.status", 2000);
    for (const auto& part : parts) {
        const TOssKdsSection& section = part.Section;
        const std::string& code = part.Code;
        if (!section.PrintEnabled) continue;
        const int lineCount = static_cast<int>(part.Ticket.size());
        if (Trim(section.PrinterIP).empty()) {
            FHub.Orders.LogOrderPrint(
                orderID, orderNumber, code, section.Name, "", section.PrinterPort, lineCount, false,
                "Sectia are tiparirea activata dar nu are adresa IP de imprimanta configurata.",
                "");
            continue;
        }
        // One section's printer trouble, whatever it is, is that section's
        // failed print: the sections after it are still served.
        TKitchenPrintResult printed;
        try {
            printed =
                TKitchenPrinter::PrintTicket(section.PrinterIP, section.PrinterPort, section.Name,
                                             orderNumber, part.Ticket, meta, printMs, &FAbort);
        } catch (const std::exception& e) {
            // PrintTicket reports connection and write failures in its result but throws for a
            // port outside 0-65535, such as 70000. The message keeps the same layout as its own
            // failures.
            printed.Success = false;
            printed.ErrorMsg = "Nu s-a putut tipari la " + section.PrinterIP + ":" +
                               std::to_string(section.PrinterPort) + " (" + "RangeError" +
                               "): " + e.what();
        }
        TJson entry;
        entry["sectionCode"] = code;
        entry["sectionName"] = section.Name;
        entry["success"] = printed.Success;
        entry["errorMessage"] = printed.ErrorMsg;
        result.push_back(std::move(entry));
        std::string state;
        if (!printed.Success) {
            // The printer is asked for its state on a new connection and only after a failure, so
            // a good print costs no extra wait. A bad port throws here again, hence the separate
            // catch: the failed print must still be logged.
            try {
                state = TKitchenPrinter::QueryPrinterStatus(section.PrinterIP, section.PrinterPort,
                                                            statusMs, &FAbort);
            } catch (const std::exception& e) {
                state = std::string("Starea imprimantei nu a putut fi citita: ") + e.what();
            }
        }
        FHub.Orders.LogOrderPrint(orderID, orderNumber, code, section.Name, section.PrinterIP,
                                  section.PrinterPort, lineCount, printed.Success, printed.ErrorMsg,
                                  state);
    }
    return result;
}

}  // namespace kv
