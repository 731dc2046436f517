// The receipt object a sale station posts, read into the store's input record.
#include <gtest/gtest.h>

#include "host/RouteHelpers.h"
#include "salesapi/SaleReceiptRoutes.h"

using namespace kv;

namespace {

// Turns JSON text into a value and hands it to ParseReceiptInput with the session's user name,
// then inspects the record that comes back, without a database or a route. Together the tests draw
// the line between what is tolerated and what is refused: a missing or mistyped member falls back
// to its default, while an array element that is no object rejects the whole receipt. The parsing
// helper reports bad text as a non-fatal failure, so a test carries on with whatever value it got.
TJson Parse(const std::string& text) {
    TJson j;
    EXPECT_TRUE(ParseJsonText(text, j)) << text;
    return j;
}

// Related members carry different values, such as rrn "123456" beside hostRRN "H1" or tip 50
// beside cashback 200, so that two fields swapped in the mapping would show.
TEST(ReceiptInputTest, EveryMemberReachesItsField) {
    const TJson body = Parse(R"({
        "username":"posted","clientKey":"k-1","pendingCode":"P7","saleModule":"restaurant",
        "posNr":"2","storeNr":"S1","orderNr":17,"paymentModeId":3,"paymentModeName":"Card",
        "emiteBonFiscal":true,"total":25.5,"fiscalStatus":"pending","fiscalJobId":"J9",
        "fiscalSlipNumber":"112","fiscalError":"e","buyerCUI":"RO123","buyerDenumire":"Firma",
        "idCasaMarcat":"CM1","mentions":["fara ceapa","  ",null,"  la pachet "],
        "lines":[{"productId":5,"productName":"Supa","quantity":2,"unitMeasure":"buc",
                  "unitPrice":10,"vatClass":"B","discountValue":1.5,"tierDiscountValue":0.5,
                  "lineTotal":18.5,"note":"cald","marcajSentQty":1},
                 {"productId":6,"lineTotal":7}],
        "payments":[{"paymentModeId":3,"paymentModeName":"Card","amount":10,"tenderedAmount":10},
                    {"paymentModeId":1,"paymentModeName":"Numerar","amount":15.5,"tenderedAmount":20}],
        "cardTransactions":[{"paymentModeId":3,"paymentModeName":"Card","success":true,
            "status":"APPROVED","result":0,"errorCode":0,"errorMessage":"","reference":"R1",
            "declineCode":"","declineReason":"","rrn":"123456","authID":"A1","amount":1000,
            "maskedPAN":"4111********1111","cardScheme":"VISA","cardholder":"ION","providerRef":"PR",
            "merchantID":"M1","terminalID":"T1","aid":"A000","stan":"42","batchNum":"7",
            "receiptNumber":"88","hostRRN":"H1","hostAuthID":"HA","hostCode":5,"tip":50,
            "cashback":200,"currency":"RON","transDate":"2026-12-15","transTime":"20:30:11",
            "payInterface":2}]})");
    TSalesReceiptInput in;
    ASSERT_TRUE(ParseReceiptInput(body, "ana", in));
    EXPECT_EQ(in.Username, "ana");  // the session's user, not the body's
    EXPECT_EQ(in.ClientKey, "k-1");
    EXPECT_EQ(in.PendingCode, "P7");
    EXPECT_EQ(in.SaleModule, "restaurant");
    EXPECT_EQ(in.PosNr, "2");
    EXPECT_EQ(in.StoreNr, "S1");
    EXPECT_EQ(in.OrderNr, 17);
    EXPECT_EQ(in.PaymentModeID, 3);
    EXPECT_EQ(in.PaymentModeName, "Card");
    // The posted flag and status stand here because the body has no operator skip, which would
    // override both.
    EXPECT_TRUE(in.EmiteBonFiscal);
    EXPECT_DOUBLE_EQ(in.Total, 25.5);
    EXPECT_EQ(in.FiscalStatus, "pending");
    EXPECT_EQ(in.FiscalJobID, "J9");
    EXPECT_EQ(in.FiscalSlipNumber, "112");
    EXPECT_EQ(in.FiscalError, "e");
    EXPECT_EQ(in.BuyerCUI, "RO123");
    EXPECT_EQ(in.BuyerDenumire, "Firma");
    EXPECT_EQ(in.IdCasaMarcat, "CM1");
    // Of the four mentions posted, the blank one and the null are dropped. The others keep their
    // order and their outer spaces: "  la pachet " is not trimmed.
    EXPECT_EQ(in.MentionLines, (std::vector<std::string>{"fara ceapa", "  la pachet "}));
    EXPECT_FALSE(in.FiscalSkippedByOperator);

