// A myPOS terminal's REST interface on 127.0.0.1: terminal information, the
// start of a payment, its result (pending a number of times, then final),
// the confirmation, voids and end of day. Scripts of the peer override any
// of them for a fault.
#pragma once

#include <string>

#include "support/FakeHttpPeer.h"

namespace kvtest {

class TFakeMyPos : public TFakeHttpPeer {
public:
    TFakeMyPos();
    ~TFakeMyPos() override { Stop(); }
    // "/payment/result" answers PENDING `pending` times, then `finalReply`.
    void SetPayment(int pending, const std::string& finalReply);
    // An approved result with card fields, for `amount`.
    static std::string Approved(long long amount);
};

}  // namespace kvtest
