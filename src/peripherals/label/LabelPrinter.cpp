#include "peripherals/label/LabelPrinter.h"

#include "kitchen/KitchenPrinter.h"
#include "peripherals/label/LabelDrawing.h"
#include "platform/TcpLink.h"
#include "platform/Text.h"

namespace kv {

TLabelPrintResult TLabelPrinter::PrintProductLabels(
    const std::string& printerIP, int printerPort, TLabelPrinterProtocol protocol, double gapMm,
    const std::string& productName, const std::string& priceText, const std::string& barcode,
    const TLabelExtraInfo& extra, int quantity, int timeoutMs) {
    TLabelPrintResult result;
    const std::string ip = Trim(printerIP);
    if (ip.empty()) {
        result.ErrorMsg =
            "IP-ul imprimantei de etichete nu este configurat (Baza de date -> Etichete).";
        return result;
    }
    auto fail = [&](const std::string& type, const std::string& message) {
        result.ErrorMsg = "Nu s-a putut tipari eticheta la " + ip + ":" +
                          std::to_string(printerPort) + " (" + type + "): " + message;
        return result;
    };
    if (printerPort < 0 || printerPort > 65535)
        return fail("ConnectError", "port in afara domeniului 0-65535");
    std::string job;
    try {
        job = BuildLabelBytes(protocol, productName, priceText, barcode, extra,
                              quantity < 1 ? 1 : quantity, gapMm);
    } catch (const std::exception& e) {
        return fail("BuildError", e.what());
    }
    TTcpLink link;
    if (!link.Connect(ip, static_cast<uint16_t>(printerPort), timeoutMs > 0 ? timeoutMs : 1)) {
        std::string type, message;
        DescribeConnectFailure(link, type, message);
        return fail(type, message);
    }
    link.SetSendTimeout(timeoutMs);
    const TIoResult sent = link.SendAll(job.data(), job.size());
    link.Close();
    if (!sent.Ok()) return fail("WriteError", DescribeSendFailure(sent));
    result.Success = true;
    return result;
}

}  // namespace kv
