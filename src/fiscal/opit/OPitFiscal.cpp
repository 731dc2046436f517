/*
 * Turns each register command into one TOPitReply: a common runner sends it over the link, and the
 * operations that print a receipt also take its Z and receipt numbers from a named member of the
 * answer. Exports take another path, from the link straight into a file.
 */
#include "fiscal/opit/OPitFiscal.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kv {

TOPitReply TOPitFiscal::Run(const opit::TJson& ACommand) {
    TOPitReply r;
    bool refused = false;
    r.Ok = FLink.Send(ACommand, r.Answer, r.Error, refused);
    // Refused counts only beside a failure, so a success cannot come back marked as refused.
    r.Refused = !r.Ok && refused;
    return r;
}

TOPitReply TOPitFiscal::RunNumbered(const opit::TJson& ACommand, const char* AMember) {
    TOPitReply r = Run(ACommand);
    // A failed run leaves both numbers at 0.
    if (!r.Ok) return r;
    const opit::TJson& resp = opit::ObjAt(r.Answer, AMember);
    r.ZNo = opit::IntAt(resp, "ZNo");
    r.RecNo = opit::IntAt(resp, "recNo");
    return r;
}

TOPitReply TOPitFiscal::Sale(const TOPitReceipt& AReceipt) {
    return RunNumbered(opit::SaleCommand(AReceipt), "saleResponse");
}

TOPitReply TOPitFiscal::PrintNonFiscal(const std::vector<std::string>& ALines) {
    return RunNumbered(opit::NonFiscalReceiptCommand(ALines), "nonFiscalReceipt");
}

TOPitReply TOPitFiscal::ExportReport(const opit::TJson& AReport, const std::string& AOutputFile) {
    TOPitReply r;
    std::string body;
    if (!FLink.Export(AReport, body, r.Error, r.Refused)) return r;
    // A file that cannot be written is a failed export, never an exception.
    errno = 0;
    std::ofstream out(AOutputFile, std::ios::binary | std::ios::trunc);
    if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Flushing here brings out a late write error, such as a full disk, before the check below.
    if (out) out.flush();
    if (!out) {
        const std::string why = errno ? std::strerror(errno) : "scriere imposibila";
        r.Error = "Salvare fisier esuata (" + AOutputFile + "): " + why;
        return r;
    }
    r.Ok = true;
    return r;
}

}  // namespace kv
