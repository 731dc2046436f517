/*
 * Sends one document to a named print queue over a connection opened for that call. A submission
 * connects, checks the queue with an attribute request, creates a job, starts its document, writes
 * the data and finishes it; the first step that fails decides the outcome. Smart pointers close
 * the connection and free the reply on each return path. Error details come from CUPS's record of
 * its last request, so they are read before any cleanup request.
 */
#include "platform/CupsQueue.h"

#include <cups/cups.h>

#include <memory>

#include "platform/Timeouts.h"

namespace kv {

namespace {

struct THttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using THttpPtr = std::unique_ptr<http_t, THttpClose>;

struct TIppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using TIppPtr = std::unique_ptr<ipp_t, TIppDelete>;

// A queue name the server could hold: no separators of a URI path, no
// blanks or control characters. Anything else names no queue (and could
// point a request elsewhere on the server).
bool IsPlainQueueName(const std::string& name) {
    if (name.empty() || name.size() > 127) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f || c == '/' || c == '#' || c == '?' || c == '\\') return false;
    return true;
}

THttpPtr ConnectToServer() {
    const int connectMs = TimeoutMs("cups.connect", 5000);
    THttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                               connectMs, nullptr));
    // CUPS takes this timeout in seconds, so 30000 ms becomes 30.0; dividing by a floating-point
    // number keeps parts of a second.
    if (http)
        httpSetTimeout(http.get(), TimeoutMs("cups.request", 30000) / 1000.0, nullptr, nullptr);
    return http;
}

bool QueueExists(http_t* http, const std::string& name) {
    if (!IsPlainQueueName(name)) return false;
    char uri[HTTP_MAX_URI];
    const std::string resource = "/printers/" + name;
    if (httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost",
                        ippPort(), resource.c_str()) != HTTP_URI_STATUS_OK)
        return false;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    // Only the name is requested, since the status of the reply is what answers the question.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    // cupsDoRequest takes the request and frees it.
    TIppPtr response(cupsDoRequest(http, request, "/"));
    // A reply can arrive and still report an error such as an unknown printer. Status values below
    // the redirection range are successes, including those with warnings.
    return response && cupsLastError() < IPP_STATUS_REDIRECTION_OTHER_SITE;
}

// Call this directly after the failed request: a later CUPS call can replace the status and text
// it copies.
void Fail(TCupsJobOutcome& out, TCupsJobStep step) {
    out.FailedAt = step;
    out.ErrorCode = static_cast<int>(cupsLastError());
    const char* text = cupsLastErrorString();
    out.ErrorText = text ? text : "";
}

}  // namespace

bool CupsQueueExists(const std::string& AQueueName) {
    THttpPtr http = ConnectToServer();
    return http && QueueExists(http.get(), AQueueName);
}

TCupsJobOutcome CupsSubmitJob(const std::string& AQueueName, const std::string& ATitle,
                              const char* AFormat, const std::string& AData) {
    TCupsJobOutcome out;
    THttpPtr http = ConnectToServer();
    if (!http) {
        Fail(out, TCupsJobStep::Open);
        return out;
    }
    if (!QueueExists(http.get(), AQueueName)) {
        Fail(out, TCupsJobStep::Open);
        return out;
    }
    const int jobId = cupsCreateJob(http.get(), AQueueName.c_str(), ATitle.c_str(), 0, nullptr);
    // Job numbers start at 1; cupsCreateJob returns 0 on failure, so there is nothing to cancel
    // here.
    if (jobId <= 0) {
        Fail(out, TCupsJobStep::Start);
        return out;
    }
    // The final 1 marks this as the job's last document. HTTP "continue" means the server is ready
    // for the data.
    if (cupsStartDocument(http.get(), AQueueName.c_str(), jobId, ATitle.c_str(), AFormat, 1) !=
        HTTP_STATUS_CONTINUE) {
        Fail(out, TCupsJobStep::Page);
        cupsCancelJob2(http.get(), AQueueName.c_str(), jobId, 0);
        return out;
    }
    if (AData.empty()) {
        // No request has failed, so Fail is not used and ErrorCode stays 0. The started document
        // is finished before the job is cancelled, which leaves the connection ready for the
        // cancel request.
        out.FailedAt = TCupsJobStep::Empty;
        cupsFinishDocument(http.get(), AQueueName.c_str());
        cupsCancelJob2(http.get(), AQueueName.c_str(), jobId, 0);
        return out;
    }
    const bool written =
        cupsWriteRequestData(http.get(), AData.data(), AData.size()) == HTTP_STATUS_CONTINUE;
    if (!written) Fail(out, TCupsJobStep::Write);
    // The document is closed on every path; a write that failed keeps its own
    // error code.
    const ipp_status_t finished = cupsFinishDocument(http.get(), AQueueName.c_str());
    // Data that was written can still be refused when the document closes. Testing written first
    // keeps the error of a failed write from being replaced.
    if (written && finished >= IPP_STATUS_REDIRECTION_OTHER_SITE) Fail(out, TCupsJobStep::Write);
    return out;
}

}  // namespace kv
