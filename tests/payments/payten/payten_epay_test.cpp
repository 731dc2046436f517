// The ePay adapter against a fake terminal over TCP and a pseudo-terminal:
// the request texts, progress, outcomes and the confirm, voids, end of day,
// device information, the report, and the line's faults (silence, a drop in
// the middle of a frame, an oversized frame, a stale reply).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fakes/FakePaytenEpay.h"
#include "payments/payten/PaytenEpayAdapter.h"
#include "payments/payten/PaytenEpayFrames.h"
#include "platform/Timeouts.h"
#include "support/PayHooks.h"

using namespace kv;
using kvtest::TFakeEpayScript;
using kvtest::TFakePaytenEpay;

namespace {

std::string Bars(int ACount) {
    return std::string(static_cast<size_t>(ACount), '|');
}

// The parameter picks the link, true for TCP and false for the serial line, and every TEST_P below
// runs over both. The fake is created first, because the adapter's settings are read from it.
class EpayTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // Short waits keep the tests of silence quick. They are set through free functions and not
        // on the adapter, so TearDown has to clear them for the tests that follow.
        SetTimeoutForTests("epay.reply", 500);
        SetTimeoutForTests("epay.report", 500);
        SetTimeoutForTests("epay.lf", 200);
        FFake = std::make_unique<TFakePaytenEpay>(Tcp());
    }
    void TearDown() override {
        // The adapter goes before the fake, so it closes its line while the other end still
        // exists. It also goes before FHooks, which it was attached to and which, declared last,
        // would otherwise be destroyed first.
        FAdapter.reset();
        FFake.reset();
        ClearTimeoutsForTests();
    }
    bool Tcp() const { return GetParam(); }
    // Fills in the settings of one link and leaves the other's at their defaults. It asks FFake
    // for the port, so it can't be called before SetUp.
    TProviderConfig Config() const {
        TProviderConfig c;
        c.EpayTerminalName = "T1";
        if (Tcp()) {
            c.EpayHost = "127.0.0.1";
            c.EpayPort = FFake->TcpPort();
        } else {
            c.EpayComPort = FFake->SerialPort();
        }
        return c;
    }
    // Hooks are attached before Connect, so nothing reported while connecting is missed. The check
    // is an EXPECT because gtest's ASSERT macros need a function returning void. The reference
    // holds until TearDown or the next call, which replaces the adapter.
    TPaytenEpayAdapter& Connected() {
        FAdapter = std::make_unique<TPaytenEpayAdapter>(Config());
        FHooks.Attach(*FAdapter);
        EXPECT_TRUE(FAdapter->Connect()) << FAdapter->GetLastError();
        return *FAdapter;
    }
    // Gives an empty text when nothing was sent, so a comparison fails cleanly instead of reading
    // past an empty list.
    std::string LastRequest() {
        auto r = FFake->Requests();
        return r.empty() ? std::string() : r.back();
    }

    std::unique_ptr<TFakePaytenEpay> FFake;
    std::unique_ptr<TPaytenEpayAdapter> FAdapter;
    kvtest::TPayHooks FHooks;
};

TEST_P(EpayTest, PurchaseSendsItsTextReportsProgressAndConfirms) {
    auto& a = Connected();
    TFakeEpayScript s;
    // Three progress messages the adapter knows and one it doesn't. "001" carries a text to show,
    // "062" and "065" a reader or pinpad state, and "099" must be skipped without ending the wait
    // for the final reply.
    s.Progress = {"001|x|x|Introduceti cardul", "062|x|2", "065|x|1", "099|stray"};
    s.Final = TFakePaytenEpay::Approval("000100");
    FFake->QueueScript(s);
    ASSERT_TRUE(a.Purchase(1250)) << a.GetLastError();
    const auto reqs = FFake->Requests();
    // The confirm is already among the requests when Purchase returns. It repeats the receipt
    // number exactly as the terminal sent it, zeros included.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0], "T1|010||1250" + Bars(14));
    EXPECT_EQ(reqs[1], "T1|030|000100|1");

    const auto statuses = FHooks.Statuses();
    // The first status is the adapter's own, announcing the request with 1250 shown as 12.50.
    // "099" adds no status and shows up in the log alone.
    const std::vector<std::string> expected = {
        "Payten ePay: tip=010 suma=12.50", "Payten ePay: Introduceti cardul",
        "Payten ePay: status cititor card=2", "Payten ePay: status pinpad=1"};
    EXPECT_EQ(statuses, expected);
    EXPECT_TRUE(FHooks.Logged("Mesaj neasteptat primit (identificator=099), ignorat"));

    // Progress messages raise no result: one purchase gives one result event, whatever came before
    // the final reply.
    ASSERT_EQ(FHooks.ResultCount(), 1u);
    const auto r = FHooks.LastResult();
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(r.Amount, 1250);
    EXPECT_EQ(r.MaskedPAN, "541333******0011");
    EXPECT_EQ(r.ReceiptNumber, "000100");
    EXPECT_EQ(r.ProviderRef, "ePay-Invoice=000100");
    EXPECT_EQ(r.AuthID, "AUTH42");
    EXPECT_EQ(r.CardScheme, "MASTERCARD");
    EXPECT_EQ(r.TerminalID, "T0000001");
    EXPECT_EQ(r.BatchNumber, "17");
    EXPECT_EQ(r.STAN, "000321");
    EXPECT_EQ(r.MerchantID, "M00000000042");
    EXPECT_EQ(r.AID, "A0000000041010");
    EXPECT_EQ(r.RRN, "512345678901");
}

