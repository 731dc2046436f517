/*
 * Drives a fiscal register through JSON commands over HTTP. A receipt is gathered in memory:
 * opening, selling, paying and free text only fill buffers, and CloseFiscalReceipt sends them as
 * one "sale" command. Other commands go out at once through SendFiscalCommand, which unwraps the
 * nested answer in Exchange; exports use their own path and store the reply body as a file.
 * Refused tells callers that the register provably did nothing, as opposed to an outcome that is
 * unknown. Connect must come first, since it sets the address that every request uses.
 */
#include "fiscal/opit/FiscalOPit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "fiscal/FiscalTypes.h"
#include "host/JsonReply.h"
#include "platform/HttpClient.h"
#include "platform/Random.h"
#include "platform/Text.h"

namespace kv {

namespace {

using TJson = nlohmann::ordered_json;

// Counted in code points, not bytes, so letters with diacritics take one place.
constexpr std::size_t kLineWidth = 25;

const THttpWait kConnectWait{"fiscal.opit.connect", 5000};
const THttpWait kAnswerWait{"fiscal.opit.answer", 15000};
// Eight times the answer wait of a command, because the exported file itself comes back in this
// answer.
const THttpWait kExportWait{"fiscal.opit.export", 120000};

// The code points of a UTF-8 text, each as its own bytes; a stray byte counts
// as one character so nothing is lost.
std::vector<std::string> CodePoints(const std::string& AText) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < AText.size()) {
        const auto c = static_cast<unsigned char>(AText[i]);
        // The lead byte gives the length: C4 83 is one entry of two bytes, while a lone 83 is
        // below C0 and stays an entry of one.
        std::size_t len = 1;
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // A sequence cut off by the end of the text is taken as far as it goes.
        if (i + len > AText.size()) len = AText.size() - i;
        out.push_back(AText.substr(i, len));
        i += len;
    }
    return out;
}

// Takes the half-open range from AFrom up to ATo; an ATo past the end is allowed, and FirstChars
// relies on that for short texts.
std::string Join(const std::vector<std::string>& ACps, std::size_t AFrom, std::size_t ATo) {
    std::string s;
    for (std::size_t i = AFrom; i < ATo && i < ACps.size(); ++i) s += ACps[i];
    return s;
}

// Cuts between code points, so a multi-byte letter is never split. The first 2 characters of "ăbc"
// are "ăb", which is 3 bytes.
std::string FirstChars(const std::string& AText, std::size_t ACount) {
    const auto cps = CodePoints(AText);
    return Join(cps, 0, ACount);
}

// Word wrap of one piece without line breaks: a line ends after a blank, "-"
// or "/" where it can; a blank at the break is dropped; a word longer than the
// width is cut.
void WrapPiece(const std::string& APiece, std::vector<std::string>& AOut) {
    // Characters not yet written out. It is cut as soon as it passes the width, so it never holds
    // more than 26.
    std::vector<std::string> cur;
    // Writes the first count characters without their trailing blanks, then removes skip
    // characters and any blanks that follow. A head made only of blanks produces no line.
    auto emit = [&](std::size_t count, std::size_t skip) {
        std::size_t n = count;
        while (n > 0 && cur[n - 1] == " ") --n;
        if (n > 0) AOut.push_back(Join(cur, 0, n));
        std::size_t from = skip;
        while (from < cur.size() && cur[from] == " ") ++from;
        cur.erase(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(from));
    };
    for (const auto& cp : CodePoints(APiece)) {
        cur.push_back(cp);
        if (cur.size() <= kLineWidth) continue;
        // Last break that leaves a head of at most the width.
        std::size_t cut = 0;
        // The index is unsigned, so it is decreased inside the test; with 26 characters the body
        // sees 24 down to 0. A blank at index 20 gives cut 21: a line of 20 characters goes out
        // and the last 5 start the next one.
        for (std::size_t b = cur.size() - 1; b-- > 0;) {
            const auto& ch = cur[b];
            if (ch == " " && b <= kLineWidth) {
                cut = b + 1;
                break;
            }
            if ((ch == "-" || ch == "/") && b + 1 <= kLineWidth) {
                cut = b + 1;
                break;
            }
        }
        // No place to break: 25 characters go out and the one left over begins the next line.
        if (cut == 0) cut = kLineWidth;
        emit(cut, cut);
    }
    if (!cur.empty()) emit(cur.size(), cur.size());
}

// One request on a client of its own; on true ABody is the answer of a 2xx
// status, on false AError says why and ARefused whether the register provably
// did not act on it (no connection stood, or it answered an error status).
bool PostEnvelope(const std::string& AUrl, const TJson& AEnvelope, const THttpWait& AAnswerWait,
                  std::string& ABody, std::string& AError, bool& ARefused) {
    ARefused = false;
    THttpClientRequest req;
    req.Method = "POST";
    req.Url = AUrl;
    req.Headers = {{"Content-Type", "application/json"}};
    // Compact JSON, every character below 32 or above 127 as a \u escape.
    req.Body = DumpJsonEscaped(AEnvelope);
    req.ConnectWait = kConnectWait;
    req.AnswerWait = AAnswerWait;
    THttpClient client;
    THttpResult res = client.Perform(req);
    if (!res.Success) {
        AError = "Eroare comunicare HTTP: " + res.ErrorMsg;
        // Before a connection stands nothing can have reached the register. A failure at a later
        // stage leaves ARefused false, since the command may have been carried out although its
        // answer was lost.
        ARefused = res.Stage == THttpStage::Connect;
        return false;
    }
    if (res.Status < 200 || res.Status >= 300) {
        AError = "HTTP " + std::to_string(res.Status) + ": " + res.Body;
        ARefused = true;
        return false;
    }
    ABody = std::move(res.Body);
    return true;
}

