// An OderoPOS device's command interface on 127.0.0.1: payments on
// "/command/payment", voids and the settlement on "/command/bank", each
// answered with its own reply ({"success":...,"extras":...}).
#pragma once

#include <mutex>
#include <string>

#include "support/FakeHttpPeer.h"

namespace kvtest {

class TFakeOderoPos : public TFakeHttpPeer {
public:
    TFakeOderoPos();
    ~TFakeOderoPos() override { Stop(); }
    void SetPayment(const TFakeHttpReply& reply);
    void SetVoid(const TFakeHttpReply& reply);
    void SetSettlement(const TFakeHttpReply& reply);

    static std::string Approved();

private:
    TFakeHttpReply Bank(const TFakeHttpRequest& rq);

    std::mutex FM;
    TFakeHttpReply FVoid;
    TFakeHttpReply FSettlement;
};

}  // namespace kvtest