TEST_P(EpayTest, FinalRepliesTable) {
    struct TCase {
        const char* Name;
        std::string Final;
        bool Answer;
        // Events counts the results raised and Confirms the requests sent after the purchase
        // itself. Result and ErrorCode are compared when a result was raised.
        int Events;
        int Confirms;
        int Result, ErrorCode;
        std::string Error;  // the last error after a false answer
    };
    // A decline is confirmed just like an approval. A response of 19 fields is too short to read,
    // so it gives neither a result nor a confirm. A terminal error, "002", raises a result of 2
    // with -99 but has no transaction to confirm.
    const TCase cases[] = {
        {"declined", TFakePaytenEpay::Decline("000101", "05", "Card blocat"), false, 1, 1, 1, -6,
         "Card blocat (05)"},
        {"code 4", TFakePaytenEpay::Approval("000102", "4"), true, 1, 1, 0, 0, ""},
        {"19 fields", TFakePaytenEpay::Approval("000103", "1", 19), false, 0, 0, 0, 0,
         "Transaction response cu prea putine campuri (19)"},
        {"terminal error", "002|x|7|Hartie lipsa", false, 1, 0, 2, -99,
         "Eroare terminal (tip 7): Hartie lipsa"},
    };
    auto& a = Connected();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // One adapter and one fake serve all the rows, so their counters keep growing and each row
        // is judged by the difference from here.
        const size_t events = FHooks.ResultCount();
        const size_t requests = FFake->Requests().size();
        TFakeEpayScript s;
        s.Final = c.Final;
        FFake->QueueScript(s);
        EXPECT_EQ(a.Purchase(1000), c.Answer);
        ASSERT_EQ(FHooks.ResultCount() - events, static_cast<size_t>(c.Events));
        EXPECT_EQ(FFake->Requests().size() - requests, 1u + c.Confirms);
        // Without an event LastResult would still hold the row before, so it isn't looked at.
        if (c.Events) {
            EXPECT_EQ(FHooks.LastResult().Result, c.Result);
            EXPECT_EQ(FHooks.LastResult().ErrorCode, c.ErrorCode);
        }
        if (!c.Answer) {
            EXPECT_EQ(a.GetLastError(), c.Error);
        }
    }
    // A terminal error's result carries no amount.
    EXPECT_EQ(FHooks.LastResult().Amount, 0);
    // This reads the result of the table's last row, which is why the terminal error has to stay
    // last. Its type, 7, is passed on as the decline code.
    EXPECT_EQ(FHooks.LastResult().DeclineCode, "7");
}

