#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeOPitDevice.h"
#include "fiscal/opit/OPitLink.h"
#include "platform/Timeouts.h"

namespace {

using namespace kv;
using kvtest::TFakeOPitDevice;
using TFault = TFakeOPitDevice::TFault;

class OPitLink : public ::testing::Test {
protected:
    void SetUp() override {
        SetTimeoutForTests("fiscal.opit.connect", 1000);
        SetTimeoutForTests("fiscal.opit.answer", 300);
    }
    void TearDown() override { ClearTimeoutsForTests(); }

    TFakeOPitDevice fake;
};

// An answer lost after the register carried the command out (the connection
// closed at once, or stayed silent past the answer's wait) must never read as
// a refusal: the caller would print the receipt again. The next receipt's
// number shows the lost one was printed.
TEST_F(OPitLink, AnAnswerLostAfterTheCommandRanIsNotARefusal) {
    TOPitLink link;
    link.SetAddress("127.0.0.1", fake.Port());
    const auto print = opit::NonFiscalReceiptCommand({"x"});
    int printed = 0;
    for (const TFault fault : {TFault::RunThenClosed, TFault::RunThenSilent}) {
        fake.SetFault(fault, 1);
        opit::TJson answer;
        std::string error;
        bool refused = true;
        EXPECT_FALSE(link.Send(print, answer, error, refused));
        ++printed;
        EXPECT_FALSE(refused) << error;
        EXPECT_EQ(error.rfind("Eroare comunicare HTTP: ", 0), 0u) << error;
        EXPECT_EQ(answer, opit::TJson::object());

        ASSERT_TRUE(link.Send(print, answer, error, refused)) << error;
        ++printed;
        EXPECT_EQ(answer["nonFiscalReceipt"]["recNo"], printed);
    }
    EXPECT_TRUE(fake.EnvelopeErrors().empty());
}

}  // namespace
