// The fields of a card result that a terminal's final reply fills, as one
// tuple: a table of cases compares them in one assertion, and a failure
// prints all of them side by side.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "payments/PaymentProvider.h"

namespace kvtest {

// Result, error code, RRN, authorisation id, amount, masked PAN, card scheme,
// provider reference.
using TCardFields = std::tuple<std::int32_t, std::int32_t, std::string, std::string, std::int64_t,
                               std::string, std::string, std::string>;

inline TCardFields CardFields(const kv::TPayResult& AResult) {
    return {AResult.Result, AResult.ErrorCode, AResult.RRN,        AResult.AuthID,
            AResult.Amount, AResult.MaskedPAN, AResult.CardScheme, AResult.ProviderRef};
}

}  // namespace kvtest