TEST_P(EpayTest, VoidsCashbackTipAndAuthorization) {
    auto& a = Connected();
    EXPECT_FALSE(a.VoidLastTransaction());
    EXPECT_EQ(a.GetLastError(), "Nu exista o tranzactie anterioara cu numar de factura cunoscut");
    // A reference that isn't all digits is treated as missing: "12AB" isn't cut down to 12, which
    // could name another sale.
    EXPECT_FALSE(a.VoidPurchase(1000, "12AB", ""));
    EXPECT_EQ(a.GetLastError(),
              "Numarul de factura al tranzactiei originale lipseste - necesar pentru VOID");
    EXPECT_FALSE(a.Purchase(-1));
    EXPECT_EQ(a.GetLastError(), "Suma in afara domeniului acceptat de terminal");
    EXPECT_FALSE(a.PurchaseWithCashback(1000, -500));
    // All the refusals above are made before anything reaches the line, and they raise no result
    // event. The return value and the last error are their whole answer.
    EXPECT_TRUE(FFake->Requests().empty());
    EXPECT_EQ(FHooks.ResultCount(), 0u);

    // The tip has no field of its own: 1000 + 150 goes out as a plain purchase of 1150. From here
    // on each operation takes two places in the request list, itself and its confirm, hence the
    // indexes 0, 2, 4, 6 and 8.
    ASSERT_TRUE(a.PurchaseWithTip(1000, 150));
    EXPECT_EQ(FFake->Requests()[0], "T1|010||1150" + Bars(14));
    // With an amount of 0 the void sends the amount of the sale just made, 1150. The invoice
    // "000100" goes out as the number 100.
    ASSERT_TRUE(a.VoidPurchase(0, "000100", ""));
    EXPECT_EQ(FFake->Requests()[2], "T1|014|100|1150|0" + Bars(13));
    ASSERT_TRUE(a.PurchaseWithCashback(1000, 500));
    EXPECT_EQ(FFake->Requests()[4], "T1|020||1000" + Bars(12) + "500||");
    // The request keeps 1000 and 500 in separate fields, but the result reports what the card was
    // charged, 1500. The void below must give back that sum.
    EXPECT_EQ(FHooks.LastResult().Amount, 1500);
    ASSERT_TRUE(a.VoidLastTransaction());
    EXPECT_EQ(FFake->Requests()[6], "T1|014|100|1500|0" + Bars(13));
    ASSERT_TRUE(a.Authorization(700));
    EXPECT_EQ(FFake->Requests()[8], "T1|012||700" + Bars(14));
}

TEST_P(EpayTest, EndOfDayAndDeviceInformation) {
    auto& a = Connected();
    // End of day answers through its return value alone, unlike a purchase, which also raises a
    // result event. A caller waiting for the handler after an end of day would wait for nothing.
    EXPECT_FALSE(a.CompletesThroughHandler(TPayOperation::EndOfDay));
    EXPECT_TRUE(a.CompletesThroughHandler(TPayOperation::Purchase));
    ASSERT_TRUE(a.EndOfDay()) << a.GetLastError();
    EXPECT_EQ(LastRequest(), "T1|051");
    FFake->SetEndOfDayReply("002|x|3|Eroare batch");
    EXPECT_FALSE(a.EndOfDay());
    // A refused closing quotes the terminal's whole reply and doesn't split the "002" message into
    // type and text, as a purchase does.
    EXPECT_EQ(a.GetLastError(), "Daily Closing a esuat: 002|x|3|Eroare batch");
    EXPECT_EQ(FHooks.ResultCount(), 0u);

    TTerminalInfo info;
    ASSERT_TRUE(a.GetTerminalInfo(info)) << a.GetLastError();
    // This request goes out without the terminal name that starts the others.
    EXPECT_EQ(LastRequest(), "003");
    EXPECT_EQ(info.Provider, ppPaytenEpay);
    EXPECT_EQ(info.SerialNumber, "SN0001");
    EXPECT_EQ(info.ModelName, "EPAY-M1");
    EXPECT_EQ(info.FirmwareVer, "2.4.1");
    EXPECT_EQ(info.TerminalID, "12345678");
    EXPECT_TRUE(FHooks.Logged("TID preluat din TerminalConfigNames"));

    // Two names give no usable identifier. The same info is passed again, so the empty TerminalID
    // below also shows that the earlier "12345678" is overwritten.
    FFake->SetDeviceInfoReply("003|SN0001|EPAY-M1|2.4.1||1234,5678");
    ASSERT_TRUE(a.GetTerminalInfo(info));
    EXPECT_EQ(info.TerminalID, "");
    // After a transaction the terminal's own identifier wins.
    ASSERT_TRUE(a.Purchase(100));
    ASSERT_TRUE(a.GetTerminalInfo(info));
    EXPECT_EQ(info.TerminalID, "T0000001");
    // The device information reply has no merchant in it; this value was kept from the purchase
    // response.
    EXPECT_EQ(info.MerchantID, "M00000000042");
}

