// Receipt request validation, line normalisation and the small readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fiscal/BNRExchangeRate.h"
#include "fiscal/FiscalReceiptRequest.h"
#include "host/RouteHelpers.h"

using namespace kv;

namespace {

// Checks the receipt request layer on JSON text alone, with no device or network. Validate turns
// the errors from ValidateFiscalReceipt into TExpected values, so a test can state code, line and
// text in a table; the line is the 1-based item or payment at fault, or 0 for the whole receipt.
// Exchange rates come either from a plain TBNRExchangeRate, which knows none, or from TFixedRate,
// which the buyer code test uses to place amounts on both sides of the limit. The later tests call
// the normaliser, the small parsers, the rounding and the password masking directly, on exact
// inputs and outputs.
struct TExpected {
    int Code;
    int Line;
    std::string Text;  // empty: not compared
};

// A rate that reads ARate whenever it is asked to read the feed.
class TFixedRate : public TBNRExchangeRate {
public:
    // The base only receives a way to read the feed, so the constructor body fetches once itself.
    // That way the rate is already known at the first validation; the buyer code test relies on
    // this to get past error 111.
    explicit TFixedRate(double ARate)
        : TBNRExchangeRate([ARate](const std::string&, double& rate, std::string&) {
              rate = ARate;
              return true;
          }) {
        double rate = 0;
        std::string error;
        TryFetchNow(rate, error);
    }
};

// The body must be well-formed JSON, as TJson::parse throws otherwise. The verdict goes out
// through ok, apart from the error list, so a test can check that the two agree.
std::vector<TExpected> Validate(const std::string& body, const TBNRExchangeRate& rate,
                                bool* ok = nullptr) {
    TJson errors = TJson::array();
    const bool valid = ValidateFiscalReceipt(TJson::parse(body), rate, errors);
    if (ok) *ok = valid;
    std::vector<TExpected> out;
    for (const auto& e : errors) {
        EXPECT_EQ(e.size(), 3u);
        // Member order matters here: TJson keeps members as inserted, and the error code has to
        // come first in the reply.
        EXPECT_EQ(e.begin().key(), "errorCode");
        out.push_back({e["errorCode"], e["line"], e["explanation"]});
    }
    return out;
}

// The payment of 1000 covers the small totals used with this helper, so a case about one product
// is not joined by error 100 for a short payment.
std::string Item(const std::string& fields) {
    return R"({"items":[)" + fields + R"(],"payments":[{"type":"cash","amount":1000}]})";
}

}  // namespace

