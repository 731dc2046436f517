// The provider catalogue: display names, link kinds and confirmed
// capabilities of the terminal kinds, the texts of capability flags and
// result codes, the currency table and the amount text of log lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ProviderConfig.h"
#include "payments/PaymentProvider.h"

namespace kv {

// Link kinds: how the terminal is reached.
inline constexpr int kLinkSerial = 0;
inline constexpr int kLinkNetwork = 1;
inline constexpr int kLinkEither = 2;

std::string PayProviderName(TPayProvider P);
int PayProviderLinkKind(TPayProvider P);
TProviderFlags PayProviderFlags(TPayProvider P);
bool PayProviderHasReceiptOption(TPayProvider P);
std::string ProviderFlagName(TProviderFlag F);
std::string PayProviderFlagsText(TPayProvider P);
std::string PayResultText(std::int32_t Result);

struct TCurrencyRow {
    const char* Numeric;
    const char* Alpha;
    const char* Name;
};
inline constexpr int kCurrencyCount = 7;
const TCurrencyRow& CurrencyRowAt(int Index);  // index outside 0..6: row 0
std::string CurrencyCodeAt(int Index);
int CurrencyIndexOf(const std::string& Code);
std::string CurrencyCodeOrDefault(const std::string& Code);

// "12.34 RON" for 1234 minor units; log and status texts only.
std::string FormatAmountRON(std::int64_t Cents);
// "12.34" for 1234 minor units, exact for every 64-bit value.
std::string FormatAmount2(std::int64_t Cents);

// The entries of a provider drop-down list (nexo listed twice, as PAX and as
// Ingenico) and the provider behind an entry.
std::vector<std::string> PaymentProviderListEntries();
TPayProvider ComboProviderAt(int Index);

}  // namespace kv
