// The Datecs pinpad driver and adapter against a fake pinpad on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/FakeDatecsPinpad.h"
#include "payments/datecs/DatecsPay.h"
#include "payments/datecs/DatecsProvider.h"
#include "platform/Timeouts.h"
#include "support/AwaitState.h"

using namespace kv;
using kvtest::Bytes;
using kvtest::TBytes;
using kvtest::TFakeCardTx;
using kvtest::TFakeDatecsPinpad;
using kvtest::TFakeOutcome;

namespace {

// The adapter's own wait for a result takes a limit: one no loaded run meets.
constexpr std::uint32_t kResultMs =
    static_cast<std::uint32_t>(std::chrono::milliseconds(kvtest::kLongestWait).count());

// Collects what the adapter raises; waits end at the event.
struct THooks {
    // Guards the three lists, since the adapter may raise events on the driver's reader thread
    // while the test thread reads them.
    std::mutex M;
    std::condition_variable Cv;
    std::vector<TPayResult> Results;
    std::vector<std::string> Statuses;
    std::vector<std::string> Logs;

    // Attach before Connect() when the test looks for log lines written while connecting, as those
    // are not repeated.
    void Attach(IPaymentProvider& p) {
        p.SetOnTransComplete([this](const void*, const TPayResult& r) {
            std::lock_guard l(M);
            Results.push_back(r);
            Cv.notify_all();
        });
        p.SetOnStatusMsg([this](const void*, const std::string& s) {
            std::lock_guard l(M);
            Statuses.push_back(s);
            Cv.notify_all();
        });
        p.SetOnLog([this](const void*, const std::string& s) {
            std::lock_guard l(M);
            // No notify here: nothing waits for a log line, Logged() only searches what has
            // already arrived.
            Logs.push_back(s);
        });
    }
    // n is the total since Attach, not the number of new results, so a test that runs three
    // transactions waits for 1, 2 and then 3.
    bool WaitResults(size_t n) {
        std::unique_lock l(M);
        return kvtest::AwaitSignal(Cv, l, -1, [&] { return Results.size() >= n; });
    }
    // Needs at least one result, as back() on an empty vector is undefined; call WaitResults
    // first. The result is copied under the lock, so later events cannot change it.
    TPayResult Last() {
        std::lock_guard l(M);
        return Results.back();
    }
    bool Logged(const std::string& text) {
        std::lock_guard l(M);
        for (auto& s : Logs)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
};

class DatecsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("datecs.close.settle", 5);
        // No exchange may depend on the reader stepping aside in time: one
        // thread owns the port, so the pinpad's frames arrive whole however
        // the threads are scheduled.
        SetTimeoutForTests("datecs.reader.pause", 0);
        SetTimeoutForTests("datecs.reader.pause.report", 0);
    }
    // The overrides are global to the process and would otherwise carry over into tests that
    // expect the normal timings.
    void TearDown() override { ClearTimeoutsForTests(); }

    TProviderConfig Config() const {
        TProviderConfig c;
        c.SerialPort = Pinpad.Port();
        c.BaudRate = 115200;
        return c;
    }
    // A fixture member outlives the drivers and adapters, which are locals of the test bodies, so
    // the port's other end is still there when they close.
    TFakeDatecsPinpad Pinpad;
};

}  // namespace

// Codes without a text still show their number: status and key codes in hex (17 becomes $11, 9
// becomes $09), host codes in decimal.
TEST(DatecsTexts, StatusKeysAndHostTexts) {
    EXPECT_EQ(DatecsStatusText(21), "Prezentati cardul");
    EXPECT_EQ(DatecsStatusText(246), "PIN corect");
    EXPECT_EQ(DatecsStatusText(17), "Status $11");
    EXPECT_EQ(DatecsKeysStateText(2), "KEK & MAC OK");
    EXPECT_EQ(DatecsKeysStateText(9), "Necunoscut ($09)");
    EXPECT_EQ(DatecsHostResponseText(51), "Fonduri insuficiente");
    EXPECT_EQ(DatecsHostResponseText(100), "Refuzat, cod host=100");
}