TEST_P(EpayTest, ReportReadsEveryTransactionAndRefusesMalformedJson) {
    auto& a = Connected();
    // The rows mix the forms a report may take: a date with "T" and fractions, one with a blank
    // and one without a time, amounts as numbers, as quoted numbers and as plain text, and a
    // second report without a batch number.
    FFake->SetReportReply(
        R"(056|1|{"Reports":[{"BatchNumber":17,"Transactions":[)"
        R"(["2026-12-17T10:11:12.000","RRN1",8,12.34,0,"541333******0011","MASTERCARD"],)"
        R"(["2026-12-17","RRN2",16,"5.5",0,"4111","VISA"]]},)"
        R"({"Transactions":[["2026-12-17 09:00:00","RRN3",1024,100,0,"","MAESTRO"],)"
        R"(["2026-12-17 09:00:00","RRN4",2,"x",0,"",""]]}]})");
    TTransRecordArray recs;
    ASSERT_TRUE(a.GetTransactionReport(0, recs)) << a.GetLastError();
    EXPECT_EQ(LastRequest(), "T1|056");
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].TransDate, "2026-12-17");
    EXPECT_EQ(recs[0].TransTime, "10:11:12");
    EXPECT_EQ(recs[0].RRN, "RRN1");
    // The report carries a single reference per row, and the record takes it as its RRN, void
    // reference and host RRN alike.
    EXPECT_EQ(recs[0].VoidRef, "RRN1");
    EXPECT_EQ(recs[0].HostRRN, "RRN1");
    EXPECT_EQ(recs[0].TransType, 1);
    // Rounded to whole minor units: 12.34 becomes 12, and "5.5" below becomes 6.
    EXPECT_EQ(recs[0].Amount, 12);
    EXPECT_EQ(recs[0].MaskedPAN, "541333******0011");
    EXPECT_EQ(recs[0].CardScheme, "MASTERCARD");
    EXPECT_EQ(recs[0].BatchNum, 17);
    EXPECT_EQ(recs[1].TransDate, "");  // 18 characters or fewer: no date
    EXPECT_EQ(recs[1].TransType, 5);
    EXPECT_EQ(recs[1].Amount, 6);
    // Type 1024 maps to 7, and a code outside the mapping, such as 2 in the last row, to 0. The
    // record is kept either way.
    EXPECT_EQ(recs[2].TransType, 7);
    EXPECT_EQ(recs[2].BatchNum, 0);
    EXPECT_EQ(recs[3].TransType, 0);
    // An amount that is no number gives 0 and doesn't refuse the report, while a wrong shape, as
    // in the table below, refuses it whole.
    EXPECT_EQ(recs[3].Amount, 0);

    struct TCase {
        const char* Reply;
        const char* Error;
    };
    // Valid JSON of the wrong shape gets the same text as broken JSON. A missing "Reports" quotes
    // the JSON part, and an unexpected identifier or a reply cut short quotes the whole reply.
    const TCase bad[] = {
        {"056|1|{not json", "Raspuns JSON invalid la raportul de tranzactii"},
        {R"(056|1|{"Reports":[5]})", "Raspuns JSON invalid la raportul de tranzactii"},
        {R"(056|1|{"Reports":[{"Transactions":[["a","b",1]]}]})",
         "Raspuns JSON invalid la raportul de tranzactii"},
        {R"(056|1|{"Reports":[{"Transactions":{}}]})",
         "Raspuns JSON invalid la raportul de tranzactii"},
        {R"(056|1|{"Other":1})", "Raspuns JSON fara cheia \"Reports\": {\"Other\":1}"},
        {"057|1|{}", "Raspuns neasteptat la raportul de tranzactii: 057|1|{}"},
        {"056", "Raspuns neasteptat la raportul de tranzactii: 056"},
        {"002|x|4|Memorie plina", "Eroare terminal (tip 4): Memorie plina"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.Reply);
        FFake->SetReportReply(c.Reply);
        EXPECT_FALSE(a.GetTransactionReport(0, recs));
        EXPECT_EQ(a.GetLastError(), c.Error);
        // At the first row recs still holds the four records read above, so a failed report has to
        // empty the caller's array and not just leave it alone.
        EXPECT_TRUE(recs.empty());
    }
}