// Errors come in a fixed order: products, then the total (110), then the payments, then the
// shortfall (100). A refused product adds nothing to the total, which is why a single bad product
// also brings 110. A refused payment adds nothing to the sum either: in the case with both "type"
// and "payCode", its 10 would cover the receipt, yet 100 is still expected.
TEST(FiscalRequest, ValidationCollectsEveryErrorInOrder) {
    const TBNRExchangeRate noRate;
    struct TCase {
        const char* Name;
        std::string Body;
        // In the order reported. An empty list means that the request must pass.
        std::vector<TExpected> Want;
    };
    // The subtotal cases pin down where rounding happens. With -10% on 10.00 (A) and 5.55 (B),
    // each class is rounded by itself: -1.00 and -0.56 leave 13.99, while rounding the whole
    // 13.995 once would give 14.00. An amount of -3 over 10 and 5 splits into -2 and -1, leaving
    // 12.00. Payments half a cent short pass, two cents short do not. The amount limit applies to
    // products of factors too: 9000000 x 2 is refused although the price alone fits, and
    // 9999999.99 is still accepted.
    const std::vector<TCase> cases = {
        {"empty object",
         "{}",
         {{107, 0,
           "Bonul trebuie sa contina cel putin un produs (\"items\" sau \"receiptLines\")."},
          {110, 0, "Totalul bonului dupa discounturi/adaosuri (0.00) trebuie sa fie pozitiv."},
          {108, 0, "Bonul trebuie sa contina cel putin o incasare (\"payments\")."}}},
        {"only texts",
         R"({"receiptLines":[{"lineType":"TEXT","text":"x"}],"payments":[{"amount":1}]})",
         {{107, 0, "Bonul trebuie sa contina cel putin un produs."}, {110, 0, ""}}},
        {"bad product",
         Item(R"({"name":"  ","price":0,"vatClass":"Q"})"),
         {{101, 1, "Un produs de pe bon nu are denumire (\"name\" gol)."},
          {102, 1, "Produsul \"\" are pretul lipsa sau invalid."},
          {103, 1, "Produsul \"\" are cantitatea lipsa sau zero."},
          {104, 1,
           "Produsul \"\" are cota TVA lipsa sau invalida (\"vatClass\" trebuie sa fie "
           "A/B/C/D/E/F/AlteTaxe/Exempt)."},
          {110, 0, ""}}},
        {"percent discount of -100",
         Item(R"({"name":"Cafea","price":10,"quantity":1,"vatClass":"b","discount":-100})"),
         {{105, 1,
           "Produsul \"Cafea\" are un discount de 100.00% - nu poate fi 100% sau mai mult din "
           "valoarea liniei."},
          {110, 0, ""}}},
        {"percent discount of -99.99",
         Item(
             R"({"name":"Cafea","price":100,"quantity":1,"vatClass":"AlteTaxe","discount":-99.99})"),
         {}},
        {"amount discount equal to the line",
         Item(
             R"({"name":"Cafea","price":10,"quantity":1,"vatClass":"A","discount":-10,"discountIsPercent":false})"),
         {{106, 1,
           "Produsul \"Cafea\" are un discount (10.00) mai mare sau egal cu valoarea liniei "
           "(10.00)."},
          {110, 0, ""}}},
        {"negative quantity lowers the total",
         Item(R"({"name":"Retur","price":5,"quantity":-1,"vatClass":"A"})"),
         {{110, 0, "Totalul bonului dupa discounturi/adaosuri (-5.00) trebuie sa fie pozitiv."}}},
        {"payments short by more than a cent",
         R"({"items":[{"name":"a","price":10,"quantity":1,"vatClass":"A"}],"payments":[{"amount":9.98}]})",
         {{100, 0,
           "Suma incasarilor (9.98) este mai mica decat totalul bonului dupa discounturi "
           "(10.00)."}}},
        {"payments short by half a cent",
         R"({"items":[{"name":"a","price":10,"quantity":1,"vatClass":"A"}],"payments":[{"amount":9.995}]})",
         {}},
        {"payment with type and payCode, payment without amount",
         R"({"items":[{"name":"a","price":10,"quantity":1,"vatClass":"A"}],)"
         R"("payments":[{"type":"card","payCode":2,"amount":10},{"type":"cash"}]})",
         {{113, 1,
           "Incasarea #1 are atat \"type\" cat si \"payCode\" - trimite DOAR unul din ele, "
           "niciodata ambele."},
          {109, 2, "Incasarea #2 are suma lipsa sau invalida."},
          {100, 0, ""}}},
        {"percent subtotal spread over the classes",
         R"({"items":[{"name":"a","price":10,"quantity":1,"vatClass":"A"},{"name":"b","price":5.55,"quantity":1,"vatClass":"B"}],)"
         R"("subtotalDiscount":-10,"payments":[{"amount":13.97}]})",
         {{100, 0,
           "Suma incasarilor (13.97) este mai mica decat totalul bonului dupa discounturi "
           "(13.99)."}}},
        {"amount subtotal spread in proportion",
         R"({"items":[{"name":"a","price":10,"quantity":1,"vatClass":"A"},{"name":"b","price":5,"quantity":1,"vatClass":"B"}],)"
         R"("subtotalDiscount":-3,"subtotalDiscountIsPercent":false,"payments":[{"amount":11.98}]})",
         {{100, 0,
           "Suma incasarilor (11.98) este mai mica decat totalul bonului dupa discounturi "
           "(12.00)."}}},
        {"price beyond the device's amount field",
         Item(R"({"name":"Cafea","price":1e17,"quantity":1,"vatClass":"A"})"),
         {{102, 1, "Produsul \"Cafea\" are pretul lipsa sau invalid."}, {110, 0, ""}}},
        {"quantity beyond the device's quantity field",
         Item(R"({"name":"Cafea","price":1,"quantity":-1e7,"vatClass":"A"})"),
         {{103, 1, "Produsul \"Cafea\" are cantitatea lipsa sau zero."}, {110, 0, ""}}},
        {"line value beyond the amount field",
         Item(R"({"name":"Cafea","price":9000000,"quantity":2,"vatClass":"A"})"),
         {{102, 1, ""}, {110, 0, ""}}},
        {"surcharge beyond the amount field",
         Item(
             R"({"name":"Cafea","price":10,"quantity":1,"vatClass":"A","discount":1e308,"discountIsPercent":false})"),
         {{102, 1, ""}, {110, 0, ""}}},
        {"subtotal surcharge beyond the amount field",
         R"({"items":[{"name":"a","price":10,"quantity":1,"vatClass":"A"}],)"
         R"("subtotalDiscount":1e300,"subtotalDiscountIsPercent":false,"payments":[{"amount":1000}]})",
         {{110, 0, ""}, {100, 0, ""}}},
        {"payment beyond the amount field",
         R"({"items":[{"name":"a","price":10,"quantity":1,"vatClass":"A"}],"payments":[{"amount":1e308}]})",
         {{109, 1, "Incasarea #1 are suma lipsa sau invalida."}, {100, 0, ""}}},
        {"the largest amounts the device holds",
         R"({"items":[{"name":"a","price":9999999.99,"quantity":1,"vatClass":"A"}],"payments":[{"amount":9999999.99}]})",
         {}},
        {"receiptLines win over items and subtotalDiscount",
         R"({"receiptLines":[{"name":"a","price":1.005,"quantity":1,"vatClass":"A"}],)"
         R"("items":[{"name":"b","price":100,"quantity":1,"vatClass":"A"}],"subtotalDiscount":-50,)"
         R"("payments":[{"amount":0.99}]})",
         {{100, 0,
           "Suma incasarilor (0.99) este mai mica decat totalul bonului dupa discounturi "
           "(1.01)."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        bool ok = false;
        const auto got = Validate(c.Body, noRate, &ok);
        // The returned verdict must match the list: true exactly when no error was collected.
        EXPECT_EQ(ok, c.Want.empty());
        // Stops the test on a different count, since the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(got.size(), c.Want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Code, c.Want[i].Code) << i;
            EXPECT_EQ(got[i].Line, c.Want[i].Line) << i;
            if (!c.Want[i].Text.empty()) {
                EXPECT_EQ(got[i].Text, c.Want[i].Text) << i;
            }
        }
    }
}

// A buyer code makes the euro value of the receipt matter: without a rate it cannot be worked out
// and the receipt is refused with 111, and from 100 euro up it is refused with 112.
TEST(FiscalRequest, BuyerCodeNeedsAKnownRateAndStaysUnder100Euro) {
    const std::string base =
        R"({"items":[{"name":"a","price":PRICE,"quantity":1,"vatClass":"A"}],"payments":[{"amount":1000}],"buyerCUI":"CUI"})";
    auto body = [&](const char* price, const char* cui) {
        std::string b = base;
        b.replace(b.find("PRICE"), 5, price);
        // Searching for the closing quote and brace as well finds the value; a bare CUI would
        // match inside the key "buyerCUI" first and spoil it. Only the three letters are replaced.
        b.replace(b.find("CUI\"}"), 3, cui);
        return b;
    };
    const TBNRExchangeRate noRate;
    auto got = Validate(body("1", "RO123"), noRate);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Code, 111);
    EXPECT_TRUE(Validate(body("1", "   "), noRate).empty());  // blanks only: no buyer code

    const TFixedRate five(5);
    // At 5 RON per euro, 499.99 is 99.998 EUR and passes, while 500 is exactly 100 and is refused.
    // The comparison cannot use the euro value rounded to cents, which would be 100.00 in both
    // cases.
    EXPECT_TRUE(Validate(body("499.99", "RO123"), five).empty());
    got = Validate(body("500", "RO123"), five);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Code, 112);
    EXPECT_EQ(got[0].Text,
              "Bon cu CUI cumparator refuzat: valoarea (500.00 RON = 100.00 EUR, curs BNR 5.0000) "
              "depaseste plafonul de 100 EUR.");
}

