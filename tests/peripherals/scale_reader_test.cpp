#include "peripherals/scale/ScaleReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/FakeScale.h"
#include "platform/Timeouts.h"
#include "support/FakeDevice.h"

namespace kv {
namespace {

using kvtest::BytesOf;
using kvtest::HexOf;
using kvtest::TFakeSerialDevice;

class ScaleReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        FReader.OnError = [this](TScaleReader&, const std::string& m) { FErrors.push_back(m); };
    }
    void TearDown() override { ClearTimeoutsForTests(); }

    void Open(TScaleModel model, int timeoutMs = 1000) {
        FReader.SetScaleModel(model);
        FReader.CommPort = FFake.SlavePath();
        FReader.Timeout = timeoutMs;
        FReader.DecimalSeparatorOverride = '.';
        FReader.Connect();
        ASSERT_TRUE(FReader.IsConnected()) << (FErrors.empty() ? "" : FErrors.back());
    }

    TFakeSerialDevice FFake;
    TScaleReader FReader;
    std::vector<std::string> FErrors;
};

// Each request model on the fake scale: its command goes out, the scripted
// answer comes back, with the faults a real line shows.
TEST_F(ScaleReaderTest, RequestModelsOnTheFakeScale) {
    struct TCase {
        TScaleModel Model;
        std::string Request;
        std::vector<std::string> Lines;
        std::string Ending;
        bool Split;
        bool Silent;
        double Weight;
    };
    const TCase cases[] = {
        {TScaleModel::smAnd, "Q", {"ST,+0002.500 kg"}, "\r\n", false, false, 2.5},
        {TScaleModel::smCAS, "W", {"1.000\r\n0.980"}, "\r\n", false, false, 1.0},
        {TScaleModel::smDigi2, "W\r", {"-0.010 kg"}, "\n", false, false, -0.01},
        {TScaleModel::smGenericReq5, "\x05", {"0.000"}, "\r\n", true, false, 0.0},
        {TScaleModel::smGenericReqENQ_DC1, "\x05\x11", {"\x02 1,250"}, "\x03", false, false, 1.25},
        // Terminator ETX and a scale ending with CR LF: no line ever completes.
        {TScaleModel::smGenericReqENQ_DC1, "\x05\x11", {"1.250"}, "\r\n", false, false, -1},
        {TScaleModel::smAnd, "Q", {"ST,+0002.500 kg"}, "\r\n", false, true, -1},
        {TScaleModel::smAnd, "Q", {"OL"}, "\r\n", false, false, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(ScaleModelToStr(c.Model) + " -> " + c.Lines[0]);
        kvtest::TFakeScale scale(c.Request);
        scale.Script(c.Lines);
        scale.SetEnding(c.Ending);
        scale.SetSplit(c.Split);
        scale.SetSilent(c.Silent);
        TScaleReader reader;
        std::vector<std::string> errors;
        reader.OnError = [&](TScaleReader&, const std::string& m) { errors.push_back(m); };
        reader.SetScaleModel(c.Model);
        reader.CommPort = scale.PortName();
        reader.Timeout = c.Weight == -1 ? 400 : 2000;
        reader.DecimalSeparatorOverride = ',';
        reader.Connect();
        ASSERT_TRUE(reader.IsConnected());
        EXPECT_DOUBLE_EQ(reader.RequestWeight(), c.Weight);
        if (c.Weight == -1) {
            EXPECT_EQ(errors, std::vector<std::string>{"Timeout -- cantarul nu a raspuns"});
        } else {
            EXPECT_TRUE(errors.empty());
        }
        reader.Disconnect();
        EXPECT_EQ(HexOf(scale.Received()), HexOf(BytesOf(c.Request)));
    }
}

TEST_F(ScaleReaderTest, StatusLinesEndInTheTimeOut) {
    FFake.On(BytesOf("Q"), BytesOf("US,+0002.500 kg?\r\n"));
    Open(TScaleModel::smAnd, 300);
    EXPECT_EQ(FReader.RequestWeight(), -1);
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0], "Timeout -- cantarul nu a raspuns");
}

