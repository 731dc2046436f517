// Jobs sent to a queue of the local print server (CUPS) by the queue's name.
// The name only ever travels inside IPP requests: it never reaches a shell or
// a command line. Each call opens its own connection to the server named by
// CUPS_SERVER (or the system's default) and closes it before returning, so
// calls may run on several threads at once.
#pragma once

#include <string>
#include <vector>

namespace kv {

// The step of a job that failed, in the order the steps run.
enum class TCupsJobStep {
    None,   // the job was taken by the server
    Open,   // the queue does not exist or the server cannot be reached
    Start,  // the server refused to create the job (e.g. the queue rejects jobs)
    Page,   // the server refused the document
    Empty,  // nothing to send (the job is cancelled)
    Write,  // sending the data or closing the document failed
};

struct TCupsJobOutcome {
    TCupsJobStep FailedAt = TCupsJobStep::None;
    // The print server's status code of the failed request (0 when none).
    int ErrorCode = 0;
    std::string ErrorText;
    bool Ok() const { return FailedAt == TCupsJobStep::None; }
};

inline constexpr const char* kCupsFormatRaw = "application/vnd.cups-raw";
inline constexpr const char* kCupsFormatPdf = "application/pdf";

// True when the server knows a queue of exactly this name.
bool CupsQueueExists(const std::string& AQueueName);

// One job of one document in AFormat: create the job titled ATitle, start the
// document, write AData, finish the document. A document that fails after the
// job was created is finished or the job cancelled, so no half job waits in
// the queue. The server connection's waits are "cups.connect" (5000 ms) and
// "cups.request" (30000 ms).
TCupsJobOutcome CupsSubmitJob(const std::string& AQueueName, const std::string& ATitle,
                              const char* AFormat, const std::string& AData);

}  // namespace kv
