/*
 * Pins down the lookup tables behind the payment settings: provider names, link kinds and
 * capabilities, currency codes, amount texts and the provider choice list. Most tests walk a small
 * table of inputs and expected answers, and they share no state. Values outside a table get a
 * fallback instead of an error: an unknown provider is "Necunoscut", an unknown currency the first
 * row, "946", and an unknown list position Datecs. List positions and provider values are two
 * different numberings, joined by ComboProviderAt.
 */
#include <gtest/gtest.h>

#include "payments/ProviderCatalog.h"

using namespace kv;

TEST(ProviderCatalog, NamesLinkKindsAndCapabilities) {
    struct TRow {
        int Value;
        const char* Name;
        int Link;
        const char* Flags;
        bool Receipt;
    } rows[] = {
        {0, "Datecs", 0, "Vanzare, Anulare, EOD, Rapoarte", false},
        {1, "MyPOS", 2, "NETESTAT", false},
        {2, "myPOS K300 (IPP)", 0, "Vanzare", false},
        {6, "Verifone VX675", 0, "NETESTAT", false},
        {9, "GPE protocol GlobalPayments", 2, "Vanzare, Anulare, EOD", false},
        {13, "Payten ECR-EFTPOS", 0, "Vanzare, Anulare, EOD, Rapoarte", true},
        {14, "OderoPOS", 1, "Vanzare, Anulare, EOD", true},
        {15, "Mellon EFT POS", 2, "Vanzare", false},
        {16, "Necunoscut", 2, "NETESTAT", false},
        {255, "Necunoscut", 2, "NETESTAT", false},
    };
    for (const auto& r : rows) {
        auto p = static_cast<TPayProvider>(r.Value);
        SCOPED_TRACE(r.Value);
        EXPECT_EQ(PayProviderName(p), r.Name);
        EXPECT_EQ(PayProviderLinkKind(p), r.Link);
        EXPECT_EQ(PayProviderFlagsText(p), r.Flags);
        EXPECT_EQ(PayProviderHasReceiptOption(p), r.Receipt);
    }
    // The whole mask is compared, so an unknown provider may carry no capability besides the
    // untested mark.
    EXPECT_EQ(PayProviderFlags(static_cast<TPayProvider>(16)), FlagBit(ffNotTested));
    EXPECT_TRUE(HasFlag(PayProviderFlags(ppPaytenEpay), ffReports));
    EXPECT_FALSE(HasFlag(PayProviderFlags(ppOderoPos), ffReports));
}

TEST(ProviderCatalog, FlagAndResultTexts) {
    EXPECT_EQ(ProviderFlagName(ffNotTested), "NETESTAT");
    EXPECT_EQ(ProviderFlagName(ffReports), "Rapoarte");
    EXPECT_EQ(ProviderFlagName(static_cast<TProviderFlag>(9)), "?");
    const std::pair<int, const char*> results[] = {{0, "APROBAT"},          {1, "REFUZAT"},
                                                   {2, "EROARE"},           {3, "Cod 3"},
                                                   {4, "INCEARCA DIN NOU"}, {-7, "Cod -7"}};
    for (const auto& [code, text] : results) EXPECT_EQ(PayResultText(code), text) << code;
}

TEST(ProviderCatalog, CurrencyTable) {
    EXPECT_EQ(CurrencyCodeAt(0), "946");
    EXPECT_EQ(CurrencyCodeAt(6), "498");
    // Row 6 is the last, so 7 and -1 both fall back to row 0.
    EXPECT_EQ(CurrencyCodeAt(7), "946");
    EXPECT_EQ(CurrencyCodeAt(-1), "946");
    EXPECT_EQ(CurrencyIndexOf("498"), 6);
    EXPECT_EQ(CurrencyIndexOf("978"), 1);
    // An unknown code and the first currency both give 0, so the index alone doesn't tell whether
    // a code was found.
    EXPECT_EQ(CurrencyIndexOf("999"), 0);
    EXPECT_EQ(CurrencyIndexOf(""), 0);
    EXPECT_EQ(CurrencyCodeOrDefault(""), "946");
    EXPECT_EQ(CurrencyCodeOrDefault("978"), "978");
    EXPECT_STREQ(CurrencyRowAt(CurrencyIndexOf("978")).Alpha, "EUR");
}

TEST(ProviderCatalog, AmountTextIsExactForEveryValue) {
    EXPECT_EQ(FormatAmountRON(1234), "12.34 RON");
    EXPECT_EQ(FormatAmountRON(5), "0.05 RON");
    EXPECT_EQ(FormatAmountRON(-250), "-2.50 RON");
    // A double would round these.
    EXPECT_EQ(FormatAmount2(9223372036854775807LL), "92233720368547758.07");
    // The smallest 64-bit value has no positive counterpart, so it can't be formatted by negating
    // it first. It is written as a subtraction because its digits alone don't fit a signed
    // literal.
    EXPECT_EQ(FormatAmount2(-9223372036854775807LL - 1), "-92233720368547758.08");
}

TEST(ProviderCatalog, ProviderListListsNexoTwice) {
    auto entries = PaymentProviderListEntries();
    ASSERT_EQ(entries.size(), 17u);
    EXPECT_EQ(entries[4], "NEXO (PAX/Ingenico) - PAX");
    EXPECT_EQ(entries[5], "NEXO (PAX/Ingenico) - Ingenico");
    EXPECT_EQ(entries[16], "Mellon EFT POS");
    // Nexo fills positions 4 and 5, so later providers sit one place further down: Mellon has the
    // value 15 but position 16. Casting a position to a provider would pick the wrong one there.
    const std::pair<int, TPayProvider> map[] = {{0, ppDatecs},  {3, ppViva},        {4, ppNexo},
                                                {5, ppNexo},    {6, ppIngenicoTIM}, {16, ppMellon},
                                                {17, ppDatecs}, {-1, ppDatecs}};
    for (const auto& [index, provider] : map) EXPECT_EQ(ComboProviderAt(index), provider) << index;
}
