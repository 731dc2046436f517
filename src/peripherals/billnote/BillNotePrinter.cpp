/*
 * Sends notes, reports and test pages to a network printer and asks it for its state. The print
 * methods refuse a blank address, build the complete byte string, then hand it to SendCopies,
 * which opens one connection and writes the string once for each copy. QueryStatus opens its own
 * connection because it also has to read answers. Failures come back as a Romanian sentence in
 * ErrorMsg, with a short kind such as ConnectError or WriteError and the detail.
 */
#include "peripherals/billnote/BillNotePrinter.h"

#include <cstdint>
#include <exception>

#include "kitchen/KitchenPrinter.h"
#include "peripherals/billnote/BillNoteText.h"
#include "peripherals/label/LabelJob.h"
#include "platform/TcpLink.h"
#include "platform/Text.h"

namespace kv {

namespace {

const char* const kNoIp = "IP-ul imprimantei de note de plata nu e configurat pe acest calculator.";

// Writes `bytes` `copies` times (at least once) on one connection; the
// failure's kind and message otherwise.
bool SendCopies(const std::string& ip, int port, const std::string& bytes, int copies,
                int timeoutMs, std::string& kind, std::string& message) {
    // The port is checked before the cast to 16 bits, which would wrap it: 65537 would become port
    // 1.
    if (port < 0 || port > 65535) {
        kind = "ConnectError";
        message = "port in afara domeniului 0-65535";
        return false;
    }
    TTcpLink link;
    if (!link.Connect(ip, static_cast<uint16_t>(port), timeoutMs > 0 ? timeoutMs : 1)) {
        DescribeConnectFailure(link, kind, message);
        return false;
    }
    link.SetSendTimeout(timeoutMs);
    // A failure ends the loop at once. Copies written before it may already be on paper although
    // the call reports failure, so sending the job again can print them twice.
    for (int i = 0; i < (copies < 1 ? 1 : copies); ++i) {
        const TIoResult sent = link.SendAll(bytes.data(), bytes.size());
        if (!sent.Ok()) {
            kind = "WriteError";
            message = DescribeSendFailure(sent);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string BillNoteFoldDiacritics(const std::string& text) {
    // The kitchen printer's folding is used as it is, so a change there also changes the notes and
    // reports.
    return KitchenFoldDiacritics(text);
}

std::string BillNoteTextOrDash(const std::string& text) {
    return KitchenDashIfBlank(text);
}

std::string BillNotePlainReportBytes(const std::string& title,
                                     const std::vector<std::string>& lines,
                                     const std::string& logoPath) {
    const std::string nul(1, '\0');
    // Texts go one byte a character; the logo's raster is already bytes.
    auto text = [](const std::string& t) { return LabelLatin1Bytes(BillNoteFoldDiacritics(t)); };
    std::string s = "\x1B\x40";
    if (!Trim(logoPath).empty()) {
        const std::string logo = BillNoteLogoRaster(logoPath);
        // The logo is centred by its own command, because the one for the title comes after it.
        if (!logo.empty()) s += "\x1B\x61\x01" + logo + "\n";
    }
    s += "\x1B\x61\x01\n\x1B\x45\x01\x1D\x21\x11";
    s += text(title) + "\n";
    // Size, bold and alignment are all reset after the title; otherwise the rule and the lines
    // would print large, bold and centred.
    s += "\x1D\x21" + nul + "\x1B\x45" + nul + "\x1B\x61" + nul;
    s += std::string(kBillNoteLineChars, '-') + "\n";
    for (const std::string& line : lines) {
        // The length is tested first, so an empty line reaches the other branch and prints as a
        // blank line. The 01 mark is cut off before printing, and bold is switched off again after
        // that one line.
        if (!line.empty() && line[0] == '\x01')
            s += "\x1B\x45\x01" + text(line.substr(1)) + "\n\x1B\x45" + nul;
        else
            s += text(line) + "\n";
    }
    s += "\n\n\n\x1D\x56\x01";
    return s;
}

TBillNotePrintResult TBillNotePrinter::PrintNote(const std::string& printerIP, int printerPort,
                                                 const TBillNoteContent& content,
                                                 const std::vector<TBillNoteItem>& items,
                                                 double tip, const TBillNoteMeta& meta,
                                                 const std::vector<TBillNoteVatBreakdownLine>& vat,
                                                 const TBillNoteBonDiscount& discount, int copies,
                                                 int timeoutMs) {
    TBillNotePrintResult result;
    if (Trim(printerIP).empty()) {
        result.ErrorMsg = kNoIp;
        return result;
    }
    std::string kind, message;
    // Building is inside the try because the banner throws when its surface cannot be made. Such a
    // failure is reported as BuildError, and nothing has been sent by then. Send failures do not
    // throw; they fall through to the same message below with the kind SendCopies filled in.
    try {
        // The separator and the time are left to their defaults, so the note is dated at this call
        // and its copies carry the same time.
        const std::string bytes = BillNoteBuildBytes(content, items, meta, vat, discount, tip);
        if (SendCopies(printerIP, printerPort, bytes, copies, timeoutMs, kind, message)) {
            result.Success = true;
            return result;
        }
    } catch (const std::exception& e) {
        kind = "BuildError";
        message = e.what();
    }
    result.ErrorMsg = "Nu s-a putut tipari nota la " + printerIP + ":" +
                      std::to_string(printerPort) + " (" + kind + "): " + message;
    return result;
}

TBillNotePrintResult TBillNotePrinter::PrintPlainReport(const std::string& printerIP,
                                                        int printerPort, const std::string& title,
                                                        const std::vector<std::string>& lines,
                                                        int copies, int timeoutMs,
                                                        const std::string& logoPath) {
    TBillNotePrintResult result;
    if (Trim(printerIP).empty()) {
        result.ErrorMsg = kNoIp;
        return result;
    }
    const std::string bytes = BillNotePlainReportBytes(title, lines, logoPath);
    std::string kind, message;
    // SendCopies fills kind and message when it fails; after a success they stay empty and are not
    // used.
    if (!SendCopies(printerIP, printerPort, bytes, copies, timeoutMs, kind, message)) {
        result.ErrorMsg = "Nu s-a putut tipari raportul la " + printerIP + ":" +
                          std::to_string(printerPort) + " (" + kind + "): " + message;
        return result;
    }
    result.Success = true;
    return result;
}

std::string BillNoteTestPageBytes(const std::string& printerIP, int printerPort,
                                  TTimePoint printedAt) {
    const std::string when = BillNoteDayTime(printedAt);
    std::string s = "\x1B\x40\x1B\x61\x01\x1B\x45\x01\x1D\x21\x11";
    s += "TEST IMPRIMANTA\n";
    s += "\x1D\x21";
    // The zero is appended as a single character, since a literal holding it would add nothing
    // after the NUL.
    s += '\0';
    s += "\x1B\x45";
    s += '\0';
    s += "\nNota de plata - Kestrova\n" + when + "\n";
    // The date is still centred; from the rule on, the page is left-aligned.
    s += "\x1B\x61";
    s += '\0';
    s += std::string(48, '-') + "\n";
    s += "IP: " + printerIP + "   Port: " + std::to_string(printerPort) + "\n";
    s += "Daca acest text e lizibil, imprimanta functioneaza corect.\n\n\n\n";
    s += "\x1D\x56\x01";
    return s;
}

TBillNotePrintResult TBillNotePrinter::PrintTestPage(const std::string& printerIP, int printerPort,
                                                     int timeoutMs) {
    TBillNotePrintResult result;
    if (Trim(printerIP).empty()) {
        result.ErrorMsg = kNoIp;
        return result;
    }
    const std::string bytes = BillNoteTestPageBytes(printerIP, printerPort, TClock::Now());
    std::string kind, message;
    // The test page is one copy, whatever number of copies the settings hold for notes.
    if (!SendCopies(printerIP, printerPort, bytes, 1, timeoutMs, kind, message)) {
        result.ErrorMsg = "Nu s-a putut tipari pagina de test la " + printerIP + ":" +
                          std::to_string(printerPort) + " (" + kind + "): " + message;
        return result;
    }
    result.Success = true;
    return result;
}

TBillNotePrintResult TBillNotePrinter::QueryStatus(const std::string& printerIP, int printerPort,
                                                   int timeoutMs) {
    TBillNotePrintResult result;
    if (Trim(printerIP).empty()) {
        result.ErrorMsg = kNoIp;
        return result;
    }
    // For failures where no usable answer came. The offline and paper sentences below are set
    // without it, because there the printer did answer.
    auto fail = [&](const std::string& kind, const std::string& message) {
        result.ErrorMsg = "Imprimanta la " + printerIP + ":" + std::to_string(printerPort) +
                          " nu raspunde la interogarea de status (" + kind + "): " + message;
        return result;
    };
    // The same range check as in SendCopies, needed again because this connection is opened
    // without it.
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
    // Bytes already waiting on the connection are dropped, so that they are not taken for the
    // answer to the first question.
    link.DiscardInput();
    std::uint8_t printer = 0, paper = 0;
    // The paper is asked about only after the first answer has arrived. The timeout is handed to
    // each question separately, so the two together may take about twice as long.
    const bool answered = KitchenQueryStatusByte(link, 1, timeoutMs, printer) &&
                          KitchenQueryStatusByte(link, 4, timeoutMs, paper);
    link.Close();
    if (!answered)
        return fail("ReadTimeout", "imprimanta nu a trimis starea in timpul de asteptare");
    // Bit 3 of this status byte means offline: 0x12 is a ready printer, 0x1A an offline one. It is
    // judged before the paper, so a printer that is both offline and out of paper is reported as
    // offline.
    if (printer & 0x08) {
        result.ErrorMsg =
            "Imprimanta a raspuns, dar este OFFLINE (verifica alimentarea/cablul de retea).";
        return result;
    }
    // Bit 5 of the roll sensor's byte is set when the paper has ended: 0x12 passes, 0x72 fails.
    if (paper & 0x20) {
        result.ErrorMsg = "Imprimanta a raspuns, dar semnaleaza hartie terminata.";
        return result;
    }
    result.Success = true;
    return result;
}

}  // namespace kv
