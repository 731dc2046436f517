/*
 * Turns the sale a till posts into the store's receipt record, saves it and tells the till what
 * became of it; it also hands out order numbers. HandleReceiptsCreate leads the way: parse, check
 * the module, lines and amounts, save through SaveWithRetries, then answer as blocked, duplicate,
 * spooled or saved. Only a newly saved receipt goes on to AfterSave, which updates the kitchen
 * displays, replays the spool and prints labels. The raw body travels beside the parsed record
 * because the journal and the spool are given the text as it was sent.
 */
#include "salesapi/SaleReceiptRoutes.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "host/RouteHelpers.h"
#include "platform/Text.h"
#include "platform/Timeouts.h"
#include "salesapi/PendingOrderRoutes.h"
#include "salesapi/ReceiptSpool.h"
#include "salesapi/SalesApiRoutes.h"
#include "stores/osskds/OssKdsStore.h"
#include "stores/sales/SaleAmountCheck.h"
#include "stores/sales/SalesStore.h"
#include "stores/sessions/SaleGuards.h"
#include "stores/sqlite/SalesDb.h"

namespace kv {

namespace {

// Returns 0 whenever JsonWholeNumber reports failure, whatever it may have left in v.
int64_t WholeOrZero(const TJson& AObj, const char* AKey) {
    int64_t v = 0;
    return JsonWholeNumber(AObj, AKey, v) ? v : 0;
}

// An empty object still makes a line, with product 0, quantity 0 and total 0. LineTotal is taken
// as sent and not worked out from quantity, price and discounts; CoherenceWarning adds up these
// sent values.
TSalesReceiptLineInput LineFrom(const TJson& o) {
    TSalesReceiptLineInput l;
    l.ProductID = JsonInt(o, "productId", 0);
    l.ProductName = JsonStr(o, "productName");
    l.Quantity = JsonNum(o, "quantity", 0);
    l.UnitMeasure = JsonStr(o, "unitMeasure");
    l.UnitPrice = JsonNum(o, "unitPrice", 0);
    l.VatClass = JsonStr(o, "vatClass");
    l.DiscountValue = JsonNum(o, "discountValue", 0);
    l.TierDiscountValue = JsonNum(o, "tierDiscountValue", 0);
    l.LineTotal = JsonNum(o, "lineTotal", 0);
    l.Note = JsonStr(o, "note");
    l.MarcajSentQty = JsonNum(o, "marcajSentQty", 0);
    return l;
}

// Amount and TenderedAmount are read independently; a missing one becomes 0 and is not filled in
// from the other.
TSalesReceiptPaymentInput PaymentFrom(const TJson& o) {
    TSalesReceiptPaymentInput p;
    p.PaymentModeID = JsonInt(o, "paymentModeId", 0);
    p.PaymentModeName = JsonStr(o, "paymentModeName");
    p.Amount = JsonNum(o, "amount", 0);
    p.TenderedAmount = JsonNum(o, "tenderedAmount", 0);
    return p;
}

TSalesReceiptCardTxInput CardTxFrom(const TJson& o) {
    TSalesReceiptCardTxInput t;
    t.PaymentModeID = JsonInt(o, "paymentModeId", 0);
    t.PaymentModeName = JsonStr(o, "paymentModeName");
    // The default is false, so a transaction that does not state its outcome is recorded as
    // unsuccessful.
    t.Success = JsonBool(o, "success", false);
    t.Status = JsonStr(o, "status");
    t.ResultCode = JsonInt(o, "result", 0);
    t.ErrorCode = JsonInt(o, "errorCode", 0);
    t.ErrorMessage = JsonStr(o, "errorMessage");
    t.Reference = JsonStr(o, "reference");
    t.DeclineCode = JsonStr(o, "declineCode");
    t.DeclineReason = JsonStr(o, "declineReason");
    t.RRN = JsonStr(o, "rrn");
    t.AuthID = JsonStr(o, "authID");
    // Amount, Tip and Cashback are 64-bit whole numbers here, unlike the floating-point amounts of
    // lines and payments.
    t.Amount = WholeOrZero(o, "amount");
    t.MaskedPAN = JsonStr(o, "maskedPAN");
    t.CardScheme = JsonStr(o, "cardScheme");
    t.Cardholder = JsonStr(o, "cardholder");
    t.ProviderRef = JsonStr(o, "providerRef");
    t.MerchantID = JsonStr(o, "merchantID");
    t.TerminalID = JsonStr(o, "terminalID");
    t.AID = JsonStr(o, "aid");
    t.STAN = JsonStr(o, "stan");
    t.BatchNum = JsonStr(o, "batchNum");
    t.ReceiptNumber = JsonStr(o, "receiptNumber");
    t.HostRRN = JsonStr(o, "hostRRN");
    t.HostAuthID = JsonStr(o, "hostAuthID");
    t.HostCode = JsonInt(o, "hostCode", 0);
    t.Tip = WholeOrZero(o, "tip");
    t.Cashback = WholeOrZero(o, "cashback");
    t.Currency = JsonStr(o, "currency");
    t.TransDate = JsonStr(o, "transDate");
    t.TransTime = JsonStr(o, "transTime");
    t.PayInterface = JsonInt(o, "payInterface", 0);
    return t;
}

// Reads an array of objects; an absent member or one that is no array gives
// none. False when an element is no object.
template <typename T, typename F>
bool ReadObjects(const TJson& AObj, const char* AKey, std::vector<T>& AOut, F AFrom) {
    // Cleared before anything else, so an absent member leaves an empty list and not the caller's
    // earlier content.
    AOut.clear();
    const TJson* a = JsonMember(AObj, AKey);
    if (!a || !a->is_array()) return true;
    for (const TJson& e : *a) {
        // AOut keeps the elements read before the bad one: [{}, 5] returns false with one entry in
        // it. The result is usable only when the function returned true.
        if (!e.is_object()) return false;
        AOut.push_back(AFrom(e));
    }
    return true;
}

constexpr int kSaveTries = 4;
constexpr int kDuplicateMinutes = 10;
// Half of 0.01: sums of doubles rarely hit a decimal total exactly, and a difference this small
// vanishes when rounded to two decimals.
constexpr double kCentTolerance = 0.005;

constexpr const char* kSpooledText =
    "Bonul a fost salvat temporar pe disc (baza de date era ocupata) si se inregistreaza "
    "automat. Vanzarea NU se pierde.";

// Log may be unset, so the test stands here once instead of at each caller.
void Log(const TSalesApiServices& services, const std::string& line) {
    if (services.Log) services.Log(line);
}

// The outcome of the tries of one create request.
struct TSaveOutcome {
    // At most one of ID, Duplicate and Blocked is set. ID stays 0 for a duplicate and for a
    // blocked sale too, so ID alone does not tell that saving failed.
    int32_t ID = 0;         // the new receipt
    int32_t Duplicate = 0;  // the receipt an earlier request already stored
    bool Blocked = false;   // the 24-hour rule holds the till
    std::string BlockedSince;
    // The text of the latest failed try. It is reset when a later try succeeds or is blocked, so a
    // value on return means that the last try failed as well.
    std::optional<std::string> LastError;
};

// Up to four tries, each checking the 24-hour rule (for a sale that prints no
// fiscal receipt: one already printed is recorded whatever the rule says),
// then looking for an earlier copy of the sale and saving it in one write
// transaction. Every database failure is retried, a busy connection pool's as well,
// and after the last one the sale goes to the spool: no sale is refused
// because the database was busy. A refusal of the store for the receipt's
// own content is not retried, it reaches the caller as ESalesReceiptRefused.
TSaveOutcome SaveWithRetries(const THttpRequest& request, const TJson& body,
                             const TSalesReceiptInput& in,
                             const std::vector<TReceiptHistoryRow>& history,
                             TSaleSessions& sessions) {
    TSaveOutcome out;
    const int pauseMs = TimeoutMs("sales.receipt.retry", 120);
    for (int attempt = 1; attempt <= kSaveTries; ++attempt) {
        try {
            // Stands inside the try block, so an exception while checking the rule counts as a
            // failed attempt and is retried like a failed save. A sale with a fiscal receipt skips
            // the call altogether.
            if (!in.EmiteBonFiscal && Is24hBlockedJson(sessions, request, body, out.BlockedSince)) {
                out.Blocked = true;
                out.LastError.reset();
                return out;
            }
            // The search for an earlier copy and the save are one store call; split in two, they
            // would let a second identical request slip in between and store the sale twice.
            const TReceiptSaveResult saved =
                TSalesStore::CreateReceiptUnlessStored(in, kDuplicateMinutes, history);
            if (saved.AlreadyStored)
                out.Duplicate = saved.ID;
            else
                out.ID = saved.ID;
            out.LastError.reset();
            return out;
        } catch (const ESalesReceiptRefused&) {
            // Handlers are tried in order, so this one has to come first: the general handler
            // below would take a refusal derived from std::exception for a database failure, retry
            // it and finally spool it.
            throw;
        } catch (const std::exception& e) {
            out.LastError = e.what();
        }
        // The pause grows with each try: at 120 ms it is 120, 240 and 360 ms, 720 ms in all, spent
        // on the request's own thread. After the fourth try there is nothing left to wait for.
        if (attempt < kSaveTries)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs * attempt));
    }
    return out;
}

