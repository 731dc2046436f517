/*
 * Answers questions about terminal kinds, currencies, result codes and amounts from two constant
 * tables and a few switches. The provider getters all go through one bounds-checked lookup and
 * supply their own fallback when it finds no row. The drop-down list and its index mapping form a
 * pair: both must agree on the order of the catalogue and on the doubled nexo entry. Nothing here
 * changes after start-up, so calls need no order and no lock.
 */
#include "payments/ProviderCatalog.h"

#include <fmt/format.h>

#include <array>

namespace kv {
namespace {

struct TCatalogRow {
    const char* Name;
    int LinkKind;
    TProviderFlags Flags;
    bool ReceiptOption;
};

constexpr TProviderFlags kAll =
    FlagBit(ffPurchase) | FlagBit(ffVoid) | FlagBit(ffEOD) | FlagBit(ffReports);
constexpr TProviderFlags kNoReports = FlagBit(ffPurchase) | FlagBit(ffVoid) | FlagBit(ffEOD);
constexpr TProviderFlags kPurchaseOnly = FlagBit(ffPurchase);
// A set of its own, with bit 0 alone, not an empty set: the flags text tests this bit before it
// looks at any other.
constexpr TProviderFlags kNotTested = FlagBit(ffNotTested);

// Rows are found by position: row n describes the provider of value n, so a new kind needs its row
// at the matching place. Too few rows would still compile and leave a null Name, which must not
// reach std::string.
constexpr std::array<TCatalogRow, kPayProviderCount> kCatalog{{
    {"Datecs", kLinkSerial, kAll, false},
    {"MyPOS", kLinkEither, kNotTested, false},
    {"myPOS K300 (IPP)", kLinkSerial, kPurchaseOnly, false},
    {"Viva Wallet", kLinkNetwork, kNotTested, false},
    {"NEXO (PAX/Ingenico)", kLinkNetwork, kNotTested, false},
    {"Ingenico TIM API", kLinkNetwork, kNotTested, false},
    {"Verifone VX675", kLinkSerial, kNotTested, false},
    {"Newland N910 Pro", kLinkSerial, kPurchaseOnly, false},
    {"SmartPay ECR Link", kLinkSerial, kPurchaseOnly, false},
    {"GPE protocol GlobalPayments", kLinkEither, kNoReports, false},
    {"AIM Hypercom T7/FIP11", kLinkSerial, kNoReports, false},
    {"AIM pcECR", kLinkSerial, kNoReports, false},
    {"Payten ePay", kLinkEither, kAll, false},
    {"Payten ECR-EFTPOS", kLinkSerial, kAll, true},
    {"OderoPOS", kLinkNetwork, kNoReports, true},
    {"Mellon EFT POS", kLinkEither, kPurchaseOnly, false},
}};

// The unsigned cast turns a negative value into a huge one, so a single comparison rejects both
// ends of the range.
const TCatalogRow* RowOf(TPayProvider P) {
    auto i = static_cast<unsigned>(P);
    return i < kCatalog.size() ? &kCatalog[i] : nullptr;
}

constexpr std::array<TCurrencyRow, kCurrencyCount> kCurrencies{{
    {"946", "RON", "Leu romanesc (RON)"},
    {"978", "EUR", "Euro (EUR)"},
    {"840", "USD", "Dolar american (USD)"},
    {"826", "GBP", "Lira sterlina (GBP)"},
    {"941", "RSD", "Dinar sarbesc (RSD)"},
    {"348", "HUF", "Forint maghiar (HUF)"},
    {"498", "MDL", "Leu moldovenesc (MDL)"},
}};

}  // namespace

std::string PayProviderName(TPayProvider P) {
    const TCatalogRow* r = RowOf(P);
    return r ? r->Name : "Necunoscut";
}

int PayProviderLinkKind(TPayProvider P) {
    const TCatalogRow* r = RowOf(P);
    return r ? r->LinkKind : kLinkEither;
}

TProviderFlags PayProviderFlags(TPayProvider P) {
    const TCatalogRow* r = RowOf(P);
    return r ? r->Flags : kNotTested;
}

bool PayProviderHasReceiptOption(TPayProvider P) {
    const TCatalogRow* r = RowOf(P);
    return r && r->ReceiptOption;
}

std::string ProviderFlagName(TProviderFlag F) {
    switch (F) {
        case ffNotTested:
            return "NETESTAT";
        case ffPurchase:
            return "Vanzare";
        case ffVoid:
            return "Anulare";
        case ffEOD:
            return "EOD";
        case ffReports:
            return "Rapoarte";
    }
    return "?";
}

// The not-tested bit overrides the others. Otherwise names are joined in the order of the loop:
// kNoReports gives "Vanzare, Anulare, EOD".
std::string PayProviderFlagsText(TPayProvider P) {
    TProviderFlags set = PayProviderFlags(P);
    if (HasFlag(set, ffNotTested)) return "NETESTAT";
    std::string out;
    for (TProviderFlag f : {ffPurchase, ffVoid, ffEOD, ffReports}) {
        if (!HasFlag(set, f)) continue;
        if (!out.empty()) out += ", ";
        out += ProviderFlagName(f);
    }
    return out.empty() ? "Fara functii confirmate" : out;
}

std::string PayResultText(std::int32_t Result) {
    switch (Result) {
        case 0:
            return "APROBAT";
        case 1:
            return "REFUZAT";
        case 2:
            return "EROARE";
        case 4:
            return "INCEARCA DIN NOU";
        default:
            return fmt::format("Cod {}", Result);
    }
}

const TCurrencyRow& CurrencyRowAt(int Index) {
    if (Index < 0 || Index >= kCurrencyCount) return kCurrencies[0];
    return kCurrencies[static_cast<size_t>(Index)];
}

std::string CurrencyCodeAt(int Index) {
    return CurrencyRowAt(Index).Numeric;
}

// An unknown code also gives 0, so the caller cannot tell it from "946".
int CurrencyIndexOf(const std::string& Code) {
    for (int i = 0; i < kCurrencyCount; ++i)
        if (Code == kCurrencies[static_cast<size_t>(i)].Numeric) return i;
    return 0;
}

// Replaces only an empty code; an unknown one passes through unchanged.
std::string CurrencyCodeOrDefault(const std::string& Code) {
    return Code.empty() ? "946" : Code;
}

std::string FormatAmount2(std::int64_t Cents) {
    // Integer arithmetic: a double would round large amounts.
    bool neg = Cents < 0;
    // Negating in unsigned arithmetic keeps the lowest 64-bit value from overflowing. The sign is
    // printed apart, so -5 becomes "-0.05" although its whole part is zero.
    std::uint64_t mag =
        neg ? (~static_cast<std::uint64_t>(Cents) + 1) : static_cast<std::uint64_t>(Cents);
    return fmt::format("{}{}.{:02}", neg ? "-" : "", mag / 100, mag % 100);
}

std::string FormatAmountRON(std::int64_t Cents) {
    return FormatAmount2(Cents) + " RON";
}

std::vector<std::string> PaymentProviderListEntries() {
    std::vector<std::string> out;
    for (int i = 0; i < kPayProviderCount; ++i) {
        auto p = static_cast<TPayProvider>(i);
        if (p == ppNexo) {
            out.push_back(PayProviderName(p) + " - PAX");
            out.push_back(PayProviderName(p) + " - Ingenico");
        } else {
            out.push_back(PayProviderName(p));
        }
    }
    return out;
}

// Undoes the list's extra nexo entry: 4 and 5 both give ppNexo, and later entries shift down by
// one, so 6 gives provider 5 and 16 gives 15. The bounds are literals and must follow any change
// to the catalogue's size or order.
TPayProvider ComboProviderAt(int Index) {
    if (Index >= 0 && Index <= 3) return static_cast<TPayProvider>(Index);
    if (Index == 4 || Index == 5) return ppNexo;
    if (Index >= 6 && Index <= 16) return static_cast<TPayProvider>(Index - 1);
    return ppDatecs;
}

}  // namespace kv