TEST_F(ScaleReaderTest, GenericRequestWithoutCommandFailsAtOnce) {
    Open(TScaleModel::smGenericRequest, 5000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FReader.RequestWeight(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_EQ(FErrors[0], "RequestCmd neconfigurat (Generic Request fara comanda)");
    EXPECT_TRUE(FFake.Received().empty());
}

// Auto-send: three equal readings give the weight; a differing one is
// refused as unstable.
TEST_F(ScaleReaderTest, AutoSendTakesThreeReadings) {
    struct TCase {
        std::vector<std::string> Lines;
        double Weight;
    };
    const TCase cases[] = {
        {{"0.500", "0.500", "0.500"}, 0.5},
        {{"0.500", "0.500", "0.505"}, -1},
    };
    for (const TCase& c : cases) {
        kvtest::TFakeScale scale;
        scale.Script(c.Lines);
        TScaleReader reader;
        std::vector<std::string> errors;
        reader.OnError = [&](TScaleReader&, const std::string& m) { errors.push_back(m); };
        reader.SetScaleModel(TScaleModel::smGenericAuto);
        reader.CommPort = scale.PortName();
        reader.Timeout = 2000;
        reader.Connect();
        ASSERT_TRUE(reader.IsConnected());
        // Apart by more than the read interval, so each line is its own read
        // (lines of one read give their largest weight).
        scale.StartSending(90);
        const double w = reader.RequestWeight();
        scale.StopSending();
        if (c.Weight == -1) {
            // The three readings may start anywhere in the cycle: a cycle
            // holding a different value is never three equal readings.
            EXPECT_EQ(w, -1);
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), "Greutate instabila -- cele 3 citiri nu sunt identice");
        } else {
            EXPECT_DOUBLE_EQ(w, c.Weight);
        }
        reader.Disconnect();
    }
}

// Disconnect ends the blocked read through the port's abort: with each read
// of the line lasting ten minutes, only the abort can end it in time.
TEST_F(ScaleReaderTest, DisconnectEndsTheReadThreadAtOnce) {
    SetTimeoutForTests("scale.read.total", 600000);
    Open(TScaleModel::smAnd);
    const auto start = std::chrono::steady_clock::now();
    FReader.Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(5));
    EXPECT_EQ(FReader.StateName(), "Deconectat");
    EXPECT_EQ(FReader.RequestWeight(), -1);
    EXPECT_EQ(FErrors.back(), "Cantarul nu este conectat");
}

// A port name carried over with the device-namespace prefix names the same
// device as the bare name.
TEST_F(ScaleReaderTest, PrefixedPortNameOpensTheSameDevice) {
    FFake.On(BytesOf("Q"), BytesOf("ST,+0001.000 kg\r\n"));
    FReader.SetScaleModel(TScaleModel::smAnd);
    FReader.CommPort = "\\\\.\\" + FFake.SlavePath();
    FReader.Connect();
    ASSERT_TRUE(FReader.IsConnected()) << (FErrors.empty() ? "" : FErrors.back());
    EXPECT_DOUBLE_EQ(FReader.RequestWeight(), 1.0);
}

// Polling asks a request model for its weight again and again and hands
// every weight to OnWeight; StopPolling ends it, and an auto-send model never
// polls.
TEST_F(ScaleReaderTest, PollingRequestsUntilStopped) {
    FFake.On(BytesOf("Q"), BytesOf("ST,+0001.250 kg\r\n"));
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> weights;
    FReader.OnWeight = [&](TScaleReader&, double w) {
        std::lock_guard lock(m);
        weights.push_back(w);
        cv.notify_all();
    };
    Open(TScaleModel::smAnd);
    FReader.StartPolling(10);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return weights.size() >= 3; }));
    }
    FReader.StopPolling();
    const size_t polled = FFake.Received().size();
    // A quiet spell of several poll intervals is what is checked: no event marks "nothing asked".
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(FFake.Received().size(), polled);
    EXPECT_GE(polled, 3u);
    {
        std::lock_guard lock(m);
        for (double w : weights) EXPECT_DOUBLE_EQ(w, 1.25);
    }
    EXPECT_TRUE(FErrors.empty());

    // An auto-send model: no poll thread, nothing asked.
    FReader.Disconnect();
    FFake.ClearReceived();
    Open(TScaleModel::smGenericAuto);
    FReader.StartPolling(10);
    // As above: several poll intervals in which nothing may be asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(FFake.Received().empty());
    FReader.StopPolling();
}

}  // namespace
}  // namespace kv