// The id is 0 because the sale has no receipt number yet; "spooled" tells this reply from an
// ordinary save. The notice travels in "errorMessage" although "success" is true.
void SendSpooled(THttpResponse& response) {
    TJson reply;
    reply["success"] = true;
    reply["id"] = 0;
    reply["spooled"] = true;
    reply["errorMessage"] = kSpooledText;
    SendJsonDoc(response, 200, reply);
}

// The database kept refusing the sale: it goes to the spool, and the till is
// told that it is safe only when the file was written.
void SpoolSale(THttpResponse& response, const TSalesApiServices& services,
               const std::string& rawBody, const std::string& username,
               const TSalesReceiptInput& in, const std::string& lastError) {
    Log(services, fmt::format("[Bon vanzare] Salvarea bonului pentru comanda nr. {} a ESUAT: {}",
                              in.OrderNr, lastError));
    Log(services, "[Bon vanzare] " + TSalesDb::Diagnostic());
    // Journaled before the file is written, so the sale's text has been handed to the journal even
    // when the spool then fails.
    services.JournalOp("receipt.spooled", username, rawBody);
    const std::string path =
        SpoolReceiptCommand(rawBody, username, in.OrderNr, lastError, services.Log);
    // An empty path is the sign that no file was written. The till then gets a 500 with the
    // database's error and must not take the sale as recorded.
    if (path.empty())
        return SendError(response, 500, 500, "Salvarea bonului a esuat: " + lastError);
    SendSpooled(response);
}