TEST(DatecsResults, EventDataBecomesAPayResult) {
    TFakeCardTx tx;
    tx.Approved = false;
    tx.HostCode = 51;
    tx.Amount = 500;
    // Takes off the five header bytes and the event code in front and the checksum at the end,
    // because the parser expects bare TLV data.
    TBytes frame = TFakeDatecsPinpad::ResultEventFrame(tx);
    TByteArray data(frame.begin() + 6, frame.end() - 1);  // after the event code
    // The error tag says 0, a decline still carries -6.
    TTransactionResult r = DatecsParseTransactionResult(data);
    EXPECT_EQ(r.Result, 1);
    EXPECT_EQ(r.ErrorCode, -6);
    EXPECT_EQ(r.HostCode, 51);
    EXPECT_EQ(r.Amount, 500);

    TPayResult p = DatecsToPayResult(r, "TID1");
    EXPECT_EQ(p.DeclineCode, "51");
    EXPECT_EQ(p.DeclineReason, "Fonduri insuficiente");
    EXPECT_EQ(p.TerminalID, "TID1");
    EXPECT_EQ(p.STAN, "") << "STAN 0 is shown empty";
    EXPECT_EQ(p.BatchNumber, "");
    // The raw response is the TLV data as hex text: tag DF05, then length 01.
    EXPECT_EQ(p.RawResponse.substr(0, 6), "DF0501");

    r.HostCode = 0;  // a decline with no host reason does not read "Aprobat"
    EXPECT_EQ(DatecsToPayResult(r, "").DeclineReason,
              "Refuzat (eroare interna pinpad, fara cod host)");
    // The same record turned into an approval: the decline code must vanish although the other
    // fields stay, and non-zero STAN and batch numbers now appear as decimal text.
    r.Result = 0;
    r.STAN = 42;
    r.BatchNum = 3;
    p = DatecsToPayResult(r, "");
    EXPECT_EQ(p.DeclineCode, "");
    EXPECT_EQ(p.STAN, "42");
    EXPECT_EQ(p.BatchNumber, "3");
}

// Fields not set here, such as the date, cardholder and merchant, come from the fake's defaults.
TEST(DatecsResults, StoredTransactionBecomesAReportRecord) {
    TFakeCardTx tx;
    tx.Amount = 1234;
    tx.Tip = 100;
    tx.RRN = "RRN000000777";
    tx.AuthID = "A00777";
    tx.STAN = 777;
    tx.Batch = 12;
    TTransRecord r = DatecsToTransRecord(TFakeDatecsPinpad::StoredTlv(tx));
    EXPECT_EQ(r.TransType, 1);
    // The record's amount includes the tip: 1234 + 100 = 1334, while Tip still gives the 100
    // separately.
    EXPECT_EQ(r.Amount, 1334);
    EXPECT_EQ(r.Tip, 100);
    EXPECT_EQ(r.TransDate, "2025-12-16");
    EXPECT_EQ(r.TransTime, "10:15:30");
    EXPECT_EQ(r.RRN, "RRN000000777");
    // The one host RRN fills three fields, so a void that starts from a report record has its
    // reference at hand.
    EXPECT_EQ(r.HostRRN, r.RRN);
    EXPECT_EQ(r.VoidRef, r.RRN);
    EXPECT_EQ(r.AuthID, "A00777");
    EXPECT_EQ(r.Cardholder, "POPESCU/ION");
    EXPECT_EQ(r.MerchantID, "MID000123");
    EXPECT_EQ(r.TerminalID, "TID00042");
    EXPECT_EQ(r.Currency, "946");
    EXPECT_EQ(r.STAN, 777);
    EXPECT_EQ(r.BatchNum, 12);
    EXPECT_EQ(r.PayInterface, 2);

    // DF01 alone (no host RRN) leaves the RRN empty.
    TByteArray onlyRef;
    TlvAddText(onlyRef, 0xDF01, "REF");
    EXPECT_EQ(DatecsToTransRecord(onlyRef).RRN, "");
}

