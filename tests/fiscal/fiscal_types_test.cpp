/*
 * Checks the fiscal helper functions and the device factory without a real register attached.
 * Vendor names are parsed and printed back, status flags are turned into an operator message, and
 * text is centred to a width. The factory tests then build drivers for the same vendor values and
 * look at their state before any successful connection. Each test builds its own data, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "fiscal/FiscalDeviceFactory.h"
#include "fiscal/FiscalTypes.h"

using namespace kv;

TEST(FiscalVendorNames, ParseIgnoresAsciiCaseButNotBlanks) {
    struct Case {
        const char* text;
        bool ok;
        // Read only when ok is true; the failing rows carry fvTremol as filler.
        TFiscalVendor vendor;
    };
    const Case cases[] = {
        {"Tremol", true, fvTremol},   {"tREMOL", true, fvTremol},   {"datecs", true, fvDatecs},
        {"DATECS", true, fvDatecs},   {"opit", true, fvOPit},       {"OPit", true, fvOPit},
        {" Tremol", false, fvTremol}, {"Datecs ", false, fvTremol}, {"", false, fvTremol},
        {"Tremo", false, fvTremol},   {"Epson", false, fvTremol},
    };
    for (const auto& c : cases) {
        // A failed parse must leave the out value as it was; start from an odd one.
        TFiscalVendor v = static_cast<TFiscalVendor>(7);
        EXPECT_EQ(TryParseFiscalVendor(c.text, v), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(v, c.vendor) << c.text;
        else
            EXPECT_EQ(static_cast<int>(v), 7) << c.text;
    }
}

TEST(FiscalVendorNames, ToStrRoundTripsAndOutOfRangeIsEmpty) {
    for (TFiscalVendor v : {fvTremol, fvDatecs, fvOPit}) {
        // ASSERT ends the test on a failed parse, so back is compared only after a successful one.
        TFiscalVendor back = fvTremol;
        ASSERT_TRUE(TryParseFiscalVendor(FiscalVendorToStr(v), back));
        EXPECT_EQ(back, v);
    }
    EXPECT_EQ(FiscalVendorToStr(fvOPit), "OPit");
    EXPECT_EQ(FiscalVendorToStr(static_cast<TFiscalVendor>(3)), "");
    EXPECT_EQ(FiscalVendorToStr(static_cast<TFiscalVendor>(255)), "");
}

TEST(FiscalStatusProblems, OnlyConditionsNeedingAPersonCountInFixedOrder) {
    TFiscalStatus none;
    // Starts non-empty to prove that a call finding no problem clears the message instead of
    // leaving old text for the operator.
    std::string msg = "stale";
    EXPECT_FALSE(FiscalStatusProblems(none, msg));
    EXPECT_EQ(msg, "");

    TFiscalStatus warnings;
    // These flags are warnings or plain state: even all set together they must give false and an
    // empty message.
    warnings.NearPaperEnd = warnings.FMNearFull = warnings.EJNearlyFull = true;
    warnings.ClockNotSynced = warnings.Over24Hours = warnings.FiscalReceiptOpen = true;
    warnings.Fiscalized = warnings.NoClientDisplay = true;
    EXPECT_FALSE(FiscalStatusProblems(warnings, msg));
    EXPECT_EQ(msg, "");

    TFiscalStatus coverAndPaper;
    // Cover is set before paper, yet the message names paper first: the order belongs to the
    // function. msg is reused from here on, so the exact comparisons also show that each call
    // replaces the text rather than appending.
    coverAndPaper.CoverOpen = true;
    coverAndPaper.PaperOut = true;
    EXPECT_TRUE(FiscalStatusProblems(coverAndPaper, msg));
    EXPECT_EQ(msg, "Necesita interventie: lipsa hartie, capac deschis.");

    TFiscalStatus all;
    all.PaperOut = all.CoverOpen = all.GeneralError = all.PrinterFailure = true;
    all.FMFull = all.EJFull = all.FMNotFoundOrDamaged = all.RAMReset = true;
    EXPECT_TRUE(FiscalStatusProblems(all, msg));
    EXPECT_EQ(msg,
              "Necesita interventie: lipsa hartie, capac deschis, eroare generala, defectiune "
              "imprimanta, memorie fiscala plina, jurnal electronic plin, memorie fiscala "
              "negasita/deteriorata, RAM resetat.");

    // The last condition in the list on its own must come out with no leading comma.
    TFiscalStatus ram;
    ram.RAMReset = true;
    EXPECT_TRUE(FiscalStatusProblems(ram, msg));
    EXPECT_EQ(msg, "Necesita interventie: RAM resetat.");
}

TEST(CenterText, PadsWithExtraSpaceOnTheRightAndNeverCuts) {
    struct Case {
        const char* text;
        int width;
        const char* expected;
    };
    // With "abc" in width 8, five spaces are spare: two go left and three right. A width at or
    // below the text length, zero and negative included, returns the text unchanged.
    const Case cases[] = {
        {"abc", 8, "  abc   "},
        {"abc", 7, "  abc  "},
        {"abc", 4, "abc "},
        {"abc", 3, "abc"},
        {"abc", 2, "abc"},
        {"abc", 0, "abc"},
        {"abc", -5, "abc"},
        {"", 3, "   "},
        // Width counts characters, not bytes: "ț" is two bytes in UTF-8.
        {"Piaţă", 9, "  Piaţă  "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CenterText(c.text, c.width), c.expected) << c.text << "/" << c.width;
}

TEST(FiscalDeviceFactory, NewObjectPerCallAndNothingForUnknownVendor) {
    // The second argument is the log callback; null is accepted, here and for the known vendors
    // below.
    EXPECT_EQ(CreateFiscalDevice(static_cast<TFiscalVendor>(3), nullptr), nullptr);
    EXPECT_EQ(CreateFiscalDevice(static_cast<TFiscalVendor>(200), nullptr), nullptr);

    for (TFiscalVendor v : {fvTremol, fvDatecs, fvOPit}) {
        auto a = CreateFiscalDevice(v, nullptr);
        auto b = CreateFiscalDevice(v, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a.get(), b.get());
        // A count of one shows the factory keeps no shared reference, so the caller alone decides
        // how long the device lives.
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(a->VendorName(), FiscalVendorToStr(v));
        EXPECT_FALSE(a->IsConnected());
    }
}

TEST(FiscalDeviceFactory, OPitObjectIsTheRegistersOwnDriver) {
    // The OPit object answers as its own driver: an Ethernet-only register, it
    // refuses a serial connection without traffic and says why, and a receipt
    // is only buffered until its close.
    std::string logged;
    // The callback holds logged by reference, so logged is declared first and outlives dev.
    auto dev = CreateFiscalDevice(fvOPit, [&](const std::string& line) { logged += line; });
    ASSERT_NE(dev, nullptr);
    EXPECT_FALSE(dev->Connect(TFiscalConnectionParams{}));
    // rfind with position 0 can match only at the start, making this a prefix test.
    EXPECT_EQ(logged.rfind("[AMEF] OPit foloseste exclusiv Ethernet", 0), 0u) << logged;
    EXPECT_EQ(logged.find("not available in this build"), std::string::npos) << logged;

    // Opening succeeds although Connect has just failed, and cancelling then succeeds with an
    // empty reason.
    const auto r = dev->OpenFiscalReceipt(1, "", 1, "");
    EXPECT_TRUE(r.Success) << r.ErrorMsg;
    std::string reason;
    EXPECT_TRUE(dev->CancelFiscalReceipt(reason));
    EXPECT_EQ(reason, "");
}
