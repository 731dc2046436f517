// The receipt spool: a sale the database keeps refusing is written to a file
// and the console is told that the sale is safe; the file is replayed into the
// database later (at service start and after saved receipts, at most once per
// interval). A replayed file moves into "procesate"; a file that cannot be
// replayed yet stays for the next attempt. Nothing removes files from either
// folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kv {

using TSpoolLog = std::function<void(const std::string&)>;

// <home>/Spool/bonuri/ with its trailing slash, created when missing; throws
// when it cannot be created.
std::string ReceiptSpoolFolder();

// Writes one spool file: the body's members in their order without its own
// "username", then "username" with AUsername last. A body without a usable
// "clientKey" gets one just before it: "spool-", the SHA-256 of the sale's
// content and "-" + the file's name without ".json". By that key a replay
// whose move failed finds its receipt, and a replay of another copy of the
// same sale (re-sent while the database still refused it) finds the receipt
// of the first copy spooled within ten minutes of it; neither is stored
// twice. UTF-8 with byte-order mark, one line ended by CR LF,
// every character outside 32..127 escaped. Written under a temporary name,
// flushed to disk and then linked to its final name, so a replay never sees
// half a file; a name already taken (same millisecond, same order number)
// gets "_2", "_3", ... The path of the file, or "" when nothing could be
// written (logged).
std::string SpoolReceiptCommand(const std::string& ABody, const std::string& AUsername,
                                int32_t AOrderNr, const std::string& AReason,
                                const TSpoolLog& ALog);

// The spool's replays: one object for the service (the composition root's),
// so that the replay at start and those after saved receipts keep one
// interval between them.
class TReceiptSpool {
public:
    // The 32-bit millisecond clock the interval is measured on.
    using TTickFn = std::function<uint32_t()>;
    // ATick: default the steady clock.
    explicit TReceiptSpool(TTickFn ATick = {});
    TReceiptSpool(const TReceiptSpool&) = delete;
    TReceiptSpool& operator=(const TReceiptSpool&) = delete;

    // Replays the spool unless a replay started less than the interval
    // ("sales.spool.replay", 30000 ms) ago. Never throws: each file's failure
    // is logged and the file stays.
    void Replay(const TSpoolLog& ALog);

private:
    TTickFn FTick;
    std::atomic<uint32_t> FLastReplayTick{0};
};

// The throttle's one atomic step: true (and AStamp set to ANowTick, or 1 for a
// tick of 0, since 0 means "never ran") when no replay ran yet or at least
// AIntervalMs passed since AStamp. Ticks are 32-bit milliseconds; their
// difference is taken modulo 2^32, so the counter's wrap-around still gives
// the true interval.
bool ClaimSpoolReplay(std::atomic<uint32_t>& AStamp, uint32_t ANowTick, uint32_t AIntervalMs);

}  // namespace kv
