/*
 * Puts the hash of the super-user's password in the ini before the service is constructed, then
 * starts it, logs in with the same password and keeps the token for later requests.
 */
#include "SuperUserService.h"

#include <gtest/gtest.h>

#include "stores/sales/SalesStore.h"

namespace kvtest {
namespace {

TServiceOptions SuperUserOptions() {
    TServiceOptions opt;
    opt.Ini["SaleAuth"]["SuperUserPasswordHash"] =
        kv::SaleUserPasswordHash(TSuperUserService::Password);
    return opt;
}

}  // namespace

TSuperUserService::TSuperUserService() : TServiceProcess(SuperUserOptions()) {}

void TSuperUserService::StartAndLogIn() {
    ASSERT_TRUE(Start()) << Diagnostics();
    auto login = Post("/sale/login",
                      std::string(R"({"username":"super_user","password":")") + Password + R"("})");
    ASSERT_EQ(login.Status, 200) << login.Body;
    // A reply without "token" leaves FToken empty.
    FToken = login.Json().value("token", "");
}

}  // namespace kvtest
