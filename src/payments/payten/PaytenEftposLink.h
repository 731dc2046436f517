// The serial line to an ECR-EFTPOS terminal, held open from connect to
// disconnect. A request is written up to four times until the terminal
// acknowledges it (the input emptied first, so a reply of an exchange that
// gave up is never read as the next one's); a frame is read within a budget,
// a damaged one answered with NAK and its repeat waited for; each frame taken
// is acknowledged by the caller.
#pragma once

#include <cstdint>
#include <string>

#include "payments/HookedTerminalLink.h"

namespace kv {

// A frame came; the budget ran out; the line is gone; or a failure whose text
// is set. Only the last sets a text.
enum class TPeeReceive { Ok, Timeout, Lost, Failed };

class TPaytenEftposLink : public THookedTerminalLink {
public:
    TPaytenEftposLink(TTextSink ALog, TTextSink ASetError, TTextSink AOnLost);

    // The longest a request waits for its acknowledgements, every try
    // included.
    static std::int64_t RequestWaitMs();

    bool Open(const std::string& APortName, std::uint32_t ABaud, bool A7E1);
    // Purges both queues, then closes.
    void Close() { FLine.Close(true); }
    bool IsOpen() const { return FLine.IsOpen(); }

    // ATaken (when given) is set once a try went out whole and was not
    // refused by a NAK: the terminal may then hold the request.
    bool SendRequest(const std::string& AText, bool ADoubleStx, bool* ATaken = nullptr);
    // One frame within ABudgetMs from the call. A damaged frame is answered
    // with NAK; up to ARepeats of them are waited past for the repeat, the
    // next one fails with the LRC text.
    TPeeReceive ReceiveFrame(std::int64_t ABudgetMs, std::string& AText, int ARepeats = 0);
    void Ack();
    // Takes and acknowledges frames until none comes within ABudgetMs.
    void Drain(std::int64_t ABudgetMs);
};

}  // namespace kv