// A fresh short identifier for each envelope; the answer is not compared with it here.
std::string NewRequestId() {
    return "rq_" + NewGuid().substr(0, 8);
}

// Strict on type: a missing member, a number 1 or a text "true" all count as false, so ReadStatus
// treats an absent flag as not raised.
bool BoolAt(const TJson& AObj, const char* AName) {
    if (!AObj.is_object()) return false;
    const auto it = AObj.find(AName);
    return it != AObj.end() && it->is_boolean() && it->get<bool>();
}

// Returns a reference into AObj or to a shared empty object, so calls can be nested without checks
// in between. AObj must outlive the result, so it must not be a temporary.
const TJson& ObjAt(const TJson& AObj, const char* AName) {
    static const TJson kEmpty = TJson::object();
    if (!AObj.is_object()) return kEmpty;
    const auto it = AObj.find(AName);
    return (it != AObj.end() && it->is_object()) ? *it : kEmpty;
}

// Guards the later use of [], which on a const JSON object is undefined for a missing key.
bool HasObj(const TJson& AObj, const char* AName) {
    if (!AObj.is_object()) return false;
    const auto it = AObj.find(AName);
    return it != AObj.end() && it->is_object();
}

// A member as text: strings as they are, numbers and the rest as JSON.
std::string TextAt(const TJson& AObj, const char* AName) {
    if (!AObj.is_object()) return {};
    const auto it = AObj.find(AName);
    if (it == AObj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Accepts numbers sent as text: "0042" gives 42. Fractions are cut, so 3.9 gives 3, and anything
// missing or unreadable gives 0, which callers cannot tell from a real zero.
std::int32_t IntAt(const TJson& AObj, const char* AName) {
    if (!AObj.is_object()) return 0;
    const auto it = AObj.find(AName);
    if (it == AObj.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int32_t>();
    if (it->is_number()) return static_cast<std::int32_t>(it->get<double>());
    if (it->is_string()) {
        try {
            return std::stoi(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// The form of a command without parameters, for example {"command":{"cmdCode":"GetStatus"}}.
TJson Command(const char* ACode) {
    return TJson{{"command", TJson{{"cmdCode", ACode}}}};
}

// The answer for operations this register does not offer. Refused is true because nothing is sent,
// and -1 stands for no known count of remaining changes.
TFiscalReceiptResult Refusal(const char* AText) {
    TFiscalReceiptResult r;
    r.RemainingChanges = -1;
    r.ErrorMsg = AText;
    r.Refused = true;
    return r;
}

}  // namespace

// The first five classes keep their letters, but the last two map to "F" and "I", so the letter
// cannot be computed from the position in the enum.
std::string OPitVatId(TFiscalVATClass AClass) {
    switch (AClass) {
        case fvcA:
            return "A";
        case fvcB:
            return "B";
        case fvcC:
            return "C";
        case fvcD:
            return "D";
        case fvcE:
            return "E";
        case fvcAlteTaxe:
            return "F";
        case fvcExempt:
            return "I";
    }
    // Reached only by a value outside the enum; without a default label the compiler can warn when
    // a new class is not handled.
    return "B";
}

// Several payment types share an identifier, so the mapping cannot be reversed. The identifiers
// agree with the list in ReadPaymentNames: 0 cash, 1 check or voucher, 2 credit, 3 card.
std::int32_t OPitPaymentMethodId(TFiscalPaymentType AType) {
    switch (AType) {
        case fptCash:
            return 0;
        case fptCard:
            return 3;
        case fptCredit:
            return 2;
        case fptMealVouchers:
        case fptValueTickets:
        case fptVoucher:
            return 1;
        case fptModernPayment:
        case fptCardCashAdvance:
            return 3;
        case fptOtherMethods:
        case fptForeignCurrency:
            return 0;
    }
    return 0;
}

// Rounds to two decimals, halves away from zero. The 1e-9 makes up for binary fractions: 1.005 *
// 100 is slightly below 100.5, and without it the result would be 1.00 instead of 1.01. Negative
// values mirror this, so -1.005 gives -1.01.
double RoundMoney(double AValue) {
    if (AValue >= 0) return std::trunc(AValue * 100.0 + 0.5 + 1e-9) / 100.0;
    return -std::trunc(-AValue * 100.0 + 0.5 + 1e-9) / 100.0;
}

// Discounts are signed and added. At price 10 and quantity 3, type "1" with -10 is a percentage
// and gives 27; type "0" with -0.5 is an amount per unit and gives 28.5. The result is not
// rounded.
double LineTotal(const TOPitPendingProduct& AProduct) {
    double t = AProduct.Price * AProduct.Quantity;
    if (AProduct.DiscountType == "1")
        t *= 1.0 + AProduct.DiscountValue / 100.0;
    else if (AProduct.DiscountType == "0")
        t += AProduct.DiscountValue * AProduct.Quantity;
    return t;
}

// Two decimals with a comma, so 12.5 becomes "12,50". A tiny negative such as -0.004 would print
// as "-0.00" and is turned into "0.00".
std::string OPitFormatAmount(double AValue) {
    std::string s = fmt::format("{:.2f}", AValue);
    if (s == "-0.00") s = "0.00";
    for (auto& c : s)
        if (c == '.') c = ',';
    return s;
}

// Time comes before the date, in local time, with a two-digit year: 5 March 2024, 14:07:09 gives
// "140709050324", or "1407050324" without seconds.
std::string OPitDateTime(TTimePoint AWhen, bool ASeconds) {
    const std::tm t = LocalTm(AWhen);
    if (ASeconds)
        return fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}", t.tm_hour, t.tm_min, t.tm_sec,
                           t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
    return fmt::format("{:02}{:02}{:02}{:02}{:02}", t.tm_hour, t.tm_min, t.tm_mday, t.tm_mon + 1,
                       t.tm_year % 100);
}

std::vector<std::string> OPitSplitTextLines(const std::string& AText) {
    // A text that fits is returned unchanged, so an empty one yields one empty entry and a caller
    // can keep a blank line.
    if (CodePoints(AText).size() <= kLineWidth) return {AText};
    std::vector<std::string> out;
    std::size_t start = 0;
    // The test includes the end position so that the last piece is handled even without a closing
    // line break; start then moves past the end and stops the loop. In a long text, empty pieces
    // add no line.
    while (start <= AText.size()) {
        auto nl = AText.find('\n', start);
        if (nl == std::string::npos) nl = AText.size();
        std::string piece = AText.substr(start, nl - start);
        // Removes the carriage return left over from a CR LF line ending.
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        WrapPiece(piece, out);
        start = nl + 1;
    }
    return out;
}

TOPitFiscalDevice::TOPitFiscalDevice(TFiscalLogEvent AOnLog) : FOnLog(std::move(AOnLog)) {}

void TOPitFiscalDevice::Log(const std::string& ALine) const {
    if (FOnLog) FOnLog("[AMEF] " + ALine);
}

std::string TOPitFiscalDevice::BaseUrl() const {
    return "http://" + FIP + ":" + std::to_string(FPort);
}

// Drops texts, products and payments only. The subtotal discount flag is reset separately when a
// receipt is opened or closed, and the operator, till and buyer data stay until the next
// OpenFiscalReceipt.
void TOPitFiscalDevice::ClearBuffers() {
    FTexts.clear();
    FProducts.clear();
    FPayments.clear();
}

// ARefused may be null when the caller does not need the distinction. It is set to false on
// success, so it is meaningful after a failure only.
bool TOPitFiscalDevice::SendFiscalCommand(const TJson& ACommand, TJson& AAnswer,
                                          std::string& AError, bool* ARefused) {
    bool refused = false;
    const bool ok = Exchange(ACommand, AAnswer, AError, refused);
    if (ARefused) *ARefused = !ok && refused;
    return ok;
}

// An answer must pass several layers: the HTTP status, "success" in the outer object, the path
// extras.result.fiscalResult, and a result code of 0 inside that. AAnswer becomes the innermost
// object on success and stays an empty object on failure.
bool TOPitFiscalDevice::Exchange(const TJson& ACommand, TJson& AAnswer, std::string& AError,
                                 bool& ARefused) {
    AAnswer = TJson::object();
    TJson envelope = TJson::object();
    envelope["requestId"] = NewRequestId();
    envelope["callBack"] = "";
    envelope["fiscalCommand"] = ACommand;

    std::string body;
    if (!PostEnvelope(BaseUrl() + "/command/ecr/fiscal", envelope, kAnswerWait, body, AError,
                      ARefused))
        return false;
    // With false as the last argument, broken JSON gives a discarded value instead of an
    // exception.
    const TJson outer = TJson::parse(body, nullptr, false);
    if (outer.is_discarded() || !outer.is_object()) {
        AError = "Raspuns invalid (nu e JSON).";
        return false;
    }
    // An explicit lack of success counts as a refusal. The reason is in "extras", either as text
    // or as a structure, which is then shown as JSON.
    if (!BoolAt(outer, "success")) {
        ARefused = true;
        const auto ex = outer.find("extras");
        if (ex == outer.end())
            AError = "Comanda a esuat.";
        else if (ex->is_string())
            AError = ex->get<std::string>();
        else
            AError = ex->dump();
        return false;
    }
    // From here on an incomplete answer leaves ARefused false: the service reported success, so
    // the register may have acted even though the details cannot be read.
    if (!HasObj(outer, "extras")) {
        AError = "Raspuns fara camp \"extras\".";
        return false;
    }
    const TJson& extras = outer["extras"];
    if (!HasObj(extras, "result")) {
        AError = "Raspuns fara camp \"extras.result\".";
        return false;
    }
    const TJson& result = extras["result"];
    const auto fr = result.find("fiscalResult");
    if (fr == result.end() || fr->is_null() ||
        (fr->is_string() && fr->get<std::string>().empty())) {
        AError = "Raspuns fara camp \"fiscalResult\".";
        return false;
    }
    // The fiscal result is JSON packed inside a JSON string and needs a second parse. Any other
    // type is turned into a discarded value, so one test below rejects both cases.
    TJson inner = fr->is_string() ? TJson::parse(fr->get<std::string>(), nullptr, false)
                                  : TJson(nlohmann::json::value_t::discarded);
    if (inner.is_discarded() || !inner.is_object()) {
        AError = "fiscalResult nu e JSON valid.";
        return false;
    }
    // Stays -1 when the code is missing or not an integer. So 0 is success, 17 would be a refusal,
    // and no code means an unknown outcome.
    std::int64_t code = -1;
    const bool hasResult = HasObj(inner, "result");
    if (hasResult) {
        const auto c = inner["result"].find("code");
        if (c != inner["result"].end() && c->is_number_integer()) code = c->get<std::int64_t>();
    }
    if (code == 0) {
        AAnswer = std::move(inner);
        return true;
    }
    AError = "Cod eroare fiscal: " + std::to_string(code);
    if (hasResult) AError += " (" + TextAt(inner["result"], "nativeCode") + ")";
    // A code the register gave: it refused. Without one the answer is not
    // understood, and what it did is not known.
    ARefused = code != -1;
    return false;
}

// Takes a result prepared by the caller, so fields set beforehand, such as RemainingChanges,
// survive. It fills in Refused and either Success or the prefixed error text.
TFiscalReceiptResult TOPitFiscalDevice::SendCommandResult(const TJson& ACommand,
                                                          const char* AErrorPrefix,
                                                          TFiscalReceiptResult AResult) {
    TJson answer;
    std::string err;
    if (SendFiscalCommand(ACommand, answer, err, &AResult.Refused))
        AResult.Success = true;
    else
        AResult.ErrorMsg = AErrorPrefix + err;
    return AResult;
}

// The reply here is the file itself, not an answer envelope, so it skips Exchange and the body of
// a 2xx answer is written to disk as it came.
TFiscalReceiptResult TOPitFiscalDevice::SendExportCommand(const TJson& AReport,
                                                          const std::string& AOutputFile) {
    TFiscalReceiptResult r;
    TJson envelope = TJson::object();
    envelope["requestId"] = NewRequestId();
    envelope["fiscalCommand"] = TJson{{"report", AReport}};

    std::string body;
    if (!PostEnvelope(BaseUrl() + "/command/ecr/fiscal/export", envelope, kExportWait, body,
                      r.ErrorMsg, r.Refused))
        return r;
    // A file that cannot be written is a failed export, never an exception.
    errno = 0;
    std::ofstream out(AOutputFile, std::ios::binary | std::ios::trunc);
    if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
    // Forces buffered bytes out now, so that a write error is seen by the test below and not lost
    // in the destructor.
    if (out) out.flush();
    if (!out) {
        const std::string why = errno ? std::strerror(errno) : "scriere imposibila";
        r.ErrorMsg = "Salvare fisier esuata (" + AOutputFile + "): " + why;
        return r;
    }
    r.Success = true;
    return r;
}

// No connection is kept open; being connected means that one GetStatus succeeded. The address is
// stored before the attempt and stays set even if that fails.
bool TOPitFiscalDevice::Connect(const TFiscalConnectionParams& AParams) {
    FConnected = false;
    if (AParams.ConnType == fctSerial) {
        Log("OPit foloseste exclusiv Ethernet (API HTTP direct pe device) - Serial nu se aplica "
            "pentru comenzi fiscale.");
        return false;
    }
    FIP = AParams.IP;
    // A port below 1 means not configured and selects the default.
    FPort = AParams.TcpPort < 1 ? kDefaultPort : AParams.TcpPort;
    TJson answer;
    std::string err;
    FConnected = SendFiscalCommand(Command("GetStatus"), answer, err);
    if (!FConnected) Log("Conectare esuata: " + err);
    return FConnected;
}

// Sends nothing; a receipt still in the buffers is dropped.
void TOPitFiscalDevice::Disconnect() {
    FConnected = false;
    ClearBuffers();
}

bool TOPitFiscalDevice::ReadStatus(TFiscalStatus& AStatus) {
    // Reset first, so a failed read leaves default values and not those of an earlier call.
    AStatus = TFiscalStatus{};
    TJson answer;
    std::string err;
    if (!SendFiscalCommand(Command("GetStatus"), answer, err)) {
        Log("ReadStatus esuat: " + err);
        return false;
    }
    if (!HasObj(answer, "status")) return false;
    const TJson& st = answer["status"];
    // Missing groups become empty objects and their flags read as false. These references point
    // into answer, which must therefore not be reused while they are needed.
    const TJson& prErr = ObjAt(ObjAt(st, "printer"), "error");
    const TJson& prWarn = ObjAt(ObjAt(st, "printer"), "warning");
    const TJson& sysInfo = ObjAt(ObjAt(st, "system"), "info");
    const TJson& sysErr = ObjAt(ObjAt(st, "system"), "error");
    const TJson& jInfo = ObjAt(ObjAt(st, "journal"), "info");
    AStatus.PrinterFailure = BoolAt(prErr, "mechanicalError") || BoolAt(prErr, "offline");
    AStatus.PaperOut = BoolAt(prErr, "outOfPaper");
    AStatus.NearPaperEnd = BoolAt(prWarn, "lowPaper");
    AStatus.Fiscalized = BoolAt(sysInfo, "isFiscalised");
    // Any one of the three memory areas being full is enough.
    AStatus.FMFull = BoolAt(sysInfo, "fullZLocations") || BoolAt(sysInfo, "fullVATLocations") ||
                     BoolAt(sysInfo, "fullRamRLocations");
    AStatus.ClockNotSynced = BoolAt(sysInfo, "invalidDateTime");
    AStatus.Over24Hours = BoolAt(sysInfo, "zReportRequired");
    AStatus.GeneralError = BoolAt(sysErr, "fiscalMemoryError") ||
                           BoolAt(sysErr, "fiscalMemoryDisconnected") ||
                           BoolAt(sysErr, "restartRequired");
    // The disconnected memory is reported twice on purpose of the mapping: as this flag and as
    // part of GeneralError above.
    AStatus.FMNotFoundOrDamaged = BoolAt(sysErr, "fiscalMemoryDisconnected");
    AStatus.NoClientDisplay = BoolAt(sysErr, "displayDisconnected");
    // Formatted only when the journal says outright that it needs no set-up.
    const auto init = jInfo.find("journalInitRequired");
    AStatus.FMFormatted = init != jInfo.end() && init->is_boolean() && !init->get<bool>();
    return true;
}

// Two independent queries: if one fails, its fields stay empty and the other is still made. The
// result counts as a success once a name or a tax number is present.
TFiscalDiagInfo TOPitFiscalDevice::ReadDiagnosticInfo() {
    TFiscalDiagInfo info;
    TJson answer;
    std::string err;
    if (SendFiscalCommand(Command("GetSoftwareVersion"), answer, err)) {
        if (HasObj(answer, "swVersion")) {
            // The fixed prefix makes Name non-empty whenever the version object exists, even
            // without a version in it, so this alone makes Success true.
            info.Name = "OPit " + TextAt(answer["swVersion"], "MCVersion");
            info.FwRev = TextAt(answer["swVersion"], "Release");
        }
    } else {
        Log("GetSoftwareVersion esuat: " + err);
    }
    if (SendFiscalCommand(Command("GetCompanyData"), answer, err)) {
        if (HasObj(answer, "companyData")) {
            info.TaxNumber = Trim(TextAt(answer["companyData"], "cui"));
            info.SerialNumber = Trim(TextAt(answer["companyData"], "fiscalSeries"));
        }
    } else {
        Log("GetCompanyData esuat: " + err);
    }
    info.Success = !info.Name.empty() || !info.TaxNumber.empty();
    if (!info.Success) info.ErrorMsg = "Nu s-au putut citi datele de diagnoza.";
    return info;
}

// Not read from this register: no command is sent, and callers get an empty text with false.
bool TOPitFiscalDevice::ReadDateTime(std::string& ADateTime) {
    ADateTime.clear();
    return false;
}

// Nothing reaches the register yet. Any unfinished receipt is thrown away, the subtotal discount
// is switched off, and the data for the head of the sale is stored until CloseFiscalReceipt.
TFiscalReceiptResult TOPitFiscalDevice::OpenFiscalReceipt(int OperNum, const std::string&,
                                                          int TillNum,
                                                          const std::string& ABuyerCUI) {
    ClearBuffers();
    FTotDiscountSet = false;
    FPosNo = std::to_string(TillNum);
    FCashier = "Operator " + std::to_string(OperNum);
    FCui = Trim(ABuyerCUI);
    TFiscalReceiptResult r;
    r.Success = true;
    return r;
}

// Adds one line to the buffer. The name is cut to 40 characters and the unit to 10, counted in
// code points.
TFiscalReceiptResult TOPitFiscalDevice::SellPLU(const std::string& PluName,
                                                TFiscalVATClass VATClass, double Price,
                                                double Quantity, const std::string& Unit_, int,
                                                double ADiscountValue, bool ADiscountIsPercent,
                                                bool ADiscountEligible) {
    TFiscalReceiptResult r;
    if (Quantity < 0) {
        r.ErrorMsg =
            "Stornare (cantitate negativa) nu este confirmata ca suportata la OPit (nicio "
            "documentatie disponibila despre conventia corecta pentru acest caz).";
        r.Refused = true;  // nothing sent
        return r;
    }
    TOPitPendingProduct p;
    p.Name = FirstChars(PluName, 40);
    p.Unit_ = FirstChars(Unit_, 10);
    p.Quantity = Quantity;
    p.Price = Price;
    p.VatId = OPitVatId(VATClass);
    if (ADiscountValue != 0) {
        if (ADiscountIsPercent) {
            p.DiscountType = "1";
            p.DiscountValue = ADiscountValue;
        } else {
            p.DiscountType = "0";
            // The amount given is for the whole line but is stored per unit, because LineTotal
            // multiplies it by the quantity: -3 on 2 pieces is kept as -1.5. A quantity of 0
            // cannot be divided by, so the amount stays as it is.
            p.DiscountValue = Quantity != 0 ? ADiscountValue / Quantity : ADiscountValue;
        }
    }
    // Matters only for the subtotal discount; the line's own discount applies regardless.
    p.IsDiscountable = ADiscountEligible;
    FProducts.push_back(std::move(p));
    r.Success = true;
    return r;
}

// Only remembers the discount. It is worked out at closing, so products added after this call
// share in it too. A second call replaces the first, and 0 removes it.
TFiscalReceiptResult TOPitFiscalDevice::ApplySubtotalDiscount(double ADiscountValue,
                                                              bool ADiscountIsPercent) {
    FTotDiscountSet = ADiscountValue != 0;
    FTotDiscountIsPercent = ADiscountIsPercent;
    FTotDiscountValue = ADiscountValue;
    TFiscalReceiptResult r;
    r.Success = true;
    r.RemainingChanges = -1;
    return r;
}

TFiscalReceiptResult TOPitFiscalDevice::Payment(TFiscalPaymentType PType, double Amount,
                                                double& AChange, int ARawCode) {
    // A raw code of 0 or more is sent as it is and overrides the mapping from the type. Payments
    // are appended, so a receipt may be paid in several parts.
    FPayments.push_back({ARawCode >= 0 ? ARawCode : OPitPaymentMethodId(PType), Amount});
    // Amounts are not compared with the receipt total here, so no change is ever reported.
    AChange = 0;
    TFiscalReceiptResult r;
    r.Success = true;
    return r;
}

// Checks the buffers, splits the subtotal discount by VAT identifier, builds the "sale" command
// and sends it. Buffers are emptied only after success. After a failure with Refused false the
// register may have issued the receipt, so the caller should not simply repeat the call.
TFiscalReceiptResult TOPitFiscalDevice::CloseFiscalReceipt() {
    TFiscalReceiptResult r;
    if (FProducts.empty() || FPayments.empty()) {
        r.ErrorMsg =
            FProducts.empty() ? "Niciun produs adaugat pe bon." : "Nicio incasare adaugata pe bon.";
        r.Refused = true;  // nothing sent
        return r;
    }
    // The base over which a fixed discount is shared, after each line's own discount.
    double eligible = 0;
    for (const auto& p : FProducts)
        if (p.IsDiscountable) eligible += LineTotal(p);
    // Per VAT identifier, in the order the identifiers first appear.
    std::vector<std::pair<std::string, double>> spread;
    // A fixed amount is divided by the base, so a base under half a cent is ruled out; a
    // percentage needs no division and passes without that test.
    if (FTotDiscountSet && (FTotDiscountIsPercent || std::fabs(eligible) >= 0.005)) {
        for (const auto& p : FProducts) {
            if (!p.IsDiscountable) continue;
            const double t = LineTotal(p);
            if (std::fabs(t) < 0.005) continue;
            // Each line takes its part, rounded to cents. A fixed -10 over lines of 60 and 40
            // gives -6 and -4; a percentage of -10 on the line of 60 also gives -6.
            const double share =
                RoundMoney(FTotDiscountIsPercent ? t * FTotDiscountValue / 100.0
                                                 : t / eligible * FTotDiscountValue);
            if (std::fabs(share) < 0.005) continue;
            // A linear search in a vector keeps the identifiers in order of first appearance,
            // which a map sorted by key would not.
            auto it = std::find_if(spread.begin(), spread.end(),
                                   [&](const auto& e) { return e.first == p.VatId; });
            if (it == spread.end())
                spread.emplace_back(p.VatId, share);
            else
                it->second += share;
        }
    }

    TJson sale = TJson::object();
    sale["sysInfo"] = TJson{{"posNo", FPosNo}, {"cashier", FCashier}};
    // Sent only for a buyer with a fiscal code; the field is left out entirely otherwise.
    if (!FCui.empty()) sale["custInfo"] = TJson{{"cui", FCui}};
    TJson products = TJson::array();
    for (const auto& p : FProducts) {
        TJson o = TJson::object();
        o["name"] = p.Name;
        o["um"] = p.Unit_;
        o["quantity"] = OPitFormatAmount(p.Quantity);
        o["price"] = OPitFormatAmount(p.Price);
        o["vatId"] = p.VatId;
        // An empty type means the line has no discount, and then both fields are left out.
        if (!p.DiscountType.empty()) {
            o["discountType"] = p.DiscountType;
            o["discountValue"] = OPitFormatAmount(p.DiscountValue);
        }
        products.push_back(std::move(o));
    }
    sale["products"] = std::move(products);
    TJson payments = TJson::array();
    for (const auto& p : FPayments)
        payments.push_back(
            TJson{{"paymentMethodId", p.MethodID}, {"value", OPitFormatAmount(p.Amount)}});
    sale["paymentMethods"] = std::move(payments);
    if (!FTexts.empty()) {
        TJson texts = TJson::array();
        // Free texts are placed at the head of the receipt, whenever PrintFiscalText was called in
        // relation to the sales.
        for (const auto& t : FTexts) texts.push_back(TJson{{"freeText", t}, {"position", "head"}});
        sale["freeTexts"] = std::move(texts);
    }
    if (!spread.empty()) {
        TJson tot = TJson::array();
        // The type is "0" even when the discount was given as a percentage, because the shares
        // have already been turned into amounts.
        for (const auto& [vat, sum] : spread)
            tot.push_back(TJson{
                {"vatId", vat}, {"discountType", "0"}, {"discountValue", OPitFormatAmount(sum)}});
        sale["totDiscount"] = std::move(tot);
    }

    TJson answer;
    std::string err;
    if (!SendFiscalCommand(TJson{{"sale", sale}}, answer, err, &r.Refused)) {
        // The buffered receipt stays: the caller may close again or cancel.
        r.ErrorMsg = "Sale esuat: " + err;
        return r;
    }
    const TJson& resp = ObjAt(answer, "saleResponse");
    // Numbers missing from the answer read as 0; the sale still counts as done.
    r.ZReportNum = IntAt(resp, "ZNo");
    r.SlipNumber = IntAt(resp, "recNo");
    r.Success = true;
    ClearBuffers();
    FTotDiscountSet = false;
    return r;
}

// Does not touch the buffers and sends nothing; the receipt can still be closed or cancelled in
// the usual way.
TFiscalReceiptResult TOPitFiscalDevice::ForceCloseWithExactPayment(TFiscalPaymentType) {
    TFiscalReceiptResult r;
    r.ErrorMsg =
        "Inchidere fortata cu plata exacta nu este suportata la OPit (arhitectura fara bon "
        "\"deschis\" pe device pana la trimiterea finala).";
    return r;
}

// Answers without asking the register. WholeAtClose tells callers that the receipt exists on this
// side only until it is closed; the other fields keep their defaults.
bool TOPitFiscalDevice::ReadReceiptState(TFiscalReceiptState& AState) {
    AState = TFiscalReceiptState{};
    AState.WholeAtClose = true;
    return true;
}

// Emptying the buffers is enough, since nothing is sent before closing. A sale already accepted by
// the register is not undone by this.
bool TOPitFiscalDevice::CancelFiscalReceipt(std::string& AErrorMsg) {
    ClearBuffers();
    AErrorMsg.clear();
    return true;
}

// Any type other than frZ is printed as an "X" report.
TFiscalReceiptResult TOPitFiscalDevice::PrintReport(TFiscalReportType RType) {
    const TJson cmd{{"report", TJson{{"type", RType == frZ ? "Z" : "X"}}}};
    return SendCommandResult(cmd, "Eroare printare raport: ");
}

// One operation serves both directions and the sign of the amount decides: -50 is sent as
// "-50,00". With a blank text the description follows the sign, and 0 counts as a deposit.
TFiscalReceiptResult TOPitFiscalDevice::CashInOut(int, const std::string&, double AAmount,
                                                  const std::string& AText) {
    const std::string desc =
        !IsBlank(AText) ? AText : (AAmount >= 0 ? "Depunere numerar" : "Retragere numerar");
    const TJson cmd{{"cashOperation", TJson{{"operationType", "Current"},
                                            {"amount", OPitFormatAmount(AAmount)},
                                            {"description", desc}}}};
    return SendCommandResult(cmd, "Eroare depunere/retragere numerar: ");
}

// The moments are sent as given, with seconds and without widening to whole days, so the caller
// must choose the hours.
TFiscalReceiptResult TOPitFiscalDevice::PrintPeriodicSummary(TTimePoint AFrom, TTimePoint ATo) {
    const TJson cmd{{"report", TJson{{"type", "Periodic"},
                                     {"startDate", OPitDateTime(AFrom, true)},
                                     {"stopDate", OPitDateTime(ATo, true)},
                                     {"media", "Printer"},
                                     {"size", "Compressed"}}}};
    return SendCommandResult(cmd, "Eroare raport periodic: ");
}

// Uses the form without seconds, unlike the printed periodic report.
TFiscalReceiptResult TOPitFiscalDevice::ExportXMLReport(TTimePoint AFrom, TTimePoint ATo,
                                                        const std::string& AOutputFile) {
    const TJson report{{"type", "XMLByDate"},
                       {"startDate", OPitDateTime(AFrom, false)},
                       {"stopDate", OPitDateTime(ATo, false)}};
    return SendExportCommand(report, AOutputFile);
}

TFiscalReceiptResult TOPitFiscalDevice::ExportXMLReportByZ(int AStartZ, int AEndZ,
                                                           const std::string& AOutputFile) {
    // A reversed range is rejected before any request; equal numbers are allowed and ask for a
    // single report.
    if (AEndZ < AStartZ) {
        TFiscalReceiptResult r;
        r.ErrorMsg = "Numarul Z de inceput trebuie sa fie mai mic sau egal cu cel de sfarsit.";
        return r;
    }
    const TJson report{
        {"type", "XML"}, {"startZ", std::to_string(AStartZ)}, {"stopZ", std::to_string(AEndZ)}};
    return SendExportCommand(report, AOutputFile);
}

TFiscalReceiptResult TOPitFiscalDevice::SetDateTime(TTimePoint ADateTime) {
    const TJson cmd{{"dateTime", TJson{{"value", OPitDateTime(ADateTime, true)}}}};
    return SendCommandResult(cmd, "Eroare setare data/ora: ");
}

// Rates not found in the answer keep their default values, and entries with identifiers other than
// A to E are ignored.
bool TOPitFiscalDevice::ReadVATRates(TFiscalVATRates& ARates) {
    ARates = TFiscalVATRates{};
    TJson answer;
    std::string err;
    if (!SendFiscalCommand(Command("GetVatRates"), answer, err)) {
        Log("GetVatRates esuat: " + err);
        return false;
    }
    const auto arr = answer.find("VATRates");
    if (arr == answer.end() || !arr->is_array()) return false;
    for (const auto& e : *arr) {
        if (!e.is_object()) continue;
        std::string id = TextAt(e, "vatId");
        // A missing rate is read as 0. A null one becomes an empty text, which fails to parse
        // below and also ends as 0.
        std::string rateText = e.contains("vatRate") ? TextAt(e, "vatRate") : "0";
        for (auto& c : rateText)
            if (c == ',') c = '.';
        double rate = 0;
        try {
            std::size_t used = 0;
            rate = std::stod(Trim(rateText), &used);
            // The whole text must be a number: "19,00" was changed to "19.00" and gives 19, but
            // "19%" stops after 2 of 3 characters and gives 0.
            if (used != Trim(rateText).size()) rate = 0;
        } catch (...) {
            rate = 0;
        }
        id = UpperAscii(id);
        if (id == "A")
            ARates.RateA = rate;
        else if (id == "B")
            ARates.RateB = rate;
        else if (id == "C")
            ARates.RateC = rate;
        else if (id == "D")
            ARates.RateD = rate;
        else if (id == "E")
            ARates.RateE = rate;
    }
    return true;
}

// All five rates are sent in every call, so the caller must fill in the ones that are not changing
// as well. A rate of 19 goes out as "19,00".
TFiscalReceiptResult TOPitFiscalDevice::SetVATRates(const TFiscalVATRates& ARates) {
    TFiscalReceiptResult r;
    r.RemainingChanges = -1;
    TJson rates = TJson::array();
    const std::pair<const char*, double> list[] = {{"A", ARates.RateA},
                                                   {"B", ARates.RateB},
                                                   {"C", ARates.RateC},
                                                   {"D", ARates.RateD},
                                                   {"E", ARates.RateE}};
    for (const auto& [id, rate] : list)
        rates.push_back(TJson{{"vatId", id}, {"vatRate", OPitFormatAmount(rate)}});
    return SendCommandResult(TJson{{"VATRates", rates}}, "Eroare setare cote TVA: ", r);
}

// The command writes the whole company record, so the tax code and fiscal series are read first
// and sent back unchanged. Only the first two lines are used, as name and address; a missing
// address is sent as empty text.
TFiscalReceiptResult TOPitFiscalDevice::SetHeaderLines(const std::vector<std::string>& ALines) {
    TFiscalReceiptResult r;
    r.RemainingChanges = -1;
    if (ALines.empty()) {
        r.ErrorMsg = "Nicio linie de antet furnizata.";
        return r;
    }
    std::string cui, series;
    TJson answer;
    std::string err;
    if (SendFiscalCommand(Command("GetCompanyData"), answer, err)) {
        const TJson& cd = ObjAt(answer, "companyData");
        cui = Trim(TextAt(cd, "cui"));
        series = Trim(TextAt(cd, "fiscalSeries"));
    } else {
        Log("GetCompanyData (pre-antet) esuat: " + err);
    }
    // Also catches a failed read, which leaves both texts empty. Nothing has been written at this
    // point.
    if (cui.empty() || series.empty()) {
        r.ErrorMsg =
            "Nu s-au putut citi CUI/serie fiscala existente de pe device (ambele sunt "
            "obligatorii la SetCompanyData) - antetul nu a fost modificat.";
        return r;
    }
    const TJson cmd{{"companyData", TJson{{"name", ALines[0]},
                                          {"address", ALines.size() > 1 ? ALines[1] : ""},
                                          {"cui", cui},
                                          {"fiscalSeries", series}}}};
    // Reusing answer is fine here because cui and series are copies and no longer point into it.
    if (SendFiscalCommand(cmd, answer, err)) {
        r.Success = true;
        return r;
    }
    // The register's own code name reaches this text through Exchange, which puts nativeCode in
    // brackets after the number. The comparison ignores case.
    if (UpperAscii(err).find("ILLEGAL_COMMAND") != std::string::npos)
        r.ErrorMsg = "Device-ul refuza modificarea antetului (" + err + "). " +
                     "Cel mai probabil datele companiei (nume/adresa) au fost deja setate " +
                     "la fiscalizare si nu mai pot fi reprogramate prin API - necesita o " +
                     "procedura formala de refiscalizare, nu se poate rezolva din aceasta "
                     "aplicatie.";
    else
        r.ErrorMsg = "Eroare setare antet (SetCompanyData): " + err;
    return r;
}

// Success always gives two entries, name then address, even if they are empty. That is the order
// SetHeaderLines expects.
bool TOPitFiscalDevice::ReadHeaderLines(std::vector<std::string>& ALines, int& ARemainingChanges) {
    ARemainingChanges = -1;
    ALines.clear();
    TJson answer;
    std::string err;
    if (!SendFiscalCommand(Command("GetCompanyData"), answer, err)) {
        Log("GetCompanyData esuat: " + err);
        return false;
    }
    if (!HasObj(answer, "companyData")) return false;
    ALines.push_back(Trim(TextAt(answer["companyData"], "name")));
    ALines.push_back(Trim(TextAt(answer["companyData"], "address")));
    return true;
}

TFiscalReceiptResult TOPitFiscalDevice::SetFooterLines(const std::vector<std::string>&) {
    return Refusal(
        "OPit nu are footer persistent la nivel de device (doar text liber per bon, prin comanda "
        "de vanzare).");
}

bool TOPitFiscalDevice::ReadFooterLines(std::vector<std::string>& ALines) {
    ALines.clear();
    return false;
}

// A fixed list, given without asking the register. Identifier 1 appears twice, so a slot cannot be
// found by its identifier alone.
bool TOPitFiscalDevice::ReadPaymentNames(std::vector<TFiscalPaymentSlot>& ASlots) {
    ASlots = {{0, "Cash", false},
              {3, "Card", false},
              {1, "Check", false},
              {1, "Voucher", false},
              {2, "Credit", false}};
    return true;
}

TFiscalReceiptResult TOPitFiscalDevice::SetPaymentName(int, const std::string&) {
    return Refusal("OPit nu suporta redenumirea metodelor de plata (fixe in API).");
}

// Nothing is queried: the outputs are cleared and false tells the caller that they hold no data.
bool TOPitFiscalDevice::ReadFiscalRegistration(std::string& ACUI, std::string& AFMNum,
                                               bool& AVATPayer) {
    ACUI.clear();
    AFMNum.clear();
    AVATPayer = false;
    return false;
}

TFiscalReceiptResult TOPitFiscalDevice::SetFiscalRegistration(const std::string&,
                                                              const std::string&, bool) {
    return Refusal("Reconfirmare date fiscale nu este suportata la OPit.");
}

// Only buffers the lines for the next sale. Call it after OpenFiscalReceipt, which clears texts
// gathered earlier.
bool TOPitFiscalDevice::PrintFiscalText(const std::string& AText) {
    for (auto& line : OPitSplitTextLines(AText)) FTexts.push_back(std::move(line));
    return true;
}

// Sent at once as a document of its own; it neither uses nor changes the buffers of a receipt in
// progress.
TFiscalReceiptResult TOPitFiscalDevice::PrintNonFiscalReport(
    int, const std::string&, const std::string& ATitle, const std::vector<std::string>& ALines) {
    std::vector<std::string> lines;
    if (!ATitle.empty()) {
        lines.emplace_back("");
        // A title shorter than the width is centered. One of exactly 25 characters passes through
        // the split unchanged, and a longer one is wrapped without centering.
        if (CodePoints(ATitle).size() >= kLineWidth) {
            for (auto& l : OPitSplitTextLines(ATitle)) lines.push_back(std::move(l));
        } else {
            lines.push_back(CenterText(ATitle, static_cast<int>(kLineWidth)));
        }
    }
    for (const auto& text : ALines)
        for (auto& l : OPitSplitTextLines(text)) lines.push_back(std::move(l));
    TJson textLines = TJson::array();
    // An empty line is sent as one blank, so that no printLine is ever an empty text.
    for (const auto& l : lines) textLines.push_back(TJson{{"printLine", l.empty() ? " " : l}});
    const TJson cmd{{"nonFiscalReceipt",
                     TJson{{"hasHeader", true}, {"hasFooter", true}, {"textLines", textLines}}}};
    TFiscalReceiptResult r;
    TJson answer;
    std::string err;
    if (!SendFiscalCommand(cmd, answer, err)) {
        r.ErrorMsg = "Tiparire document nefiscal esuata: " + err;
        return r;
    }
    const TJson& resp = ObjAt(answer, "nonFiscalReceipt");
    r.ZReportNum = IntAt(resp, "ZNo");
    r.SlipNumber = IntAt(resp, "recNo");
    r.Success = true;
    return r;
}

}  // namespace kv