TEST_F(DatecsTest, DriverSendsExactFramesAndReadsInformation) {
    TDatecsPay pay(Pinpad.Port(), 115200);
    ASSERT_TRUE(pay.Connect()) << pay.LastError();
    ASSERT_TRUE(pay.Purchase(1234));
    ASSERT_TRUE(Pinpad.WaitForCommands(2));
    // Ping, then the purchase, byte for byte on the wire.
    const TBytes wire = Pinpad.Device().Received();
    EXPECT_EQ(wire, Bytes({0x3E, 0x3D, 0x00, 0x00, 0x01, 0x00, 0x02, 0x3E, 0x3D, 0x00, 0x00,
                           0x08, 0x01, 0x01, 0x81, 0x04, 0x00, 0x00, 0x04, 0xD2, 0x58}));
    // A true return from Purchase() only means that the pinpad accepted the start; the outcome
    // comes later as an event, and this call waits for it.
    TTransactionResult res = pay.WaitResult(kResultMs);
    EXPECT_EQ(res.Result, 0);
    EXPECT_EQ(res.Amount, 1234);
    EXPECT_FALSE(res.RRN.empty());

    ASSERT_TRUE(pay.PurchaseWithTip(1000, 150));
    ASSERT_TRUE(pay.PurchaseWithCashback(1000, 200));
    auto req = Pinpad.Requests();
    // Ping, purchase, tip and cashback, in that order, so the two new requests are at index 2 and
    // 3. Requests() gives the data part without the frame around it.
    ASSERT_EQ(req.size(), 4u);
    TByteArray tip = {0x01, 0x01};
    // With a tip the amount tag carries the total, 1000 + 150 = 1150, and the tip is given again
    // under its own tag.
    TlvAddInt(tip, 0x81, 1150);
    TlvAddInt(tip, 0xDF63, 150);
    EXPECT_EQ(req[2], tip);
    TByteArray cashback = {0x01, 0x02};
    // Cashback differs from the tip: the amount stays 1000 and the 200 goes only into its own tag.
    // The second byte also changes from 01 to 02.
    TlvAddInt(cashback, 0x81, 1000);
    TlvAddInt(cashback, 0x9F04, 200);
    EXPECT_EQ(req[3], cashback);

    TPinpadInfo info;
    ASSERT_TRUE(pay.GetPinpadInfo(info));
    EXPECT_EQ(info.ModelName, "FAKE PINPAD");
    EXPECT_EQ(info.FirmwareVer, "1.2.3.4");
    EXPECT_EQ(info.TerminalID, "TID00042");
    TDatecsMenuInfo menu;
    ASSERT_TRUE(pay.GetMenuInfo(menu));
    EXPECT_EQ(menu.MerchantID, "MID000123");
    EXPECT_EQ(menu.SoftVer, "2.0.1.5");
    EXPECT_EQ(menu.AuthPort, 8080);
    EXPECT_EQ(menu.AuthNII, "24");
    EXPECT_EQ(menu.KmcNII, "105");
    EXPECT_EQ(menu.KeysStateText, "KEK & MAC OK");
    // One byte less than the layout needs must fail the whole read, and the error names both
    // lengths.
    Pinpad.SetMenuInfoLength(122);
    EXPECT_FALSE(pay.GetMenuInfo(menu));
    EXPECT_EQ(pay.LastError(), "GetMenuInfo: raspuns prea scurt (122 bytes, asteptat 123)");
    EXPECT_EQ(Pinpad.BadFrames(), 0);
}

// Covers both ways an event reaches the handler: set aside while a command waits for its reply,
// and picked up alone by the reader thread.
TEST_F(DatecsTest, EventDuringACommandIsDispatchedAfterIt) {
    TDatecsPay pay(Pinpad.Port(), 115200);
    std::mutex m;
    std::vector<std::uint8_t> statuses;
    // Atomic because the handler may run on the reader thread while the test thread reads the
    // flag.
    std::atomic<bool> pingFromHandler{false};
    std::thread::id handlerThread;
    pay.OnStatusMessage = [&](TDatecsPay* p, TDatecsStatusMsg code, const std::string&) {
        {
            // The lock ends before the ping below. An event dispatched during that ping would call
            // this handler again on the same thread, and std::mutex cannot be locked twice by one
            // thread.
            std::lock_guard l(m);
            statuses.push_back(code);
            handlerThread = std::this_thread::get_id();
        }
        // A handler that talks to the pinpad itself, as the result handler
        // does: it must get its own answer, not the outer command's.
        if (code == 21) pingFromHandler = p->Ping();
    };
    ASSERT_TRUE(pay.Connect()) << pay.LastError();
    TFakeOutcome o;
    // Both events reach the driver ahead of the purchase's reply, so it must keep them while it
    // goes on looking for that reply.
    o.StatusBeforeReply = {21, 22};
    Pinpad.QueueOutcome(o);
    ASSERT_TRUE(pay.Purchase(700)) << pay.LastError();
    {
        std::lock_guard l(m);
        // No wait is needed: both events, in their order of arrival, must have been handled by the
        // time Purchase() returns.
        ASSERT_EQ(statuses, (std::vector<std::uint8_t>{21, 22}));
        EXPECT_EQ(handlerThread, std::this_thread::get_id())
            << "dispatched on the command's thread, after it";
    }
    EXPECT_TRUE(pingFromHandler);
    EXPECT_EQ(pay.WaitResult(kResultMs).Result, 0);

    // An event on its own goes through the reader thread.
    Pinpad.SendStatusEvent(29);
    // This event arrives on another thread, so the test has to wait for it. The condition takes
    // the lock itself on each check, which leaves the handler free to add the status in between.
    kvtest::AwaitState([&] {
        std::lock_guard l(m);
        return statuses.size() >= 3;
    });
    std::lock_guard l(m);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[2], 29);
    EXPECT_NE(handlerThread, std::this_thread::get_id());
}

