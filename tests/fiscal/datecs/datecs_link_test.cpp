/*
 * Drives TDatecsFiscal over a real pseudo-terminal or TCP connection to a fake printer and checks
 * how the link copes with trouble. Connect reads the identity with three commands; after that each
 * SendCommand takes the next SEQ, waits for a reply matching SEQ and command, and resends the same
 * bytes on NAK, silence or a damaged frame, up to three tries. Faults are queued on the printer
 * after connecting, then the result, the log and the bytes received are compared. The last two
 * tests cover opening a connection, with plain sockets standing in for unreachable hosts.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/FakeDatecsPrinter.h"
#include "fiscal/datecs/DatecsFiscal.h"

namespace {
using namespace kv;
using kvtest::TDatecsFault;
using kvtest::TDatecsFaultKind;
using kvtest::TFakeDatecsPrinter;
using TTransport = TFakeDatecsPrinter::TTransport;

// A driver connected to a fake printer, with its log kept.
struct TRig {
    // Members are destroyed in reverse order, so the printer, declared first, outlives the driver
    // connected to it.
    TFakeDatecsPrinter Printer;
    TDatecsFiscal Driver;
    std::vector<std::string> Log;

    explicit TRig(TTransport t, int timeoutMs = 100) : Printer(t) {
        // Installed before Connect so that the lines logged while connecting are kept too. The
        // callback holds the rig's address, so a rig must not be moved.
        Driver.SetOnLog([this](const std::string& line) { Log.push_back(line); });
        Driver.SetTimeoutMs(timeoutMs);
        Printer.Configure(Driver);
        Driver.Connect();
    }
    std::string AllLog() const {
        std::string all;
        for (const auto& l : Log) all += l + "\n";
        return all;
    }
    bool Logged(const std::string& part) const {
        for (const auto& l : Log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Becomes part of the generated test names, where GoogleTest accepts only letters, digits and
// underscores.
std::string Name(TTransport t) {
    return t == TTransport::Pty ? "pty" : "tcp";
}

class DatecsLink : public ::testing::TestWithParam<TTransport> {};

// The three identity commands use SEQ 0x21, 0x22 and 0x23. Later tests build on this: their first
// own command has SEQ 0x24 and is the fourth journal entry.
TEST_P(DatecsLink, ConnectReadsIdentityStartingAtSeq21) {
    TRig rig(GetParam());
    ASSERT_TRUE(rig.Driver.IsConnected());
    auto journal = rig.Printer.Journal();
    ASSERT_EQ(rig.Printer.JournalCommands(), (std::vector<int>{90, 99, 123}));
    EXPECT_EQ(journal[0].Seq, 0x21);
    EXPECT_EQ(journal[2].Seq, 0x23);
    EXPECT_EQ(rig.Driver.LastDiagInfo().SerialNumber, "DT123456");
    EXPECT_EQ(rig.Driver.LastDiagInfo().FiscalNumber, "02123456");
    EXPECT_TRUE(rig.Logged("Diagnostic la conectare: model=FP-700MX serie=DT123456"));

    // A second Connect on an open driver does nothing at all.
    std::size_t lines = rig.Log.size();
    rig.Driver.Connect();
    EXPECT_EQ(rig.Log.size(), lines);
    EXPECT_EQ(rig.Printer.Journal().size(), 3u);
}

// SEQ stays within 0x20-0xFF, so the values below 0x20, where the framing bytes lie, are never
// used. After connecting it is 0x23, so the loop sends 220 commands to reach 0xFF.
TEST_P(DatecsLink, SequenceWrapsFromFFTo20) {
    TRig rig(GetParam());
    std::string reply;
    int code = 0;
    while (rig.Driver.LastSeq() != 0xFF) ASSERT_TRUE(rig.Driver.SendCommand(74, "", reply, code));
    ASSERT_TRUE(rig.Driver.SendCommand(74, "", reply, code));
    EXPECT_EQ(rig.Printer.Journal().back().Seq, 0x20);
    ASSERT_TRUE(rig.Driver.SendCommand(74, "", reply, code));
    EXPECT_EQ(rig.Printer.Journal().back().Seq, 0x21);
}

struct TFaultCase {
    const char* Name;
    std::vector<TDatecsFault> Faults;
    // True means that a valid reply arrived, even one carrying a device error. The device's code
    // is then in Code, while -1 stands for no valid reply at all.
    bool Ok;
    int Code;
    int Frames;  // frames the printer received for the command
    // Null when the case expects no particular log line.
    const char* LogPart;
};

// Aimed at command 74 only, so other commands on the same connection are answered normally. The
// count says how many tries it spoils; three uses up all of them.
TDatecsFault Fault(TDatecsFaultKind kind, int times = 1) {
    TDatecsFault f;
    f.Kind = kind;
    f.Cmd = 74;
    f.Times = times;
    return f;
}
TDatecsFault Syn(int count, int intervalMs) {
    TDatecsFault f = Fault(TDatecsFaultKind::SynBurst);
    f.SynCount = count;
    f.SynIntervalMs = intervalMs;
    return f;
}
// Sends the first bytes of the reply, then the rest after the pause. A pause of -1 means that the
// rest never comes.
TDatecsFault Partial(std::size_t bytes, int pauseMs) {
    TDatecsFault f = Fault(TDatecsFaultKind::Partial);
    f.PartialBytes = bytes;
    f.PauseMs = pauseMs;
    return f;
}
TDatecsFault Code(int code) {
    TDatecsFault f = Fault(TDatecsFaultKind::ErrorCode);
    f.Code = code;
    return f;
}

TEST_P(DatecsLink, LinkFaultsTable) {
    // Base time-out 200 ms: each try waits 200 ms, a SYN extends the wait to
    // 600 ms, the whole exchange is bounded by 4000 ms.
    const TFaultCase cases[] = {
        {"NAK, then the reply", {Fault(TDatecsFaultKind::Nak)}, true, 0, 2, nullptr},
        {"three NAKs",
         {Fault(TDatecsFaultKind::Nak, 3)},
         false,
         -1,
         3,
         "SendCommand: fara raspuns valid dupa 3 incercari (cmd 74)"},
        {"SYN burst longer than one wait", {Syn(6, 120)}, true, 0, 1, nullptr},
        {"SYNs in the same read as the frame", {Syn(5, 0)}, true, 0, 1, nullptr},
        {"SYNs past the deadline",
         {Syn(100, 300)},
         false,
         -1,
         1,
         "SendCommand: timeout total depasit (4000 ms) - device-ul fiscal nu a raspuns valid, "
         "posibil blocat/ocupat permanent (cmd 74)"},
        {"bad BCC, then resent",
         {Fault(TDatecsFaultKind::BadBcc)},
         true,
         0,
         2,
         "Raspuns invalid (checksum sau format) - RX (27 octeti) = 01 30 30 33 35"},
        {"frame split by a pause", {Partial(9, 40)}, true, 0, 1, nullptr},
        {"frame cut short, then resent",
         {Partial(9, -1)},
         true,
         0,
         2,
         "Raspuns invalid (checksum sau format) - RX (9 octeti)"},
        {"silence",
         {Fault(TDatecsFaultKind::Silence, 3)},
         false,
         -1,
         3,
         "fara raspuns valid dupa 3 incercari (cmd 74)"},
        {"silence once", {Fault(TDatecsFaultKind::Silence)}, true, 0, 2, nullptr},
        {"stale reply in front of the right one",
         {Fault(TDatecsFaultKind::StaleReply)},
         true,
         0,
         1,
         "SendCommand: raspuns ignorat (SEQ 35, cmd 123), asteptat SEQ 36, cmd 74"},
        {"device error code",
         {Code(-111015)},
         true,
         -111015,
         1,
         "SendCommand: RX (cmd 74) eroare cod -111015, raspuns complet = \"-111015\t\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " over " + Name(GetParam()));
        TRig rig(GetParam(), 200);
        for (const auto& f : c.Faults) rig.Printer.AddFault(f);
        // Connecting has already sent frames, so counts and bytes are measured from here.
        const int before = rig.Printer.FramesReceived();
        const std::size_t bytesBefore = rig.Printer.ReceivedBytes().size();
        std::string reply;
        // Neither a success nor a failure in the table yields 7, so a code left unwritten would
        // show.
        int code = 7;
        bool ok = rig.Driver.SendCommand(74, "", reply, code);
        EXPECT_EQ(ok, c.Ok);
        EXPECT_EQ(code, c.Code);
        if (c.Ok && c.Code == 0) {
            EXPECT_EQ(reply, "0\t");
            EXPECT_TRUE(rig.Driver.LastStatus().DeviceFiscalized);
        }
        if (!c.Ok) {
            EXPECT_EQ(reply, "");
        }
        if (c.LogPart) {
            EXPECT_TRUE(rig.Logged(c.LogPart)) << c.LogPart << "\nlog:\n" << rig.AllLog();
        }
        EXPECT_EQ(rig.Printer.FramesReceived() - before, c.Frames);
        // Every resend repeats the very same bytes, SEQ and BCC included.
        const std::string frame = datecs::BuildFrame(rig.Driver.LastSeq(), 74, "");
        std::string expected;
        for (int i = 0; i < c.Frames; ++i) expected += frame;
        EXPECT_EQ(datecs::BytesToHex(rig.Printer.ReceivedBytes().substr(bytesBefore)),
                  datecs::BytesToHex(expected));
        // The command counts once, whatever the resends.
        if (c.Ok) {
            // Three identity commands plus this one. A command that took two frames still has a
            // single entry.
            EXPECT_EQ(rig.Printer.Journal().size(), 4u);
        }
    }
}

TEST_P(DatecsLink, LeftoverInputIsDrainedBeforeSending) {
    TRig rig(GetParam());
    // A reply that would pass for the next command's (same SEQ and command)
    // already waits in the input when the command goes out.
    const auto next = static_cast<std::uint8_t>(rig.Driver.LastSeq() + 1);
    datecs::TStatusBytes st{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    // Well formed and with a matching SEQ, so only draining the input keeps it out. If it were
    // accepted, the code would be -999 instead of 0.
    rig.Printer.SendUnsolicited(datecs::BuildReplyFrame(next, 74, "-999\t", st));
    std::string reply;
    int code = 7;
    // A pseudo-terminal hands bytes over through a kernel work queue: give
    // them ample time to be waiting on the driver's side.
    usleep(200 * 1000);
    ASSERT_TRUE(rig.Driver.SendCommand(74, "", reply, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reply, "0\t");
    EXPECT_TRUE(rig.Logged("octeti vechi eliminati din receptie inainte de trimitere"));
}

// The first answer comes after 300 ms, when the driver has already resent at 200 ms, so two
// answers to SEQ 0x24 exist. The next command has SEQ 0x25 and number 99, and must get its own
// reply.
TEST_P(DatecsLink, LateReplyIsNotTakenForTheNextCommand) {
    TRig rig(GetParam(), 200);
    TDatecsFault late = Fault(TDatecsFaultKind::Delay);
    late.PauseMs = 300;  // longer than one 200 ms wait: the driver resends
    rig.Printer.AddFault(late);
    std::string reply;
    int code = 7;
    ASSERT_TRUE(rig.Driver.SendCommand(74, "", reply, code));
    // The device answers the resend again; that copy must not pass for the
    // answer to the next command.
    ASSERT_TRUE(rig.Driver.SendCommand(99, "", reply, code));
    EXPECT_EQ(reply, "0\tRO12345678\t");
}

TEST_P(DatecsLink, OperatorPasswordNeverReachesTheLog) {
    TRig rig(GetParam());
    // The result does not matter here; only the logged bytes and what the printer received are
    // examined.
    rig.Driver.OpenFiscalReceipt(1, "9876", 1, "");
    std::string tx;
    for (const auto& l : rig.Log)
        if (l.rfind("SendCommand: TX (cmd 48) = ", 0) == 0) tx = l;
    ASSERT_FALSE(tx.empty());
    // 39 38 37 36 is "9876" in ASCII. In the log each character of the password appears as 2A, an
    // asterisk, while the neighbouring fields and tabs stay readable.
    EXPECT_EQ(tx.find("39 38 37 36"), std::string::npos) << tx;
    EXPECT_NE(tx.find("31 09 2A 2A 2A 2A 09 31"), std::string::npos) << tx;
    // The device still got the real password.
    EXPECT_EQ(rig.Printer.Journal().back().Fields[1], "9876");
}

TEST_P(DatecsLink, DisconnectedDriverSendsNothing) {
    TRig rig(GetParam());
    rig.Driver.Disconnect();
    // A second Disconnect must be harmless.
    rig.Driver.Disconnect();
    EXPECT_FALSE(rig.Driver.IsConnected());
    std::string reply;
    int code = 7;
    // Returns without a connection to try, with the same -1 as a link failure; the log line tells
    // the two apart.
    EXPECT_FALSE(rig.Driver.SendCommand(74, "", reply, code));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(rig.Logged("SendCommand: port neconectat"));
}

// Runs every DatecsLink test once per transport, so both must behave alike.
INSTANTIATE_TEST_SUITE_P(Transports, DatecsLink,
                         ::testing::Values(TTransport::Pty, TTransport::Tcp),
                         [](const auto& info) { return Name(info.param); });

TEST(DatecsLinkOpen, FailuresAreLoggedAndLeaveTheDriverClosed) {
    std::vector<std::string> log;
    // The log is not cleared between the steps below, so each expected text has to name its own
    // port or address.
    auto logged = [&](const std::string& part) {
        for (const auto& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    TDatecsFiscal d;
    d.SetOnLog([&](const std::string& l) { log.push_back(l); });

    d.SetCommPort("/dev/kv-no-such-port");
    d.Connect();
    EXPECT_FALSE(d.IsConnected());
    EXPECT_TRUE(logged("Conectare: Serial /dev/kv-no-such-port @ 115200 8N1"));
    // Error 2 is ENOENT on Linux: no such file.
    EXPECT_TRUE(logged("Nu pot deschide /dev/kv-no-such-port (eroare 2)"));

    // A port has one owner at a time.
    TFakeDatecsPrinter printer(TTransport::Pty);
    TDatecsFiscal owner;
    printer.Configure(owner);
    owner.Connect();
    ASSERT_TRUE(owner.IsConnected());
    // Points the second driver at the same pseudo-terminal while the first still holds it open.
    // The error number is left out of the check.
    printer.Configure(d);
    d.Connect();
    EXPECT_FALSE(d.IsConnected());
    EXPECT_TRUE(logged("Nu pot deschide " + printer.SlavePath() + " (eroare "));

    d.SetConnType(TDatecsConnType::dctTCP);
    d.SetIPAddress("");
    d.Connect();
    EXPECT_FALSE(d.IsConnected());
    EXPECT_TRUE(logged("Adresa IP/host invalida: "));

    // Nobody listens on a port just released.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports. Closing the
    // socket leaves that port without a listener, so connecting is refused with error 111,
    // ECONNREFUSED.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    d.SetIPAddress("127.0.0.1");
    d.SetTcpPort(ntohs(a.sin_port));
    d.Connect();
    EXPECT_FALSE(d.IsConnected());
    EXPECT_TRUE(logged("Conectare TCP esuata la 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                       " (eroare 111)"));

    // The setters reject bad values at once: 65535 is the highest TCP port, and a baud rate cannot
    // be negative.
    EXPECT_THROW(d.SetTcpPort(65536), std::invalid_argument);
    EXPECT_THROW(d.SetBaudRate(-1), std::invalid_argument);
}

TEST(DatecsLinkOpen, TcpConnectIsBoundedByItsOwnTimeout) {
    // A listener whose accept queue is full drops further handshakes, so a
    // connect to it hangs until the connect bound ends it.
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The smallest backlog, and nothing ever calls accept, so a few connections are enough to fill
    // the queue.
    ASSERT_EQ(::listen(l, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a filler that meets the full queue would otherwise hang in its own
        // connect.
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    // Gives the fillers' handshakes time to occupy the queue before the driver tries.
    usleep(100 * 1000);

    std::vector<std::string> log;
    TDatecsFiscal d;
    d.SetOnLog([&](const std::string& line) { log.push_back(line); });
    d.SetConnType(TDatecsConnType::dctTCP);
    d.SetIPAddress("127.0.0.1");
    d.SetTcpPort(ntohs(a.sin_port));
    // A limit for connecting alone, set separately from the reply time-out.
    d.SetConnectTimeoutMs(300);
    d.Connect();
    // Either the handshake was dropped (our bound ended it: ETIMEDOUT) or the
    // kernel took it after all; a hang would never get here.
    if (!d.IsConnected()) {
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("(eroare 110)"), std::string::npos) << log.back();
    }
    // The fillers stay open until here, since they are what keeps the queue full.
    for (int c : fillers) ::close(c);
    ::close(l);
}

}  // namespace
