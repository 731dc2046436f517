// A Viva Wallet terminal's session interface on 127.0.0.1: terminal
// information, session creation, the session's state (pending a number of
// times, then final), deletion (voids) and end of day.
#pragma once

#include <string>

#include "support/FakeHttpPeer.h"

namespace kvtest {

class TFakeViva : public TFakeHttpPeer {
public:
    TFakeViva();
    ~TFakeViva() override { Stop(); }
    // Creation answers `createReply`; "/sessions/<id>" answers Pending
    // `pending` times, then `finalReply`.
    void SetSession(const std::string& id, int pending, const std::string& finalReply);
    static std::string Approved(const std::string& id, long long amount);
};

}  // namespace kvtest