// The text of the warning when the lines do not add up to the total; empty
// when they do (within half a ban).
std::string CoherenceWarning(const TSalesReceiptInput& in) {
    // Lines of 10.00 and 5.50 against a total of 15.50 give no text; against 16.00 they give a
    // difference of -0.50. A negative difference means the lines fall short of the total. The
    // result is a warning only and does not stop the sale.
    double sum = 0;
    for (const auto& l : in.Lines) sum += l.LineTotal;
    if (std::fabs(sum - in.Total) <= kCentTolerance) return std::string();
    return fmt::format(
        "Bon INCOERENT: totalul bonului este {:.2f} lei, dar suma celor {} linii este {:.2f} lei "
        "(diferenta {:.2f} lei). Bonul a fost salvat asa cum a fost primit - verificati-l inainte "
        "de inchiderea de zi.",
        in.Total, in.Lines.size(), sum, sum - in.Total);
}

// The receipt's first history rows, stored in the receipt's own transaction.
std::vector<TReceiptHistoryRow> CreatedHistory(const std::string& username,
                                               const TSalesReceiptInput& in,
                                               const std::string& warning) {
    // Built before the save, so the rows cannot quote the receipt's id. The "created" row is there
    // in any case, the second one only for an incoherent receipt.
    std::vector<TReceiptHistoryRow> rows;
    rows.push_back(
        {username, "created",
         fmt::format("Bon creat - modul {}, total {:.2f} lei, stare fiscala initiala: {}.",
                     in.SaleModule, in.Total, in.FiscalStatus)});
    if (!warning.empty()) rows.push_back({username, "coherence_warning", warning});
    return rows;
}

