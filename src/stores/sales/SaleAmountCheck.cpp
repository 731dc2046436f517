/*
 * Checks numbers against fixed limits through chained calls and remembers only the first one that
 * breaks them. Amount and Quantity do the comparing, MinorAmount converts and goes through Amount,
 * and Lines and Receipt walk whole records by setting an item label and calling the others. The
 * label and the refusal are the only state. A chain does not stop at a bad value: later checks
 * still run but can no longer change the text, so the order of the calls decides which fault is
 * reported.
 */
#include "stores/sales/SaleAmountCheck.h"

#include <cmath>

#include "stores/sales/receipts/SalesReceiptRecords.h"

namespace kv {

TSaleAmountCheck& TSaleAmountCheck::Amount(const std::string& AMember, double AValue) {
    // Written as "not within" rather than "greater than" because a comparison with NaN is false:
    // fabs(NaN) > limit would let it pass, while this form refuses it. Infinity is refused too,
    // and the limit itself is accepted.
    if (!(std::fabs(AValue) <= kMaxSaleAmount))
        Refuse("\"" + AMember + "\" depaseste suma maxima acceptata (9999999.99).");
    return *this;
}

TSaleAmountCheck& TSaleAmountCheck::MinorAmount(const std::string& AMember, int64_t AValue) {
    // Dividing by 100.0 keeps the fraction that integer division would lose. 999999999 bani become
    // 9999999.99 and pass; 1000000000 become 10000000 and are refused.
    return Amount(AMember, static_cast<double>(AValue) / 100.0);
}

TSaleAmountCheck& TSaleAmountCheck::Quantity(const std::string& AMember, double AValue) {
    // Same NaN-proof form as in Amount, with the quantity limit.
    if (!(std::fabs(AValue) <= kMaxSaleQuantity))
        Refuse("\"" + AMember + "\" depaseste cantitatea maxima acceptata (999999.999).");
    return *this;
}

TSaleAmountCheck& TSaleAmountCheck::Item(const std::string& AItem) {
    FItem = AItem;
    return *this;
}

TSaleAmountCheck& TSaleAmountCheck::Lines(const std::vector<TSalesReceiptLineInput>& ALines) {
    // Raised before use, so the first line is "Linia 1". A bad quantity on the second line gives a
    // refusal that starts with "Linia 2: ".
    int n = 0;
    for (const TSalesReceiptLineInput& l : ALines) {
        Item("Linia " + std::to_string(++n))
            .Quantity("quantity", l.Quantity)
            .Amount("unitPrice", l.UnitPrice)
            .Amount("discountValue", l.DiscountValue)
            .Amount("tierDiscountValue", l.TierDiscountValue)
            .Amount("lineTotal", l.LineTotal)
            .Quantity("marcajSentQty", l.MarcajSentQty);
    }
    // Clears the label, so a value checked next is not blamed on the last line. A label set by the
    // caller before Lines is lost as well.
    return Item("");
}

TSaleAmountCheck& TSaleAmountCheck::Receipt(const TSalesReceiptInput& AReceipt) {
    // The total goes first, before any line sets a label, so when both the total and a line are
    // out of range it is the total that is reported.
    Amount("total", AReceipt.Total).Lines(AReceipt.Lines);
    int n = 0;
    for (const TSalesReceiptPaymentInput& p : AReceipt.Payments)
        Item("Incasarea " + std::to_string(++n))
            .Amount("amount", p.Amount)
            .Amount("tenderedAmount", p.TenderedAmount);
    // Card attempts have a numbering of their own, starting again from 1; their three values are
    // integers in bani, hence MinorAmount.
    n = 0;
    for (const TSalesReceiptCardTxInput& t : AReceipt.CardTransactions)
        Item("Tranzactia cu cardul " + std::to_string(++n))
            .MinorAmount("amount", t.Amount)
            .MinorAmount("tip", t.Tip)
            .MinorAmount("cashback", t.Cashback);
    // Leaves no label behind, so further checks can be chained after the receipt, even when it has
    // neither payments nor card attempts.
    return Item("");
}

void TSaleAmountCheck::Refuse(const std::string& AText) {
    // The first refusal stays and later ones are dropped. The item is put in front only when one
    // is set, so a receipt total reads without a prefix.
    if (FRefusal.empty()) FRefusal = FItem.empty() ? AText : FItem + ": " + AText;
}

}  // namespace kv