TEST_P(EpayTest, SilenceOversizeAndAStaleReply) {
    auto& a = Connected();
    // A script left at its defaults has no final reply, so the purchase runs into the 500 ms reply
    // wait.
    TFakeEpayScript silent;
    FFake->QueueScript(silent);
    EXPECT_FALSE(a.Purchase(1000));
    EXPECT_EQ(a.GetLastError(), "Timeout sau conexiune inchisa asteptand STX");
    EXPECT_EQ(FHooks.ResultCount(), 0u);
    // Silence alone doesn't count as a lost line: the adapter stays connected and the next
    // purchase needs no Connect.
    EXPECT_TRUE(a.IsConnected());

    // The reply of the purchase given up arrives late; the next purchase
    // must answer with its own.
    FFake->SendFrameUnread(TFakePaytenEpay::Approval("000777"));
    TFakeEpayScript next;
    next.Final = TFakePaytenEpay::Approval("000888");
    FFake->QueueScript(next);
    ASSERT_TRUE(a.Purchase(2000)) << a.GetLastError();
    // Still one in all: the purchase given up raised none, and the late "000777" was dropped
    // without becoming a result.
    ASSERT_EQ(FHooks.ResultCount(), 1u);
    EXPECT_EQ(FHooks.LastResult().ReceiptNumber, "000888");
    EXPECT_EQ(LastRequest(), "T1|030|000888|1");

    TFakeEpayScript big;
    big.Oversize = true;
    // A frame without an end in sight is given up past 64 KB, so a corrupt line can't make the
    // buffer grow without limit.
    FFake->QueueScript(big);
    EXPECT_FALSE(a.Purchase(1000));
    EXPECT_EQ(a.GetLastError(), "Frame prea lung (>64KB) - posibil corupt");

    // The confirm goes unanswered: the sale keeps its approval.
    TFakeEpayScript noConfirm;
    noConfirm.Final = TFakePaytenEpay::Approval("000999");
    noConfirm.AnswerConfirm = false;
    // There is no Connect after the oversized frame, so this sale must also get through without
    // one, with nothing left over from that frame read as its reply.
    FFake->QueueScript(noConfirm);
    EXPECT_TRUE(a.Purchase(1000));
    EXPECT_TRUE(FHooks.Logged("ATENTIE: Transaction confirm nu a fost confirmat de terminal"));
}

TEST_P(EpayTest, ALineLostMidFrameLeavesItNotConnectedAndReconnects) {
    auto& a = Connected();
    TFakeEpayScript drop;
    drop.Final = TFakePaytenEpay::Approval("000100");
    drop.DropMidFrame = true;
    FFake->QueueScript(drop);
    EXPECT_FALSE(a.Purchase(1000));
    // A pseudo-terminal's hang-up may discard the bytes not read yet.
    if (Tcp()) {
        // The start of the frame did arrive, so the error names ETX; the silent terminal above
        // fails at STX.
        EXPECT_EQ(a.GetLastError(), "Timeout sau conexiune inchisa asteptand ETX");
    }
    // Unlike silence, a closed line must clear the connected state, or the caller would go on
    // sending into it.
    EXPECT_FALSE(a.IsConnected());
    EXPECT_EQ(FHooks.ResultCount(), 0u);
    if (!Tcp()) return;  // a pseudo-terminal hung up stays gone
    ASSERT_TRUE(a.Connect()) << a.GetLastError();
    EXPECT_TRUE(a.Purchase(1000)) << a.GetLastError();
    // The same adapter object connects again, and the fake counts two connections, the dropped one
    // and the new one.
    EXPECT_EQ(FFake->Connections(), 2);
}

TEST_P(EpayTest, ConnectNeedsItsSettings) {
    TProviderConfig c = Config();
    // The rest of the settings stay valid, so the refusal can come from the empty name alone.
    c.EpayTerminalName = "";
    TPaytenEpayAdapter noName(c);
    EXPECT_FALSE(noName.Connect());
    EXPECT_EQ(noName.GetLastError(),
              "Nu e configurat numele terminalului (Terminal name) pentru Payten ePay");
    EXPECT_FALSE(noName.Purchase(100));
    EXPECT_EQ(noName.GetLastError(), "Nu este conectat");
}

// The suffix names the link in the test's full name, such as
// Link/EpayTest.ConnectNeedsItsSettings/Serial, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Link, EpayTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Tcp" : "Serial"; });

TEST(EpayConnect, RefusedAndHostMissing) {
    TProviderConfig c;
    c.EpayTerminalName = "T1";
    // The terminal name is set and no link is, so the check passes on from the name to the host.
    // With no serial port given, TCP settings are expected.
    TPaytenEpayAdapter noHost(c);
    EXPECT_FALSE(noHost.Connect());
    EXPECT_EQ(noHost.GetLastError(), "Nu e configurat host-ul (IP) pentru Payten ePay");

    uint16_t port = 0;
    {
        // A port that was free a moment ago refuses.
        kvtest::TFakeTcpDevice probe;
        // The probe's destructor gives the port back at the end of this block. The number must be
        // taken before that and used soon after, since another process could claim it.
        port = probe.Port();
    }
    c.EpayHost = "127.0.0.1";
    c.EpayPort = port;
    TPaytenEpayAdapter refused(c);
    EXPECT_FALSE(refused.Connect());
    // rfind with position 0 finds a match at the very start or not at all, so this checks the
    // beginning of the message and leaves the advice after it free to change.
    EXPECT_EQ(
        refused.GetLastError().rfind(
            "Conexiune TCP refuzata catre 127.0.0.1:" + std::to_string(port) + " - verificati", 0),
        0u)
        << refused.GetLastError();
}

}  // namespace
