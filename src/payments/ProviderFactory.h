// Makes the terminal adapter of a provider kind. Kinds whose adapter is not
// part of this build give no adapter and a text saying so, which the payment
// manager keeps as its last error.
#pragma once

#include <functional>
#include <string>

#include "host/ProviderConfig.h"
#include "payments/PaymentProvider.h"

namespace kv {

// The adapter for the kind, made with a copy of the configuration and not
// connected; nullptr with AError set when this build has no adapter for it.
TPaymentProviderPtr CreatePaymentProvider(TPayProvider AProvider, const TProviderConfig& AConfig,
                                          std::string& AError);

// Tests put a scripted adapter behind the payment manager: while a maker is
// set, every adapter comes from it (a nullptr answer counts as "not
// available"). An empty function restores the built-in adapters.
using TPaymentProviderMaker =
    std::function<TPaymentProviderPtr(TPayProvider, const TProviderConfig&)>;
void SetPaymentProviderMakerForTests(TPaymentProviderMaker AMaker);

}  // namespace kv
