/*
 * Turns a provider kind and its configuration into a payment adapter held by shared pointer. A
 * maker given by the caller decides alone; without one, a switch picks the built-in adapter class.
 * Both ways meet at one check that turns a null adapter into an error text, so callers test the
 * pointer and read the text. No state is kept between calls.
 */
#include "payments/ProviderFactory.h"

#include <fmt/format.h>

#include "payments/ProviderCatalog.h"
#include "payments/aim/AimHypercomAdapter.h"
#include "payments/aim/AimPcEcrAdapter.h"
#include "payments/datecs/DatecsProvider.h"
#include "payments/gpe/GpeAdapter.h"
#include "payments/mellon/MellonAdapter.h"
#include "payments/mypos/MyPosK300Adapter.h"
#include "payments/mypos/MyPosPayAdapter.h"
#include "payments/nexo/NexoPayAdapter.h"
#include "payments/oderopos/OderoPosAdapter.h"
#include "payments/payten/PaytenEftposAdapter.h"
#include "payments/payten/PaytenEpayAdapter.h"
#include "payments/smartpay/SmartPayAdapter.h"
#include "payments/tim/IngenicoTIMAdapter.h"
#include "payments/verifone/VerifoneEcrAdapter.h"
#include "payments/viva/VivaPayAdapter.h"

namespace kv {

TPaymentProviderPtr CreatePaymentProvider(const TPaymentProviderMaker& AMaker,
                                          TPayProvider AProvider, const TProviderConfig& AConfig,
                                          std::string& AError) {
    // Cleared first, so a string the caller reuses does not carry an older failure into a
    // successful call: an empty AError goes with a non-null result.
    AError.clear();
    TPaymentProviderPtr made;
    if (AMaker) {
        // A maker replaces the switch entirely: its null answer is not retried with the built-in
        // adapters. An exception from it, or from an adapter's constructor below, passes to the
        // caller with AError still empty.
        made = AMaker(AProvider, AConfig);
    } else {
        switch (AProvider) {
            // One case per adapter as each one joins the build.
            case ppDatecs:
                made = std::make_shared<TDatecsProvider>(AConfig);
                break;
            case ppMyPOS:
                made = std::make_shared<TMyPosPayAdapter>(AConfig);
                break;
            case ppViva:
                made = std::make_shared<TVivaPayAdapter>(AConfig);
                break;
            case ppNexo:
                made = std::make_shared<TNexoPayAdapter>(AConfig);
                break;
            case ppOderoPos:
                made = std::make_shared<TOderoPosAdapter>(AConfig);
                break;
            case ppMyPOSK300:
                made = std::make_shared<TMyPosK300Adapter>(AConfig);
                break;
            case ppAimHypercom:
                made = std::make_shared<TAimHypercomAdapter>(AConfig);
                break;
            case ppAimPcEcr:
                made = std::make_shared<TAimPcEcrAdapter>(AConfig);
                break;
            // Two kinds share one adapter class. The kind itself is not handed on, only AConfig.
            case ppNewland:
            case ppSmartPay:
                made = std::make_shared<TSmartPayAdapter>(AConfig);
                break;
            case ppGPE:
                made = std::make_shared<TGpeAdapter>(AConfig);
                break;
            case ppIngenicoTIM:
                made = std::make_shared<TIngenicoTIMAdapter>(AConfig);
                break;
            case ppVerifone:
                made = std::make_shared<TVerifoneEcrAdapter>(AConfig);
                break;
            case ppPaytenEpay:
                made = std::make_shared<TPaytenEpayAdapter>(AConfig);
                break;
            case ppPaytenEftpos:
                made = std::make_shared<TPaytenEftposAdapter>(AConfig);
                break;
            case ppMellon:
                made = std::make_shared<TMellonAdapter>(AConfig);
                break;
            // The pointer stays null here, so a kind without a case ends in the error text below
            // rather than in an exception.
            default:
                break;
        }
    }
    if (!made)
        AError =
            fmt::format("Adaptorul pentru providerul {} nu este disponibil in aceasta versiune.",
                        PayProviderName(AProvider));
    return made;
}

}  // namespace kv
