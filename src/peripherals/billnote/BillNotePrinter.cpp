#include "peripherals/billnote/BillNotePrinter.h"

#include <cstdint>

#include "kitchen/KitchenPrinter.h"
#include "platform/TcpLink.h"
#include "platform/Text.h"

namespace kv {

namespace {

const char* const kNoIp = "IP-ul imprimantei de note de plata nu e configurat pe acest calculator.";

}  // namespace

TBillNotePrintResult TBillNotePrinter::QueryStatus(const std::string& printerIP, int printerPort,
                                                   int timeoutMs) {
    TBillNotePrintResult result;
    if (Trim(printerIP).empty()) {
        result.ErrorMsg = kNoIp;
        return result;
    }
    auto fail = [&](const std::string& kind, const std::string& message) {
        result.ErrorMsg = "Imprimanta la " + printerIP + ":" + std::to_string(printerPort) +
                          " nu raspunde la interogarea de status (" + kind + "): " + message;
        return result;
    };
    if (printerPort < 0 || printerPort > 65535)
        return fail("ConnectError", "port in afara domeniului 0-65535");
    TTcpLink link;
    if (!link.Connect(printerIP, static_cast<uint16_t>(printerPort),
                      timeoutMs > 0 ? timeoutMs : 1)) {
        std::string kind, message;
        DescribeConnectFailure(link, kind, message);
        return fail(kind, message);
    }
    link.SetSendTimeout(timeoutMs);
    link.DiscardInput();
    std::uint8_t printer = 0, paper = 0;
    const bool answered = KitchenQueryStatusByte(link, 1, timeoutMs, printer) &&
                          KitchenQueryStatusByte(link, 4, timeoutMs, paper);
    link.Close();
    if (!answered)
        return fail("ReadTimeout", "imprimanta nu a trimis starea in timpul de asteptare");
    if (printer & 0x08) {
        result.ErrorMsg =
            "Imprimanta a raspuns, dar este OFFLINE (verifica alimentarea/cablul de retea).";
        return result;
    }
    if (paper & 0x20) {
        result.ErrorMsg = "Imprimanta a raspuns, dar semnaleaza hartie terminata.";
        return result;
    }
    result.Success = true;
    return result;
}

}  // namespace kv
