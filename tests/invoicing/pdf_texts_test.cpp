/*
 * Checks the text formatters for amounts, quantities, percentages, padding and VAT codes by table:
 * a row holds an input and the exact text wanted, and a loop compares the two. The formatters take
 * plain values, so the state the tests share is the number locale, which comes from the process
 * and its environment. The fixture resets the C library's side of it before a test, and the test
 * that changes the environment puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "invoicing/PdfTexts.h"
#include "invoicing/VatCode.h"
#include "support/CompiledLocale.h"

namespace {

using namespace kv;

// Every expectation below is written for the C locale's separators.
class PdfTextsTest : public ::testing::Test {
protected:
    // setlocale acts on the whole process, so a locale left behind by an earlier test would still
    // be in force here.
    void SetUp() override { std::setlocale(LC_NUMERIC, "C"); }
};

TEST_F(PdfTextsTest, AmountInWordsGivesTheRomanianText) {
    // The amount is rounded to whole bani before it is worded: 19.999 becomes 20.00 and reads
    // "Douazeci de lei". The sign is dropped, so -5 reads like 5. The largest amount with a text
    // is 999000000; one leu more gives an empty string.
    const struct {
        double Amount;
        const char* Text;
    } cases[] = {
        {0, "Zero lei"},
        {1, "Un leu"},
        {21, "Douazeci si unu de lei"},
        {101, "O suta unu de lei"},
        {1001, "O mie un leu"},
        {2000, "Doua mii de lei"},
        {21000, "Douazeci si una de mii de lei"},
        {1500.50, "O mie cinci sute de lei si cincizeci de bani"},
        {0.01, "Zero lei si un ban"},
        {2000000, "Doi milioane de lei"},
        {999000000, "Noua sute nouazeci si noua de milioane de lei"},
        {999000001, ""},
        {5e12, ""},
        {-5, "Cinci lei"},
        {12.99, "Doisprezece lei si nouazeci si noua de bani"},
        {19.999, "Douazeci de lei"},
        {1234567.02,
         "Un milion doua sute treizeci si patru de mii cinci sute saizeci si sapte de "
         "lei si doi bani"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AmountInWords(c.Amount), c.Text) << c.Amount;
}

// The limit is 1e9 in both directions and is itself still shown, while 1000000000.01 is already an
// error. NaN and the infinities take the same error text as an amount out of range.
TEST_F(PdfTextsTest, MoneyTextsShowWhatCanBeShown) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double Amount;
        const char* Lei;
        const char* Money;
    } cases[] = {
        {1234.56, "1,234.56 lei", "1,234.56"},
        {0, "0.00 lei", "0.00"},
        {0.125, "0.13 lei", "0.13"},  // halves away from zero
        {-1234567.891, "-1,234,567.89 lei", "-1,234,567.89"},
        {-0.001, "0.00 lei", "0.00"},  // no negative zero
        {999.995, "1,000.00 lei", "1,000.00"},
        {1e9, "1,000,000,000.00 lei", "1,000,000,000.00"},
        {-1e9, "-1,000,000,000.00 lei", "-1,000,000,000.00"},
        {1000000000.01, "EROARE CALCUL", "EROARE"},
        {-2e9, "EROARE CALCUL", "EROARE"},
        {nan, "EROARE CALCUL", "EROARE"},
        {inf, "EROARE CALCUL", "EROARE"},
        {-inf, "EROARE CALCUL", "EROARE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLei(c.Amount), c.Lei) << c.Amount;
        EXPECT_EQ(FormatMoney(c.Amount), c.Money) << c.Amount;
    }
}

// A quantity keeps up to three decimals and groups thousands; a percentage keeps up to two and
// does not group. So 1.23456 gives "1.235" and "1.23", and 19.0004 rounds to 19.000, which loses
// its zeros and its point.
TEST_F(PdfTextsTest, QuantitiesAndPercentsDropTrailingZeros) {
    const struct {
        double Value;
        const char* Quantity;
        const char* Percent;
    } cases[] = {
        {2.5, "2.5", "2.5"},
        {3, "3", "3"},
        {1.23456, "1.235", "1.23"},
        {19.0004, "19", "19"},
        {1234567.5, "1,234,567.5", "1234567.5"},
        {1e12, "1,000,000,000,000", "1000000000000"},  // no size limit
        {-0.5, "-0.5", "-0.5"},
        {0, "0", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatQuantity(c.Value), c.Quantity) << c.Value;
        EXPECT_EQ(FormatPercent(c.Value), c.Percent) << c.Value;
    }
    EXPECT_EQ(FormatQuantity(std::numeric_limits<double>::quiet_NaN()), "EROARE");
    EXPECT_EQ(FormatQuantity(std::numeric_limits<double>::infinity()), "EROARE");
}

TEST_F(PdfTextsTest, SeparatorsFollowTheLocaleTheEnvironmentNames) {
    // The service's C library locale stays "C": the separators are those of
    // the locale its environment names, as the service's unit sets LANG.
    {
        const kvtest::TCompiledLocale ro("ro_RO", LC_NUMERIC);
        ASSERT_TRUE(ro.Ok()) << ro.Why();
        // With the C library back on "C", the Romanian separators below can come only from LC_ALL.
        std::setlocale(LC_NUMERIC, "C");
        const char* before = std::getenv("LC_ALL");
        // A copy is needed because setenv may overwrite or free the text getenv pointed to.
        const std::string saved = before ? before : "";
        ::setenv("LC_ALL", "ro_RO.UTF-8", 1);
        EXPECT_EQ(FormatLei(1486.75), "1.486,75 lei");
        EXPECT_EQ(FormatLei(1234567.5), "1.234.567,50 lei");
        EXPECT_EQ(FormatMoney(-0.5), "-0,50");
        EXPECT_EQ(FormatQuantity(1234.25), "1.234,25");
        EXPECT_EQ(FormatPercent(9.5), "9,5");
        // A variable that was not set has to be removed again, since setting it to an empty text
        // is a different state.
        if (before)
            ::setenv("LC_ALL", saved.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }
    // Commas are back once the variable is restored, so the formatter does not hold on to the
    // locale of its earlier calls.
    EXPECT_EQ(FormatLei(1234567.5), "1,234,567.50 lei");
}

// "ță" is two characters in four bytes, so a width of 4 still needs two blanks. JustifyPair fills
// what both texts leave free: 10 - 5 - 2 = 3 blanks between "șțăîâ" and "kg".
TEST_F(PdfTextsTest, PaddingCountsCharactersNotBytes) {
    EXPECT_EQ(PadLeft("abc", 6), "   abc");
    EXPECT_EQ(PadLeft("abcdef", 3), "abcdef");
    EXPECT_EQ(PadLeft("ță", 4), "  ță");
    EXPECT_EQ(JustifyPair("ab", "cd", 7), "ab   cd");
    EXPECT_EQ(JustifyPair("șțăîâ", "kg", 10), "șțăîâ   kg");
    EXPECT_EQ(JustifyPair("abcdef", "xyz", 5), "abcdef xyz");  // always one blank
}

TEST_F(PdfTextsTest, VatCodePrefixIsNeverDoubled) {
    const struct {
        const char* Typed;
        const char* Bare;
    } cases[] = {
        {"9435289", "9435289"},
        {"RO9435289", "9435289"},
        {"ro 9435289", "9435289"},
        {" Ro9435289 ", "9435289"},
        {"", ""},
        {"R9435289", "R9435289"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VatCodeWithoutPrefix(c.Typed), c.Bare) << c.Typed;
        // The prefixed form is built from the bare one, so "R9435289", whose lone R is no prefix,
        // must come out as "ROR9435289".
        EXPECT_EQ(VatCodeWithPrefix(c.Typed), std::string("RO") + c.Bare) << c.Typed;
    }
    // Outside Romania: the buyer's own country, Greece as "EL".
    const struct {
        const char* Typed;
        const char* Country;
        const char* Written;
    } abroad[] = {
        {"DE129273398", "DE", "DE129273398"},  {"129273398", "de", "DE129273398"},
        {"de 129273398", "DE", "DE129273398"}, {"094019245", "GR", "EL094019245"},
        {"EL094019245", "GR", "EL094019245"},  {"GR094019245", "GR", "EL094019245"},
        {"RO9435289", "", "RO9435289"},
    };
    // The country is accepted in lower case, and for Greece a typed "GR" as well as a typed "EL"
    // is replaced by a single "EL".
    for (const auto& c : abroad)
        EXPECT_EQ(VatCodeWithPrefix(c.Typed, c.Country), c.Written) << c.Typed;
}

}  // namespace