TEST(FiscalRequest, NormalisationReadersAndRounding) {
    // A line without a type becomes an "item", an existing type is kept, and the receipt-wide
    // discount becomes a last line of type "subtotal". Comparing the dump also fixes the member
    // order and the discount's form as a real number, -5.0.
    const auto lines = NormalizeReceiptLines(TJson::parse(
        R"({"items":[{"name":"a"},{"lineType":"text","text":"t"}],"subtotalDiscount":-5,"subtotalDiscountIsPercent":false})"));
    EXPECT_EQ(lines.dump(),
              R"([{"name":"a","lineType":"item"},{"lineType":"text","text":"t"},)"
              R"({"lineType":"subtotal","discount":-5.0,"discountIsPercent":false}])");
    // An element that is not an object makes the request unreadable.
    EXPECT_THROW(NormalizeReceiptLines(TJson::parse(R"({"items":[1]})")), EFiscalRequestShape);
    TJson errors;
    // Validation throws for such a shape instead of adding to the error list, so a caller has to
    // handle both outcomes.
    EXPECT_THROW(ValidateFiscalReceipt(TJson::parse(R"({"receiptLines":["x"]})"),
                                       TBNRExchangeRate(), errors),
                 EFiscalRequestShape);

    struct TRound {
        double In, Out;
    };
    // Halves go away from zero, also where the double lies just under the half: 1.005 * 100 gives
    // 100.49999999999999, which plain rounding would turn into 1.00 instead of 1.01.
    for (const auto& r : std::vector<TRound>{
             {1.005, 1.01}, {-1.005, -1.01}, {2.675, 2.68}, {0.004, 0}, {-0.555, -0.56}, {10, 10}})
        EXPECT_DOUBLE_EQ(RoundReceiptAmount(r.In), r.Out) << r.In;

    EXPECT_EQ(ParseVatClass("f"), fvcAlteTaxe);
    EXPECT_EQ(ParseVatClass("EXEMPT"), fvcExempt);
    // The parsers ignore case and never report an unknown name: they fall back to class B here and
    // to other methods for payments below. Only validation refuses a bad class, with 104, so it
    // has to run before the parsed value is relied on.
    EXPECT_EQ(ParseVatClass("zz"), fvcB);
    EXPECT_EQ(ParsePaymentType("MEALVOUCHERS"), fptMealVouchers);
    EXPECT_EQ(ParsePaymentType("bitcoin"), fptOtherMethods);
    EXPECT_EQ(PaymentLabel(TJson::parse(R"({"payCode":3,"amount":1})")), "cod 3");
    EXPECT_EQ(PaymentLabel(TJson::parse(R"({"amount":1})")), "necunoscut");
    const TJson pays = TJson::parse(
        R"([{"type":"cash","amount":10},{"type":"card","amount":5},{"type":"CASH","amount":2},{"payCode":0,"amount":1}])");
    std::vector<double> order;
    // Cash moves to the end whatever its letter case, and the order within each group is kept: 5
    // and 1 stay ahead of 10 and 2. A payment given by "payCode" is not treated as cash, even with
    // code 0.
    for (const TJson* p : OrderPaymentsCashLast(pays)) order.push_back((*p)["amount"]);
    EXPECT_EQ(order, (std::vector<double>{5, 1, 10, 2}));

    const std::string id = NewJobId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    EXPECT_NE(id, NewJobId());

    // Masking has to work on text that does not parse, since a broken request still carries its
    // password. The next two inputs are cut short: an escaped quote must not end the value early,
    // or 34 would remain readable, and a number, a capitalised key, blanks before the colon and a
    // second password are all covered. The rest of the text stays as it was.
    EXPECT_EQ(MaskOperatorPassword(R"({"operator":{"num":2,"password":"1234"},"a":1})"),
              R"({"operator":{"num":2,"password":"****"},"a":1})");
    EXPECT_EQ(MaskOperatorPassword(R"({"operator":{"password":"12\"34"}, broken)"),
              R"({"operator":{"password":"****"}, broken)");
    EXPECT_EQ(MaskOperatorPassword(R"({"Password" : 5678, "x":{"password":"a"}, broken)"),
              R"({"Password" : "****", "x":{"password":"****"}, broken)");
}

TEST(FiscalRequest, ARepeatedMemberCountsByItsFirstPair) {
    const TBNRExchangeRate noRate;
    // The second "payments" would cover the receipt; the first one counts.
    TJson rq;
    // The text goes through ParseJsonText, not the Validate helper, because the choice between
    // repeated members is made while reading.
    ASSERT_TRUE(ParseJsonText(
        R"({"items":[{"name":"a","price":100,"quantity":1,"vatClass":"A"}],)"
        R"("payments":[{"type":"cash","amount":1}],"payments":[{"type":"cash","amount":100}]})",
        rq));
    TJson errors = TJson::array();
    EXPECT_FALSE(ValidateFiscalReceipt(rq, noRate, errors));
    // Exactly one error, 100, shows which pair was used: 1 against a total of 100 is short,
    // whereas the second pair would have left no error at all.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["errorCode"], 100);
}
