// OPit fiscal registers: the requests and the reading of the answers as pure
// functions (no I/O), so what goes on the wire can be checked on its own.
//
// A command is one POST of an envelope, written compact with every character
// below 32 or above 127 as a \u escape:
//   {"requestId":"rq_XXXXXXXX","callBack":"","fiscalCommand":{<command>}}
// (the export's envelope has no "callBack"). The answer of a command is
//   {"success":true,"extras":{"result":{"fiscalResult":"<inner JSON as text>"}}}
// where the inner object's "result"."code" is 0 when the register carried the
// command out; the export answers the file itself.
//
// Amounts travel as texts with two decimals and a comma ("12,50"), dates as
// "hhnnssddmmyy" or "hhnnddmmyy" in local time, printable texts as lines of at
// most 25 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"

namespace kv {

// One buffered sale line.
struct TOPitPendingProduct {
    std::string Name;   // first 40 characters
    std::string Unit_;  // first 10 characters
    double Quantity = 0.0;
    double Price = 0.0;
    std::string VatId;
    // "": no line adjustment; "0": an amount per unit; "1": a percentage.
    std::string DiscountType;
    // Signed: negative lowers the line, positive raises it; 0 without adjustment.
    double DiscountValue = 0.0;
    bool IsDiscountable = false;
};

struct TOPitPendingPayment {
    std::int32_t MethodID = 0;
    double Amount = 0.0;
};

// A whole fiscal receipt as the register takes it at its close.
struct TOPitReceipt {
    std::string PosNo;
    std::string Cashier;
    std::string Cui;  // empty: no buyer
    std::vector<std::string> Texts;
    std::vector<TOPitPendingProduct> Products;
    std::vector<TOPitPendingPayment> Payments;
    // The subtotal adjustment, spread over the VAT groups of the eligible lines.
    bool TotDiscountSet = false;
    bool TotDiscountIsPercent = false;
    double TotDiscountValue = 0.0;
};

// Width of a printed line, in characters.
constexpr std::size_t kOPitLineWidth = 25;

// Half away from zero to 0.01.
double RoundMoney(double AValue);
// Price x quantity with the line's own adjustment.
double LineTotal(const TOPitPendingProduct& AProduct);
// Two decimals, a comma, no thousands separator: 12.5 -> "12,50".
std::string OPitFormatAmount(double AValue);
// "hhnnssddmmyy" (with seconds) or "hhnnddmmyy" in local time.
std::string OPitDateTime(TTimePoint AWhen, bool ASeconds);
// The text as printable lines of at most 25 characters.
std::vector<std::string> OPitSplitTextLines(const std::string& AText);
// The first ACount characters of a UTF-8 text (a stray byte counts as one).
std::string OPitFirstChars(const std::string& AText, std::size_t ACount);
// The number of characters of a UTF-8 text, counted as OPitFirstChars does.
std::size_t OPitCharCount(const std::string& AText);

namespace opit {

using TJson = nlohmann::ordered_json;

// The envelope of a command, and of the export's report.
TJson Envelope(const std::string& ARequestId, const TJson& ACommand);
TJson ExportEnvelope(const std::string& ARequestId, const TJson& AReport);
// The body that carries an envelope.
std::string RequestBody(const TJson& AEnvelope);

// The answer of a command. On Ok, Inner is the register's inner answer; else
// Error says why and Refused whether the register provably did not carry the
// command out (it answered a failure or an error code); an answer that cannot
// be read leaves Refused false.
struct TAnswer {
    bool Ok = false;
    bool Refused = false;
    std::string Error;
    TJson Inner = TJson::object();
};
TAnswer ReadAnswer(const std::string& ABody);

// The commands.
TJson Command(const char* ACode);  // {"command":{"cmdCode":ACode}}
// The whole receipt, with the subtotal adjustment spread per VAT identifier in
// the order the identifiers first appear.
TJson SaleCommand(const TOPitReceipt& AReceipt);
TJson ReportCommand(bool AZReport);
TJson PeriodicReportCommand(TTimePoint AFrom, TTimePoint ATo);
TJson CashOperationCommand(double AAmount, const std::string& ADescription);
TJson DateTimeCommand(TTimePoint AWhen);
// The VAT identifiers with their rates, in the order given.
TJson VatRatesCommand(const std::vector<std::pair<std::string, double>>& ARates);
TJson CompanyDataCommand(const std::string& AName, const std::string& AAddress,
                         const std::string& ACui, const std::string& AFiscalSeries);
// Each line printed as it is; an empty one as a blank.
TJson NonFiscalReceiptCommand(const std::vector<std::string>& ALines);
// The reports of the export.
TJson XmlByDateReport(TTimePoint AFrom, TTimePoint ATo);
TJson XmlByZReport(int AStartZ, int AEndZ);

// Reading the members of an answer; a missing member or one of another kind
// reads as false, an empty object, empty text or 0.
bool BoolAt(const TJson& AObj, const char* AName);
const TJson& ObjAt(const TJson& AObj, const char* AName);
bool HasObj(const TJson& AObj, const char* AName);
// A member as text: strings as they are, numbers and the rest as JSON.
std::string TextAt(const TJson& AObj, const char* AName);
std::int32_t IntAt(const TJson& AObj, const char* AName);

}  // namespace opit
}  // namespace kv