TEST_F(DatecsTest, ConnectFailures) {
    {
        TDatecsPay pay("/dev/kv-no-pinpad", 115200);
        EXPECT_FALSE(pay.Connect());
        // Error 2 is ENOENT, the system's answer for a device path that does not exist.
        EXPECT_EQ(pay.LastError(), "Nu pot deschide portul /dev/kv-no-pinpad (eroare: 2)");
    }
    // Set only now, for the ping that stays unanswered; the case above fails at opening the port
    // and never waits for a reply.
    SetTimeoutForTests("datecs.reply", 300);
    Pinpad.SetRespondToPing(false);
    TDatecsProvider adapter(Config());
    // Here the port does open, so the failed ping alone has to make Connect() fail and leave the
    // adapter disconnected.
    EXPECT_FALSE(adapter.Connect());
    EXPECT_FALSE(adapter.IsConnected());
    EXPECT_EQ(adapter.GetLastError(), "Pinpad nu raspunde la PING");
    // The port was given back: a later connect finds it free.
    Pinpad.SetRespondToPing(true);
    EXPECT_TRUE(adapter.Connect()) << adapter.GetLastError();
}

// One adapter goes through the whole sequence, because the void at the end depends on what it
// remembers from the earlier purchases.
TEST_F(DatecsTest, AdapterPurchaseDeclineAndVoid) {
    TDatecsProvider adapter(Config());
    THooks hooks;
    hooks.Attach(adapter);
    ASSERT_TRUE(adapter.Connect()) << adapter.GetLastError();
    EXPECT_TRUE(hooks.Logged("[Datecs] FAKE PINPAD SN=SN12345678 FW=1.2.3.4 TID=TID00042"));
    EXPECT_TRUE(hooks.Logged("[Datecs] MID citit din GET_MENU_INFO: MID000123"));

    // Nothing approved yet: nothing to void, nothing sent.
    const size_t before = Pinpad.Requests().size();
    EXPECT_FALSE(adapter.VoidLastTransaction());
    EXPECT_EQ(adapter.GetLastError(),
              "Nu exista tranzactie anterioara de anulat (RRN/AuthID goale).");
    EXPECT_EQ(Pinpad.Requests().size(), before);

    ASSERT_TRUE(adapter.Purchase(1234));
    ASSERT_TRUE(hooks.WaitResults(1));
    TPayResult ok = hooks.Last();
    EXPECT_EQ(ok.Result, 0);
    EXPECT_EQ(ok.Amount, 1234);
    EXPECT_EQ(ok.Cardholder, "POPESCU/ION");
    EXPECT_EQ(ok.MerchantID, "MID000123");
    EXPECT_EQ(ok.BatchNumber, "7");
    EXPECT_EQ(ok.TerminalID, "TID00042");
    EXPECT_EQ(ok.MaskedPAN, "5413********0011");
    EXPECT_FALSE(ok.RRN.empty());
    // After an approval the transaction is closed and read back.
    ASSERT_TRUE(Pinpad.WaitForCommand(0x04));
    auto cmds = Pinpad.Commands();
    // The second search starts at the close command, so a 04 sent before it would not count: this
    // proves the order, close first and then read back.
    auto close = std::find(cmds.begin(), cmds.end(), 0x03);
    ASSERT_NE(close, cmds.end());
    EXPECT_NE(std::find(close, cmds.end(), 0x04), cmds.end());
    const TBytes reportRequest = Pinpad.Requests().back();
    // Three bytes, the command 04 and a two-byte selector, followed by the 69 bytes of the tag
    // list.
    EXPECT_EQ(reportRequest.size(), 3u + 69u);
    EXPECT_EQ(TByteArray(reportRequest.begin() + 3, reportRequest.end()), DatecsReportTagList());

    TFakeOutcome declined;
    declined.Approved = false;
    declined.HostCode = 51;
    Pinpad.QueueOutcome(declined);
    // The amount differs from the approved 1234, so a void that wrongly took its data from the
    // decline would not match the request expected below.
    ASSERT_TRUE(adapter.Purchase(99999));
    ASSERT_TRUE(hooks.WaitResults(2));
    TPayResult no = hooks.Last();
    EXPECT_EQ(no.Result, 1);
    EXPECT_EQ(no.ErrorCode, -6);
    EXPECT_EQ(no.DeclineCode, "51");
    EXPECT_EQ(no.DeclineReason, "Fonduri insuficiente");

    // The void refers to the last approved purchase, not the decline.
    ASSERT_TRUE(adapter.VoidLastTransaction());
    ASSERT_TRUE(hooks.WaitResults(3));
    // The request is compared as a whole, so the order of the tags counts as well: amount, RRN,
    // then authorisation ID.
    TByteArray expected = {0x01, 0x07};
    TlvAddInt(expected, 0x81, 1234);
    TlvAddText(expected, 0xDF01, ok.RRN);
    TlvAddText(expected, 0xDF02, ok.AuthID);
    auto reqs = Pinpad.Requests();
    // Searched for among all requests rather than taken from the end, since an approved
    // transaction is followed by more commands.
    EXPECT_NE(std::find(reqs.begin(), reqs.end(), expected), reqs.end());
    EXPECT_EQ(Pinpad.BadFrames(), 0);
}