    ASSERT_EQ(in.Lines.size(), 2u);
    const auto& l = in.Lines[0];
    EXPECT_EQ(l.ProductID, 5);
    EXPECT_EQ(l.ProductName, "Supa");
    EXPECT_DOUBLE_EQ(l.Quantity, 2);
    EXPECT_EQ(l.UnitMeasure, "buc");
    EXPECT_DOUBLE_EQ(l.UnitPrice, 10);
    EXPECT_EQ(l.VatClass, "B");
    EXPECT_DOUBLE_EQ(l.DiscountValue, 1.5);
    EXPECT_DOUBLE_EQ(l.TierDiscountValue, 0.5);
    EXPECT_DOUBLE_EQ(l.LineTotal, 18.5);
    EXPECT_EQ(l.Note, "cald");
    EXPECT_DOUBLE_EQ(l.MarcajSentQty, 1);
    // A line with just two members is accepted, and lines keep the order in which they were
    // posted.
    EXPECT_EQ(in.Lines[1].ProductID, 6);
    EXPECT_DOUBLE_EQ(in.Lines[1].LineTotal, 7);

    ASSERT_EQ(in.Payments.size(), 2u);
    // The second payment is the one checked, which shows that the order is kept. The amount of
    // 15.5 and the tendered 20 stay separate; no change is worked out here.
    EXPECT_EQ(in.Payments[1].PaymentModeID, 1);
    EXPECT_EQ(in.Payments[1].PaymentModeName, "Numerar");
    EXPECT_DOUBLE_EQ(in.Payments[1].Amount, 15.5);
    EXPECT_DOUBLE_EQ(in.Payments[1].TenderedAmount, 20);

    ASSERT_EQ(in.CardTransactions.size(), 1u);
    const auto& t = in.CardTransactions[0];
    EXPECT_EQ(t.PaymentModeID, 3);
    EXPECT_TRUE(t.Success);
    EXPECT_EQ(t.Status, "APPROVED");
    EXPECT_EQ(t.Reference, "R1");
    EXPECT_EQ(t.RRN, "123456");
    EXPECT_EQ(t.AuthID, "A1");
    // Card amounts are whole numbers, here and in the tip and cashback, unlike the decimal amounts
    // of the payments.
    EXPECT_EQ(t.Amount, 1000);
    EXPECT_EQ(t.MaskedPAN, "4111********1111");
    EXPECT_EQ(t.CardScheme, "VISA");
    EXPECT_EQ(t.Cardholder, "ION");
    EXPECT_EQ(t.ProviderRef, "PR");
    EXPECT_EQ(t.MerchantID, "M1");
    EXPECT_EQ(t.TerminalID, "T1");
    EXPECT_EQ(t.AID, "A000");
    EXPECT_EQ(t.STAN, "42");
    EXPECT_EQ(t.BatchNum, "7");
    EXPECT_EQ(t.ReceiptNumber, "88");
    EXPECT_EQ(t.HostRRN, "H1");
    EXPECT_EQ(t.HostAuthID, "HA");
    EXPECT_EQ(t.HostCode, 5);
    EXPECT_EQ(t.Tip, 50);
    EXPECT_EQ(t.Cashback, 200);
    EXPECT_EQ(t.Currency, "RON");
    EXPECT_EQ(t.TransDate, "2026-12-15");
    EXPECT_EQ(t.TransTime, "20:30:11");
    EXPECT_EQ(t.PayInterface, 2);
}

