// The running service with the sale console's super-user enabled, logged in
// as it: the back-office routes' tests through the service start here.
//
//   kvtest::TSuperUserService svc;
//   ASSERT_NO_FATAL_FAILURE(svc.StartAndLogIn());
//   svc.Get("/sale/clients", svc.Auth());
#pragma once

#include <string>

#include "support/ServiceProcess.h"

namespace kvtest {

class TSuperUserService : public TServiceProcess {
public:
    static constexpr const char* Password = "root-pass";

    TSuperUserService();

    // Starts the service and logs in as the super-user; a failure of either
    // is a fatal failure of the test.
    void StartAndLogIn();
    const std::string& Token() const { return FToken; }
    // The session's token in the header the sale routes read.
    THeaderList Auth() const { return {{"X-Sale-Token", FToken}}; }

private:
    std::string FToken;
};

}  // namespace kvtest