TEST_F(DatecsTest, ReportOfThreeRecordsAndTheClock) {
    for (int i = 1; i <= 3; ++i) {
        TFakeCardTx tx;
        // Amounts of 100, 200 and 300 tie each record to its RRN, so the checks can tell which one
        // came back where.
        tx.Amount = i * 100;
        tx.RRN = "RRN" + std::to_string(i);
        tx.AuthID = "AUTH" + std::to_string(i);
        Pinpad.AddStoredTransaction(tx);
    }
    TDatecsProvider adapter(Config());
    THooks hooks;
    hooks.Attach(adapter);
    ASSERT_TRUE(adapter.Connect());
    std::uint16_t count = 0;
    ASSERT_TRUE(adapter.GetTransactionRecordCount(count));
    EXPECT_EQ(count, 3);

    // Leaves out what the connect and the record count sent, so that only the report's own reads
    // are examined.
    const size_t before = Pinpad.Requests().size();
    TTransRecordArray records;
    ASSERT_TRUE(adapter.GetTransactionReport(0, records)) << adapter.GetLastError();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].RRN, "RRN3");  // newest first
    EXPECT_EQ(records[1].RRN, "RRN2");
    EXPECT_EQ(records[2].RRN, "RRN1");
    EXPECT_EQ(records[2].Amount, 100);
    // Three records and the "no more" answer: four reads, selector 1 then 2.
    auto reqs = Pinpad.Requests();
    // The selector is rebuilt from two bytes, high byte first: a request starting 04 00 02 gives
    // 2.
    std::vector<int> selectors;
    for (size_t i = before; i < reqs.size(); ++i)
        if (reqs[i][0] == 0x04) selectors.push_back((reqs[i][1] << 8) | reqs[i][2]);
    EXPECT_EQ(selectors, (std::vector<int>{1, 2, 2, 2}));
    // The index counts from 0, so 3 is the fourth read, the one that finds nothing. Running out of
    // records ends the report without failing it.
    EXPECT_TRUE(hooks.Logged("[Datecs] GetReportTags stop la 3: Nu mai sunt inregistrari"));

    TTransRecord last;
    ASSERT_TRUE(adapter.GetLastTransactionInfo(last));
    EXPECT_EQ(last.RRN, "RRN3");

    // Clock: set sends yy MM DD hh mm ss; get reads it back.
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 1 is February; on the wire the same
    // date is 26, 2, 28.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 28;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    // -1 lets mktime decide whether daylight saving applies, as the fields are local time.
    t.tm_isdst = -1;
    const TTimePoint when = std::chrono::system_clock::from_time_t(std::mktime(&t));
    ASSERT_TRUE(adapter.SetDateTime(when));
    EXPECT_EQ(Pinpad.ClockSet(), Bytes({26, 2, 28, 23, 59, 58}));
    TTimePoint back;
    ASSERT_TRUE(adapter.GetDateTime(back));
    // Exact equality works because the time was built from whole seconds, the finest unit the six
    // bytes can carry.
    EXPECT_EQ(back, when);

    // An adapter that was never connected must refuse with its own error, even while another one
    // is connected to the same pinpad.
    TDatecsProvider idle(Config());
    EXPECT_FALSE(idle.GetDateTime(back));
    EXPECT_EQ(idle.GetLastError(), "Nu este conectat");
}

