/*
 * Prints product labels by three routes: a TCP connection to the printer, a raw job on a CUPS
 * queue, or a PDF on a CUPS queue for printers without a label language. Each method checks its
 * destination, builds the whole job in memory and only then sends it, so a label that cannot be
 * built prints nothing. Failures, including standard exceptions from the building, come back as
 * Romanian text in ErrorMsg, with Success set only at the end.
 */
#include "peripherals/label/LabelPrinter.h"

#include "kitchen/KitchenPrinter.h"
#include "peripherals/label/LabelDrawing.h"
#include "platform/CupsQueue.h"
#include "platform/TcpLink.h"
#include "platform/Text.h"

namespace kv {

namespace {

// Shared by the two queue methods. The messages speak of Windows, although the jobs go through
// CUPS.
constexpr const char* kNoQueueName =
    "Numele imprimantei Windows (USB) nu este configurat (Baza de date -> Etichete).";

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

}  // namespace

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
    // Fills ErrorMsg and returns a copy of the result, so each failure below is a single return.
    // The type in brackets tells the failing stage apart.
    auto fail = [&](const std::string& type, const std::string& message) {
        result.ErrorMsg = "Nu s-a putut tipari eticheta la " + ip + ":" +
                          std::to_string(printerPort) + " (" + type + "): " + message;
        return result;
    };
    // Has to come before the cast to uint16_t below, which would wrap: 70000 would become port
    // 4464.
    if (printerPort < 0 || printerPort > 65535)
        return fail("ConnectError", "port in afara domeniului 0-65535");
    std::string job;
    // Built before connecting, so the printer never holds an open connection waiting for a job
    // that fails.
    try {
        job = BuildLabelBytes(protocol, productName, priceText, barcode, extra,
                              quantity < 1 ? 1 : quantity, gapMm);
    } catch (const std::exception& e) {
        return fail("BuildError", e.what());
    }
    TTcpLink link;
    // A zero or negative timeout connects with 1 ms.
    if (!link.Connect(ip, static_cast<uint16_t>(printerPort), timeoutMs > 0 ? timeoutMs : 1)) {
        std::string type, message;
        DescribeConnectFailure(link, type, message);
        return fail(type, message);
    }
    link.SetSendTimeout(timeoutMs);
    // The size is passed because a TPCL job carries raster bytes that may be zero.
    const TIoResult sent = link.SendAll(job.data(), job.size());
    // Closed before the outcome is looked at, so both paths release the printer. The failure text
    // is taken from `sent`, not from the link.
    link.Close();
    if (!sent.Ok()) return fail("WriteError", DescribeSendFailure(sent));
    // Means the bytes were handed to the connection; no reply is read, so it does not prove that a
    // label came out.
    result.Success = true;
    return result;
}

// Sends the same bytes as the network route, but through a queue. The exception's own text is
// dropped here, and the caller sees the message for an empty job.
TLabelPrintResult TLabelPrinter::PrintProductLabelsUSB(const std::string& queueName,
                                                       TLabelPrinterProtocol protocol, double gapMm,
                                                       const std::string& productName,
                                                       const std::string& priceText,
                                                       const std::string& barcode,
                                                       const TLabelExtraInfo& extra, int quantity) {
    TLabelPrintResult result;
    const std::string name = Trim(queueName);
    if (name.empty()) {
        result.ErrorMsg = kNoQueueName;
        return result;
    }
    std::string job;
    try {
        job = BuildLabelBytes(protocol, productName, priceText, barcode, extra,
                              quantity < 1 ? 1 : quantity, gapMm);
    } catch (const std::exception&) {
        // No job could be made: nothing reaches the queue.
        result.ErrorMsg = "Nimic de tiparit (continut gol).";
        return result;
    }
    // The raw format keeps CUPS from converting the job, which is already in the printer's own
    // language.
    const TCupsJobOutcome out = CupsSubmitJob(name, "Eticheta produs", kCupsFormatRaw, job);
    // FailedAt names the step that stopped the job, and each one has its own message; only Start
    // and Write add the error code. A step added to TCupsJobStep needs a case here, or the caller
    // gets a result with neither Success nor a message set.
    switch (out.FailedAt) {
        case TCupsJobStep::None:
            result.Success = true;
            break;
        case TCupsJobStep::Open:
            result.ErrorMsg =
                "Nu s-a putut deschide imprimanta Windows " + Quoted(name) +
                " (verifica numele EXACT din Windows -> Dispozitive si imprimante, si ca e "
                "instalata/pornita).";
            break;
        case TCupsJobStep::Start:
            result.ErrorMsg = "Nu s-a putut porni tiparirea pe " + Quoted(name) +
                              " (cod eroare Windows " + std::to_string(out.ErrorCode) + ").";
            break;
        case TCupsJobStep::Page:
            result.ErrorMsg = "Nu s-a putut porni pagina de tiparire pe " + Quoted(name) + ".";
            break;
        case TCupsJobStep::Empty:
            result.ErrorMsg = "Nimic de tiparit (continut gol).";
            break;
        case TCupsJobStep::Write:
            result.ErrorMsg = "Scrierea catre " + Quoted(name) + " a esuat (cod eroare Windows " +
                              std::to_string(out.ErrorCode) + ").";
            break;
    }
    return result;
}

// Takes the label's size instead of a protocol and a gap, since the pages are drawn to measure.
// The extra texts of the other routes are not part of this label.
TLabelPrintResult TLabelPrinter::PrintProductLabelsGDI(const std::string& queueName,
                                                       double labelWidthMm, double labelHeightMm,
                                                       const std::string& productName,
                                                       const std::string& priceText,
                                                       const std::string& barcode, int quantity) {
    TLabelPrintResult result;
    const std::string name = Trim(queueName);
    if (name.empty()) {
        result.ErrorMsg = kNoQueueName;
        return result;
    }
    // Checked first, so a mistyped name gets its own message and nothing is drawn for it.
    if (!CupsQueueExists(name)) {
        result.ErrorMsg = "Imprimanta Windows " + Quoted(name) +
                          " nu a fost gasita in lista de imprimante instalate (verifica numele "
                          "EXACT din Windows -> Dispozitive si imprimante).";
        return result;
    }
    auto fail = [&](const std::string& type, const std::string& message) {
        result.ErrorMsg = "Tiparire GDI esuata pe " + Quoted(name) + " (" + type + "): " + message;
        return result;
    };
    std::string pdf;
    try {
        // The quantity becomes pages: five labels are one job of five pages. A value below 1 is
        // passed as it is, because the drawing makes at least one page.
        pdf = DrawLabelPagesPdf(productName, priceText, barcode, labelWidthMm, labelHeightMm,
                                quantity);
    } catch (const std::exception& e) {
        return fail("DrawError", e.what());
    }
    const TCupsJobOutcome out = CupsSubmitJob(name, "Eticheta produs", kCupsFormatPdf, pdf);
    // Unlike the raw route, every failed step gives one kind of message, with the detail taken
    // from ErrorText.
    if (!out.Ok()) return fail("PrintError", out.ErrorText);
    result.Success = true;
    return result;
}

}  // namespace kv
