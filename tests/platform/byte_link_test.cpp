// The byte link behaves the same over a serial port and a TCP connection:
// each test runs against a fake device on a pseudo-terminal and on 127.0.0.1.
#include "platform/ByteLink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/AwaitState.h"
#include "support/FakeDevice.h"
#include "support/ServiceProcess.h"

using namespace kv;
using kvtest::Bytes;
using kvtest::BytesOf;
using kvtest::TBytes;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A fake device of the kind under test, and the parameters that reach it
// with reads of the link's own time-out taking `ownReadMs`.
struct TRig {
    explicit TRig(TByteLinkKind kind, int ownReadMs = 150) {
        Params.Kind = kind;
        if (kind == TByteLinkKind::Serial) {
            auto dev = std::make_unique<kvtest::TFakeSerialDevice>();
            Params.PortName = dev->SlavePath();
            Params.Serial.BaudRate = 115200;
            Params.Serial.Timeouts.ReadConstant = static_cast<uint32_t>(ownReadMs);
            Params.Serial.Timeouts.WriteConstant = 2000;
            Device = std::move(dev);
        } else {
            auto dev = std::make_unique<kvtest::TFakeTcpDevice>();
            Params.Host = "127.0.0.1";
            Params.Port = dev->Port();
            Params.ConnectTimeoutMs = 2000;
            Params.ReadTimeoutMs = ownReadMs;
            Params.WriteTimeoutMs = 2000;
            Device = std::move(dev);
        }
    }
    // Opens the link and waits until the device has it (a TCP device drops
    // what it sends before it accepted the connection).
    void Open() {
        ASSERT_TRUE(OpenByteLink(Link, Params));
        ASSERT_TRUE(Link->Write(Bytes({0x7E})).Ok());
        ASSERT_TRUE(Device->WaitReceived(1));
        Device->ClearReceived();
    }
    // Sends and returns once the bytes lie unread at the link's end.
    void SendUnread(const TBytes& bytes) {
        Device->Send(bytes);
        if (Params.Kind == TByteLinkKind::Serial)
            static_cast<kvtest::TFakeSerialDevice&>(*Device).WaitUnread(bytes.size());
        else
            static_cast<kvtest::TFakeTcpDevice&>(*Device).WaitDelivered();
    }
    // Reads until `n` bytes came or the time is up.
    TBytes ReadBytes(size_t n, int timeoutMs = 60000) {
        TBytes got;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n && Clock::now() < end) {
            uint8_t buf[64];
            TIoResult r = Link->Read(buf, std::min(sizeof buf, n - got.size()), 200);
            got.insert(got.end(), buf, buf + r.Count);
            if (r.Broken() || r.Status == TIoStatus::Aborted) break;
        }
        return got;
    }
    TByteLinkParams Params;
    std::unique_ptr<kvtest::TFakeDevice> Device;
    std::unique_ptr<IByteLink> Link;
};

std::string KindName(const ::testing::TestParamInfo<TByteLinkKind>& info) {
    return info.param == TByteLinkKind::Serial ? "Serial" : "Tcp";
}

class ByteLink : public ::testing::TestWithParam<TByteLinkKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ByteLink,
                         ::testing::Values(TByteLinkKind::Serial, TByteLinkKind::Tcp), KindName);

}  // namespace

TEST_P(ByteLink, WritesAndReadsBytesExactly) {
    TRig rig(GetParam());
    const TBytes request = Bytes({0x02, 0x00, 0x05, 'P', 'I', 'N', 'G', 0x00, 0x03});
    const TBytes reply = Bytes({0x06, 0x02, 0x00, 0x02, 'O', 'K', 0x03});
    rig.Device->Expect(request, reply);
    ASSERT_TRUE(OpenByteLink(rig.Link, rig.Params));
    EXPECT_EQ(rig.Link->Kind(), GetParam());
    EXPECT_TRUE(rig.Link->IsOpen());
    EXPECT_EQ(rig.Link->Failure(), TByteLinkFailure::None);

    TIoResult w = rig.Link->Write(request);
    EXPECT_TRUE(w.Ok());
    EXPECT_EQ(w.Count, request.size());
    EXPECT_EQ(rig.ReadBytes(reply.size()), reply);
    EXPECT_TRUE(rig.Device->WaitExpectationsMet());
    EXPECT_TRUE(rig.Device->Unmatched().empty());

    rig.Link->Close();
    EXPECT_FALSE(rig.Link->IsOpen());
    uint8_t b;
    EXPECT_TRUE(rig.Link->Read(&b, 1, 0).Broken());  // a closed link reads nothing
}

TEST_P(ByteLink, ReadsWaitForTheFirstByteOnlyAndKeepTheirTimes) {
    // The link's own wait is ten minutes here, so a read that returns at all
    // before a few minutes did not wait for it: no bound races the machine.
    TRig rig(GetParam(), 600000);
    rig.Open();
    uint8_t buf[16];
    constexpr long long kFarBelowOwnWaitMs = 300000;

    // Nothing there: no wait at all, then a short wait of its own.
    for (int timeoutMs : {0, 120}) {
        SCOPED_TRACE(timeoutMs);
        auto start = Clock::now();
        TIoResult r = rig.Link->Read(buf, sizeof buf, timeoutMs);
        EXPECT_EQ(r.Status, TIoStatus::Timeout);
        EXPECT_EQ(r.Count, 0u);
        EXPECT_GE(MsSince(start), timeoutMs == 0 ? 0 : 110);
        EXPECT_LT(MsSince(start), kFarBelowOwnWaitMs);
    }

    // Bytes that came: a wait of ten minutes returns with them.
    rig.Device->Send(BytesOf("abc"));
    auto start = Clock::now();
    TIoResult r = rig.Link->Read(buf, sizeof buf, 600000);
    EXPECT_GT(r.Count, 0u);
    EXPECT_LT(MsSince(start), kFarBelowOwnWaitMs);
    TBytes got(buf, buf + r.Count);
    TBytes rest = rig.ReadBytes(3 - got.size());
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, BytesOf("abc"));
}