// The same "no more records" answer is handled in two ways: asking for the last transaction fails
// with that text, while a report succeeds and stays empty.
TEST_F(DatecsTest, EmptyTerminalHasNoLastTransaction) {
    TDatecsProvider adapter(Config());
    ASSERT_TRUE(adapter.Connect());
    TTransRecord rec;
    EXPECT_FALSE(adapter.GetLastTransactionInfo(rec));
    EXPECT_EQ(adapter.GetLastError(), "Nu mai sunt inregistrari");
    TTransRecordArray records;
    EXPECT_TRUE(adapter.GetTransactionReport(0, records));
    EXPECT_TRUE(records.empty());
}

TEST_F(DatecsTest, LostLineEndsTheConnection) {
    TDatecsProvider adapter(Config());
    ASSERT_TRUE(adapter.Connect());
    Pinpad.Device().Disconnect();
    // The reader notices the hang-up.
    kvtest::AwaitState([&] { return !adapter.IsConnected(); });
    // Once the loss is noticed, a purchase is refused, and the error must speak of the lost line;
    // only that word is checked.
    EXPECT_FALSE(adapter.Purchase(100));
    EXPECT_NE(adapter.GetLastError().find("pierduta"), std::string::npos) << adapter.GetLastError();
}

// Amounts travel as 32 bits, and TlvAddInt keeps just the low ones. Without the check, the void of
// 0x1'0000'0005 below would go out as an amount of 5.
TEST_F(DatecsTest, AmountsThatDoNotFitTheWireAreRefused) {
    TDatecsPay pay(Pinpad.Port(), 115200);
    ASSERT_TRUE(pay.Connect());
    const size_t before = Pinpad.Requests().size();
    // In the tip case the amount alone still fits; only the sum, 0xFFFFFFFF + 1 = 0x1'0000'0000,
    // is too large, so the total has to be checked and not just each part.
    struct {
        const char* what;
        std::function<bool()> start;
    } cases[] = {
        {"purchase above 32 bits", [&] { return pay.Purchase(0x1'0000'0000LL); }},
        {"negative purchase", [&] { return pay.Purchase(-1); }},
        {"tip pushing the total over", [&] { return pay.PurchaseWithTip(0xFFFFFFFFLL, 1); }},
        {"cashback above 32 bits", [&] { return pay.PurchaseWithCashback(100, 0x1'0000'0000LL); }},
        {"void above 32 bits", [&] { return pay.VoidPurchase(0x1'0000'0005LL, "R", "A"); }},
    };
    for (auto& c : cases) {
        EXPECT_FALSE(c.start()) << c.what;
        EXPECT_EQ(pay.LastError(), "Suma in afara domeniului acceptat de terminal") << c.what;
    }
    EXPECT_EQ(Pinpad.Requests().size(), before) << "nothing reaches the pinpad";
    EXPECT_TRUE(pay.Purchase(0xFFFFFFFFLL)) << "the largest amount that fits still goes";
}

TEST_F(DatecsTest, AnOlderDriverFailureDoesNotHideANewerRefusal) {
    Pinpad.SetMenuInfoLength(122);  // the identity read at connect fails half-way
    TDatecsProvider adapter(Config());
    THooks hooks;
    hooks.Attach(adapter);
    ASSERT_TRUE(adapter.Connect()) << "a failed identity read does not fail the connect";
    // The driver's error from the short menu reply is still around at this point, but the refusal
    // comes from the adapter itself and is newer, so its text must win.
    EXPECT_FALSE(adapter.VoidLastTransaction());
    EXPECT_EQ(adapter.GetLastError(),
              "Nu exista tranzactie anterioara de anulat (RRN/AuthID goale).");
    // A newer failure of the driver is what the adapter reports.
    Pinpad.QueueOutcome([] {
        TFakeOutcome o;
        // The pinpad turns down the start command itself, so Purchase() returns false at once and
        // the status shows up in hex as ST=$05.
        o.ReplyStatus = 0x05;
        return o;
    }());
    EXPECT_FALSE(adapter.Purchase(100));
    EXPECT_EQ(adapter.GetLastError(), "StartTransaction: ST=$05");
}