// What follows a saved receipt; each step's failure is logged and never
// changes the reply.
void AfterSave(int32_t id, const TSalesApiServices& services, const std::string& rawBody,
               const std::string& username, const TSalesReceiptInput& in,
               const std::string& warning) {
    // Moves what the displays hold under the pending code to the real order number: with code "A7"
    // and order 42, the prefix followed by "A7" becomes "42". Trim serves only the blank test; the
    // code is used as received. This runs before DispatchSoldLines, so the earlier rows already
    // bear the order number when the sold lines follow.
    if (!Trim(in.PendingCode).empty() && services.OrderDisplays) {
        try {
            const int rows = services.OrderDisplays->RenameOrderNumber(
                kPendingKitchenPrefix + in.PendingCode, std::to_string(in.OrderNr));
            if (rows > 0)
                Log(services, fmt::format("[KDS] Marcajele comenzii in asteptare {} au trecut pe "
                                          "comanda nr. {} ({} randuri).",
                                          in.PendingCode, in.OrderNr, rows));
        } catch (const std::exception& e) {
            Log(services,
                std::string("[KDS] Mutarea marcajelor din asteptare a esuat: ") + e.what());
        }
    }
    services.JournalOp("receipt.create", username, rawBody);
    // The database has just accepted a write, a good moment to try the spooled sales again. Replay
    // enforces its own interval and does not throw, so it needs no guard beyond the null test.
    if (services.Spool) services.Spool->Replay(services.Log);

    if (!warning.empty())
        Log(services, fmt::format("[Bon #{}, comanda {}] {}", id, in.OrderNr, warning));

    // Labels are offered for every module except "market". The try block sits inside the loop, so
    // when the second of three lines fails, the third still gets its labels.
    if (in.SaleModule != "market" && services.AutoPrintProductLabels) {
        for (const auto& line : in.Lines) {
            try {
                services.AutoPrintProductLabels(line.ProductID, in.OrderNr, username,
                                                line.Quantity);
            } catch (const std::exception& e) {
                Log(services, fmt::format("[Etichete] Bon #{}: tiparirea etichetelor a esuat: {}",
                                          id, e.what()));
            }
        }
    }
    if (services.DispatchSoldLines) {
        try {
            // A sale without a positive order number goes out under its receipt id: OrderNr 0 and
            // id 815 are sent as 815.
            services.DispatchSoldLines(in.OrderNr >= 1 ? in.OrderNr : id, in);
        } catch (const std::exception& e) {
            Log(services,
                fmt::format("[KDS] Bon #{}: trimiterea la bucatarie a esuat: {}", id, e.what()));
        }
    }
}

}  // namespace