// The link's own wait, when a read names none.
TEST_P(ByteLink, AReadWithoutAWaitTakesTheLinksOwn) {
    TRig rig(GetParam(), 150);
    rig.Open();
    uint8_t buf[16];
    auto start = Clock::now();
    TIoResult r = rig.Link->Read(buf, sizeof buf, IByteLink::kOwnTimeout);
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
    EXPECT_EQ(r.Count, 0u);
    EXPECT_GE(MsSince(start), 140);
    EXPECT_LT(MsSince(start), 60000) << "not the link's own 150 ms";
}

TEST_P(ByteLink, PurgeDropsWhatCameUnread) {
    TRig rig(GetParam());
    rig.Open();
    rig.SendUnread(BytesOf("stale reply"));
    rig.Link->Purge(true, false);
    uint8_t buf[32];
    TIoResult r = rig.Link->Read(buf, sizeof buf, 0);
    EXPECT_EQ(r.Count, 0u);
    EXPECT_EQ(r.Status, TIoStatus::Timeout);
}

TEST_P(ByteLink, AbortEndsABlockedReadUntilCleared) {
    TRig rig(GetParam());
    rig.Open();
    std::promise<pid_t> reader;
    auto reading = std::async(std::launch::async, [&] {
        uint8_t b;
        reader.set_value(gettid());
        return rig.Link->Read(&b, 1, 60000).Status;
    });
    // The abort ends a read that waits, not one about to begin.
    kvtest::AwaitThreadAsleep(reader.get_future().get());
    rig.Link->Abort();
    ASSERT_EQ(reading.wait_for(kvtest::kLongestWait), std::future_status::ready);
    EXPECT_EQ(reading.get(), TIoStatus::Aborted);
    // Raised, the signal ends the next wait too; cleared, the link reads again.
    uint8_t b;
    EXPECT_EQ(rig.Link->Read(&b, 1, 5000).Status, TIoStatus::Aborted);
    rig.Link->ClearAbort();
    rig.Device->Send(Bytes({0x42}));
    EXPECT_EQ(rig.ReadBytes(1), Bytes({0x42}));
    EXPECT_TRUE(rig.Link->IsOpen());
}

TEST_P(ByteLink, ALostPeerBreaksTheLink) {
    TRig rig(GetParam());
    rig.Open();
    rig.Device->Disconnect();
    uint8_t b;
    TIoResult r = rig.Link->Read(&b, 1, 3000);
    EXPECT_TRUE(r.Broken()) << IoStatusName(r.Status);
}

TEST(ByteLinkOpen, FailuresSayWhatFailed) {
    std::unique_ptr<IByteLink> link;
    TByteLinkParams p;
    p.Kind = TByteLinkKind::Serial;
    p.PortName = "/dev/kv-no-such-port-7";
    EXPECT_FALSE(OpenByteLink(link, p));
    EXPECT_EQ(link->Failure(), TByteLinkFailure::PortOpen);
    EXPECT_EQ(link->ErrorCode(), ENOENT);
    EXPECT_EQ(link->ErrorText(), "Nu pot deschide portul /dev/kv-no-such-port-7 (eroare: 2)");

    p.Kind = TByteLinkKind::Tcp;
    p.Host = "127.0.0.1";
    p.Port = static_cast<uint16_t>(kvtest::FreePort());
    p.ConnectTimeoutMs = 2000;
    EXPECT_FALSE(OpenByteLink(link, p));
    EXPECT_EQ(link->Kind(), TByteLinkKind::Tcp);
    EXPECT_EQ(link->Failure(), TByteLinkFailure::Connect);
    EXPECT_EQ(link->ErrorCode(), ECONNREFUSED);
    EXPECT_EQ(link->Address(), "127.0.0.1");

    p.Host = "";
    EXPECT_FALSE(OpenByteLink(link, p));
    EXPECT_EQ(link->Failure(), TByteLinkFailure::Resolve);
}

TEST(ByteLinkOpen, ALinkOfTheKindAskedIsKeptAnotherIsReplaced) {
    kvtest::TFakeTcpDevice dev;
    TByteLinkParams tcp;
    tcp.Kind = TByteLinkKind::Tcp;
    tcp.Host = "localhost";
    tcp.Port = dev.Port();
    std::unique_ptr<IByteLink> link;
    ASSERT_TRUE(OpenByteLink(link, tcp));
    IByteLink* first = link.get();
    ASSERT_TRUE(OpenByteLink(link, tcp));  // reopened in place
    EXPECT_EQ(link.get(), first);
    EXPECT_EQ(link->Address(), "127.0.0.1");

    kvtest::TFakeSerialDevice port;
    TByteLinkParams serial;
    serial.PortName = port.SlavePath();
    ASSERT_TRUE(OpenByteLink(link, serial));
    EXPECT_EQ(link->Kind(), TByteLinkKind::Serial);
    EXPECT_EQ(link->Address(), port.SlavePath());
    EXPECT_TRUE(dev.WaitUntil([&] { return !dev.Connected(); }));  // the TCP link was closed
}
