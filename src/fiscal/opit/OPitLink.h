// OPit fiscal registers: the line to the register. Every command is one POST
// of its envelope (OPitFrames.h) on a fresh HTTP connection, nothing is kept
// open between commands; each envelope carries a request id of its own. The
// waits come from the waits registry: fiscal.opit.connect until the
// connection stands, then fiscal.opit.answer for the answer
// (fiscal.opit.export for the export's file).
#pragma once

#include <cstdint>
#include <string>

#include "fiscal/opit/OPitFrames.h"

namespace kv {

class TOPitLink {
public:
    static constexpr std::int32_t kDefaultPort = 9292;

    // Where the register listens, read by the next command; a port below 1
    // is the register's default.
    void SetAddress(const std::string& AIP, std::int32_t APort);
    std::int32_t Port() const { return FPort; }

    // One command: on true AAnswer is the register's inner answer; on false
    // AError says why and ARefused whether the register provably did not
    // carry the command out: nothing reached it, or it answered with an error
    // status, a failure or an error code. An answer that broke off or cannot
    // be read leaves ARefused false.
    bool Send(const opit::TJson& ACommand, opit::TJson& AAnswer, std::string& AError,
              bool& ARefused);
    // The export of a report: on true ABody is the file as the register sent
    // it; on false AError and ARefused as for Send.
    bool Export(const opit::TJson& AReport, std::string& ABody, std::string& AError,
                bool& ARefused);

private:
    std::string BaseUrl() const;

    std::string FIP;
    std::int32_t FPort = kDefaultPort;
};

}  // namespace kv
