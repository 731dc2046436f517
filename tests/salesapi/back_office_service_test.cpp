// The settings, key, supplier, client and user groups through the running service:
// they are registered, and a store failure (a personal field saved without a
// key) reaches the operator as the dispatcher's 500 with the store's text,
// storing nothing; so does a second account of the same name.
#include <gtest/gtest.h>

#include "SuperUserService.h"


namespace {

TEST(BackOfficeServiceTest, GroupsAnswerAndAKeylessSaveFailsWholly) {
    kvtest::TSuperUserService svc;
    ASSERT_NO_FATAL_FAILURE(svc.StartAndLogIn());
    const kvtest::THeaderList auth = svc.Auth();

    EXPECT_EQ(svc.Get("/sale/settings/logoff", auth).Body,
              R"({"success":true,"enabled":false,"seconds":120})");
    EXPECT_EQ(svc.Get("/sale/encryption/status", auth).Body, R"({"success":true,"hasKey":false})");
    EXPECT_EQ(svc.Get("/sale/nomenclatoare/furnizori", auth).Body,
              R"({"success":true,"items":[]})");

    auto save = svc.Post("/sale/clients/save", R"({"type":"F","name":"Ion","phone":"0722"})", auth);
    EXPECT_EQ(save.Status, 500);
    EXPECT_NE(save.Body.find("Nicio cheie de criptare configurata ("), std::string::npos)
        << save.Body;
    EXPECT_EQ(svc.Get("/sale/clients", auth).Body, R"({"success":true,"items":[]})");

    EXPECT_EQ(svc.Post("/sale/encryption/set-initial", R"({"keyText":"k"})", auth).Body,
              R"({"success":true})");
    EXPECT_EQ(
        svc.Post("/sale/clients/save", R"({"type":"F","name":"Ion","phone":"0722"})", auth).Status,
        200);

    // A second account of the same name is the store's failure: 500, one account kept.
    const std::string ana = R"({"username":"ana","password":"secret-ana"})";
    EXPECT_EQ(svc.Post("/sale/nomenclatoare/utilizatori/create", ana, auth).Status, 200);
    auto again = svc.Post("/sale/nomenclatoare/utilizatori/create", ana, auth);
    EXPECT_EQ(again.Status, 500) << again.Body;
    auto users = svc.Get("/sale/nomenclatoare/utilizatori/drepturi", auth);
    ASSERT_EQ(users.Status, 200) << users.Body;
    ASSERT_EQ(users.Json()["items"].size(), 1u) << users.Body;
    EXPECT_EQ(users.Json()["items"][0]["username"], "ana");
    EXPECT_EQ(users.Body.find("secret"), std::string::npos);
    EXPECT_EQ(svc.Stop(), 0);
}

}  // namespace