// Everything is read into a local record and moved out only at the end, so AOut is untouched when
// the result is false, even though ReadObjects may have filled a list partly.
bool ParseReceiptInput(const TJson& AObj, const std::string& AUsername, TSalesReceiptInput& AOut) {
    TSalesReceiptInput in;
    in.Username = AUsername.empty() ? JsonStr(AObj, "username") : AUsername;
    in.ClientKey = JsonStr(AObj, "clientKey");
    in.PendingCode = JsonStr(AObj, "pendingCode");
    in.SaleModule = JsonStr(AObj, "saleModule");
    in.PosNr = JsonStr(AObj, "posNr");
    in.StoreNr = JsonStr(AObj, "storeNr");
    in.OrderNr = JsonInt(AObj, "orderNr", 0);
    in.PaymentModeID = JsonInt(AObj, "paymentModeId", 0);
    in.PaymentModeName = JsonStr(AObj, "paymentModeName");
    in.EmiteBonFiscal = JsonBool(AObj, "emiteBonFiscal", false);
    in.Total = JsonNum(AObj, "total", 0);
    // Absent means "none" and not an empty text, because HandleReceiptsCreate compares with "none"
    // to decide whether a receipt may come without lines.
    in.FiscalStatus = JsonStr(AObj, "fiscalStatus", "none");
    in.FiscalJobID = JsonStr(AObj, "fiscalJobId");
    in.FiscalSlipNumber = JsonStr(AObj, "fiscalSlipNumber");
    in.FiscalError = JsonStr(AObj, "fiscalError");
    in.BuyerCUI = JsonStr(AObj, "buyerCUI");
    in.BuyerDenumire = JsonStr(AObj, "buyerDenumire");
    in.IdCasaMarcat = JsonStr(AObj, "idCasaMarcat");
    in.MentionLines = ParseMentionLines(AObj);
    in.FiscalSkippedByOperator = JsonBool(AObj, "fiscalSkippedByOperator", false);
    // Clearing EmiteBonFiscal also brings the sale under the 24-hour rule, which SaveWithRetries
    // checks only for sales without a fiscal receipt.
    if (in.FiscalSkippedByOperator) {
        // The operator chose not to print: whatever the station claimed, no
        // fiscal receipt exists for this sale.
        in.EmiteBonFiscal = false;
        in.FiscalStatus = "none";
    }
    if (!ParseReceiptLines(AObj, in.Lines) ||
        !ReadObjects(AObj, "payments", in.Payments, PaymentFrom) ||
        !ReadObjects(AObj, "cardTransactions", in.CardTransactions, CardTxFrom))
        return false;
    AOut = std::move(in);
    return true;
}

bool ParseReceiptLines(const TJson& AObj, std::vector<TSalesReceiptLineInput>& AOut) {
    return ReadObjects(AObj, "lines", AOut, LineFrom);
}

// Unlike ReadObjects, no element makes this fail: one whose text is blank is dropped. The texts
// kept are not trimmed, so " Masa 4 " retains its spaces.
std::vector<std::string> ParseMentionLines(const TJson& AObj) {
    std::vector<std::string> out;
    if (const TJson* m = JsonMember(AObj, "mentions"); m && m->is_array()) {
        for (const TJson& e : *m) {
            std::string text = JsonText(e);
            if (!Trim(text).empty()) out.push_back(std::move(text));
        }
    }
    return out;
}

void HandleReceiptsNextOrderNr(const THttpRequest& request, THttpResponse& response,
                               TSaleSessions& sessions) {
    if (!RequireSaleSession(sessions, request, response)) return;
    if (!RequirePost(request, response)) return;
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    const std::string module = JsonStr(body, "module");
    // Numbers are allocated per module, so there is no default to fall back on.
    if (module.empty()) return SendError(response, 400, 400, "\"module\" este obligatoriu.");
    int64_t nr = 0;
    // A failure here is answered at once, without the retries and the spool of a sale: no receipt
    // is at stake yet.
    try {
        nr = TSalesStore::NextOrderNr(module);
    } catch (const std::exception& e) {
        return SendError(response, 500, 500,
                         std::string("Alocarea numarului de comanda a esuat: ") + e.what());
    }
    TJson reply;
    reply["success"] = true;
    reply["orderNr"] = nr;
    SendJsonDoc(response, 200, reply);
}

