// The range every amount and quantity from outside must keep before a sales
// record stores it: the amount and quantity fields of the fiscal printers,
// which no sale, price or cash movement of a till can exceed. A value beyond
// them (an amount of 1e308 sent by a faulty station or typed by hand) would
// stay in the cash book, the reports and the catalogue for good, since no
// route removes a cash movement or rewrites a stored line.
//
//   TSaleAmountCheck check;
//   check.Amount("total", in.Total).Lines(in.Lines);
//   if (!check.Refusal().empty()) return SendError(response, 400, 400, check.Refusal());
//
// The first value out of range gives the refusal, which names its member
// (and its line or payment); the sign rules of each value stay with its route.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct TSalesReceiptInput;
struct TSalesReceiptLineInput;

inline constexpr double kMaxSaleAmount = 9999999.99;
inline constexpr double kMaxSaleQuantity = 999999.999;

class TSaleAmountCheck {
public:
    // A number within the limit either way (a negative one is a refund or a
    // discount); anything else, NaN included, is refused.
    TSaleAmountCheck& Amount(const std::string& AMember, double AValue);
    // An amount in minor units (bani), as the card terminals report it.
    TSaleAmountCheck& MinorAmount(const std::string& AMember, int64_t AValue);
    TSaleAmountCheck& Quantity(const std::string& AMember, double AValue);
    // The values checked after this belong to the item (e.g. "Linia 2"), which
    // their refusal names first.
    TSaleAmountCheck& Item(const std::string& AItem);

    // A basket's lines, numbered from 1 ("Linia 1"): quantities, prices,
    // discounts and totals.
    TSaleAmountCheck& Lines(const std::vector<TSalesReceiptLineInput>& ALines);
    // A sale receipt: its total, its lines, its payments ("Incasarea 1") and
    // its card-terminal attempts ("Tranzactia cu cardul 1").
    TSaleAmountCheck& Receipt(const TSalesReceiptInput& AReceipt);

    // Empty while every value checked is within its limit.
    const std::string& Refusal() const { return FRefusal; }

private:
    void Refuse(const std::string& AText);

    std::string FItem;
    std::string FRefusal;
};

}  // namespace kv
