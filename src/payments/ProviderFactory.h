// Makes the terminal adapter of a provider kind. Kinds whose adapter is not
// part of this build give no adapter and a text saying so, which the payment
// manager keeps as its last error.
#pragma once

#include <functional>
#include <string>

#include "host/ProviderConfig.h"
#include "payments/PaymentProvider.h"

namespace kv {

// Where a payment manager gets its adapters: the built-in ones when empty;
// tests give one that puts a scripted adapter behind the manager.
using TPaymentProviderMaker =
    std::function<TPaymentProviderPtr(TPayProvider, const TProviderConfig&)>;

// The adapter for the kind from AMaker (the built-in adapter when AMaker is
// empty), made with a copy of the configuration and not connected; nullptr
// with AError set when there is no adapter for it (a maker's nullptr answer
// counts as "not available").
TPaymentProviderPtr CreatePaymentProvider(const TPaymentProviderMaker& AMaker,
                                          TPayProvider AProvider, const TProviderConfig& AConfig,
                                          std::string& AError);

}  // namespace kv