void HandleReceiptsCreate(const THttpRequest& request, THttpResponse& response,
                          const TSalesApiServices& services, TSaleSessions& sessions) {
    TSaleSession session;
    if (!RequireSaleSession(sessions, request, response, session)) return;
    const std::string& username = session.Username;
    if (!RequirePost(request, response)) return;
    const std::string& rawBody = ReadRequestBody(request);
    TJson body;
    if (!ParseJsonObjectBody(request, response, body)) return;
    TSalesReceiptInput in;
    if (!ParseReceiptInput(body, username, in))
        return SendError(response, 400, 400, kJsonInvalidText);
    if (in.SaleModule.empty())
        return SendError(response, 400, 400, "\"saleModule\" este obligatoriu.");
    // A receipt without lines passes only with a total not above 0.005 and the fiscal status
    // "none". A total of 12, or any other status, is refused here, before the store is involved.
    if (in.Lines.empty() && (in.Total > kCentTolerance || in.FiscalStatus != "none"))
        return SendError(response, 400, 400, "Bonul trebuie sa aiba cel putin o linie.");
    // An empty text means the amounts are accepted. The check precedes the save, so a sale refused
    // here is neither retried nor spooled.
    if (const std::string refusal = TSaleAmountCheck().Receipt(in).Refusal(); !refusal.empty()) {
        // Kept in the journal like any refused sale.
        services.JournalOp("receipt.refused", username, rawBody);
        return SendError(response, 400, 400, refusal);
    }

    // Worked out once for three uses: the history row stored with the receipt, the log line in
    // AfterSave and "coherenceWarning" in the reply.
    const std::string warning = CoherenceWarning(in);
    TSaveOutcome saved;
    try {
        // The history rows are built once and shared by all tries. Database errors come back in
        // LastError; the handler below deals only with the store's refusals.
        saved = SaveWithRetries(request, body, in, CreatedHistory(username, in, warning), sessions);
    } catch (const ESalesReceiptRefused& e) {
        // The till may already have printed the fiscal receipt this sale
        // describes: what it sent is kept in the journal, where it can be
        // found and entered again.
        Log(services, fmt::format("[Bon vanzare] Bonul pentru comanda nr. {} a fost refuzat: {}",
                                  in.OrderNr, e.what()));
        services.JournalOp("receipt.refused", username, rawBody);
        return SendError(response, 400, 400, e.what());
    }
    // The order of these tests matters. A blocked sale and a duplicate both carry ID 0, so if the
    // ID < 1 test came first, both would be written to the spool.
    if (saved.Blocked) return Send24hBlocked(response, saved.BlockedSince);
    // A repeated request gets the existing receipt's id as a success and skips AfterSave, so no
    // labels are printed and nothing is sent to the kitchen a second time.
    if (saved.Duplicate > 0) {
        Log(services, fmt::format("[Bon vanzare] Cerere repetata pentru comanda nr. {} (casa {}) - "
                                  "bonul #{} exista deja, nu se creeaza altul.",
                                  in.OrderNr, in.IdCasaMarcat, saved.Duplicate));
        TJson reply;
        reply["success"] = true;
        reply["id"] = saved.Duplicate;
        reply["duplicate"] = true;
        return SendJsonDoc(response, 200, reply);
    }
    // A save that gave no id goes to the spool even without an error text; the reason is then
    // empty.
    if (saved.ID < 1 || saved.LastError)
        return SpoolSale(response, services, rawBody, username, in, saved.LastError.value_or(""));

    // The reply is sent only after these steps, so the till waits for them.
    AfterSave(saved.ID, services, rawBody, username, in, warning);
    TJson reply;
    reply["success"] = true;
    reply["id"] = saved.ID;
    if (!warning.empty()) reply["coherenceWarning"] = warning;
    SendJsonDoc(response, 200, reply);
}

}  // namespace kv