TEST(ReceiptInputTest, MissingNullAndMistypedMembersTakeTheDefaults) {
    // Three shapes are tried: nothing posted, nulls, and values of the wrong type. Nothing is
    // converted: the text "12" gives a total of 0, not 12, the text "true" gives false, and the
    // single text "a" does not become a list of one mention.
    for (const char* text : {R"({})",
                             R"({"orderNr":null,"total":null,"fiscalStatus":null,"lines":null,
                                 "emiteBonFiscal":null,"mentions":null})",
                             R"({"orderNr":"x","total":"12","emiteBonFiscal":"true",
                                 "fiscalStatus":{},"lines":{},"payments":"none",
                                 "mentions":"a"})"}) {
        TSalesReceiptInput in;
        in.Lines.resize(3);  // nothing of what was there before survives
        // The result is still true, since a wrong type in a member of the receipt itself is no
        // reason to refuse it.
        ASSERT_TRUE(ParseReceiptInput(Parse(text), "ana", in)) << text;
        EXPECT_EQ(in.OrderNr, 0) << text;
        EXPECT_DOUBLE_EQ(in.Total, 0) << text;
        EXPECT_FALSE(in.EmiteBonFiscal) << text;
        // The default status is the word "none", not an empty string.
        EXPECT_EQ(in.FiscalStatus, "none") << text;
        EXPECT_TRUE(in.Lines.empty()) << text;
        EXPECT_TRUE(in.Payments.empty()) << text;
        EXPECT_TRUE(in.MentionLines.empty()) << text;
    }
    // A card amount that is no whole number reads as 0, not as a rounded value.
    TSalesReceiptInput in;
    // The transaction itself is kept and only the unreadable numbers fall to 0: 10.5 becomes
    // neither 10 nor 11, and the text "3" is not read as 3.
    ASSERT_TRUE(
        ParseReceiptInput(Parse(R"({"cardTransactions":[{"amount":10.5,"tip":"3"}]})"), "ana", in));
    ASSERT_EQ(in.CardTransactions.size(), 1u);
    EXPECT_EQ(in.CardTransactions[0].Amount, 0);
    EXPECT_EQ(in.CardTransactions[0].Tip, 0);
}

TEST(ReceiptInputTest, UserNameComesFromTheBodyOnlyWithoutASession) {
    const TJson body = Parse(R"({"username":"posted","saleModule":"market"})");
    TSalesReceiptInput in;
    // An empty session name lets the posted one through.
    ASSERT_TRUE(ParseReceiptInput(body, "", in));
    EXPECT_EQ(in.Username, "posted");
    // The same record is filled again, so the session's name also has to replace the "posted" left
    // by the first call.
    ASSERT_TRUE(ParseReceiptInput(body, "ana", in));
    EXPECT_EQ(in.Username, "ana");
}

TEST(ReceiptInputTest, OperatorSkipOverridesTheFiscalClaims) {
    // The body contradicts itself on purpose: it claims a completed fiscal receipt and also that
    // the operator skipped it. The skip wins, and both claims are reset.
    const TJson body = Parse(
        R"({"fiscalSkippedByOperator":true,"emiteBonFiscal":true,"fiscalStatus":"completed"})");
    TSalesReceiptInput in;
    ASSERT_TRUE(ParseReceiptInput(body, "ana", in));
    EXPECT_TRUE(in.FiscalSkippedByOperator);
    EXPECT_FALSE(in.EmiteBonFiscal);
    EXPECT_EQ(in.FiscalStatus, "none");
}

TEST(ReceiptInputTest, AnArrayElementThatIsNoObjectRefusesTheReceipt) {
    // The wrong element is a number after a valid line, a null, a text and a nested array. In the
    // second text the lines are valid and only the payments fail, so checking the first array
    // alone would not be enough.
    for (const char* text :
         {R"({"lines":[{"productId":1},2]})", R"({"lines":[{"productId":1}],"payments":[null]})",
          R"({"cardTransactions":["x"]})", R"({"lines":[[]]})"}) {
        TSalesReceiptInput in;
        // None of the texts posts a module, so a record that was cleared or partly filled before
        // the refusal would lose this value.
        in.SaleModule = "kept";
        EXPECT_FALSE(ParseReceiptInput(Parse(text), "ana", in)) << text;
        EXPECT_EQ(in.SaleModule, "kept") << text;  // the record is left as it was
    }
}

}  // namespace
