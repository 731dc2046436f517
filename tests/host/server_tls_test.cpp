// HTTPS: TLS 1.2 only on the main port, plain HTTP on the second port, the
// same routes on both; certificate problems stop the start.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ServiceManager.h"
#include "support/ServiceProcess.h"

using namespace kvtest;

// The parameter is a word, not a path: "present" makes the test put a real file behind CAFile,
// while any other value leaves the configured path dangling.
class ServerTls : public ::testing::TestWithParam<const char*> {};

// The CA chain file: missing (skipped) or present (sent along).
INSTANTIATE_TEST_SUITE_P(CaFile, ServerTls, ::testing::Values("missing", "present"));

TEST_P(ServerTls, Tls12OnlyOnMainPortAndPlainOnSecondPort) {
    TServiceOptions opt;
    opt.Https = true;
    // This path doubles as a placeholder. Its 17 characters are what the "present" case later cuts
    // out of the written ini text, so path and length must change together.
    opt.Ini["Server"]["CAFile"] = "/nu/exista/ca.pem";
    TServiceProcess svc(opt);
    // The ini is edited between construction and Start, because the service's own home folder is
    // known only once svc exists. If the placeholder were not in the file, replace would throw on
    // the npos position.
    if (std::string(GetParam()) == "present") {
        TServiceProcess other(opt);  // only for a second certificate to chain
        std::filesystem::copy_file(other.CertFile(), svc.Home() + "/certs/ca.pem");
        std::string ini = ReadText(svc.IniPath());
        ini.replace(ini.find("/nu/exista/ca.pem"), 17, svc.Home() + "/certs/ca.pem");
        WriteText(svc.IniPath(), ini);
    }
    ASSERT_TRUE(svc.Start()) << svc.Diagnostics();

    THttpCall call;
    call.Path = "/server/config";
    struct TCase {
        const char* Name;
        TTlsVersion Version;
        bool Connects;
    };
    for (TCase c : {TCase{"TLS 1.2", TTlsVersion::Only12, true},
                    TCase{"any (negotiates 1.2)", TTlsVersion::Any, true},
                    TCase{"TLS 1.3 only", TTlsVersion::Only13, false}}) {
        SCOPED_TRACE(c.Name);
        call.Tls = c.Version;
        auto r = TServiceProcess::RequestOn(svc.Port(), true, call);
        if (c.Connects) {
            EXPECT_EQ(r.Status, 200) << r.Error;
            EXPECT_EQ(r.Json()["success"], true);
        } else {
            // Status 0 means that no HTTP answer arrived at all, so a server that accepted TLS 1.3
            // and replied with an error status would fail here too.
            EXPECT_EQ(r.Status, 0);
        }
    }
    // Plain HTTP on the TLS port gets no HTTP reply.
    call.Tls = TTlsVersion::Any;
    EXPECT_NE(TServiceProcess::RequestOn(svc.Port(), false, call).Status, 200);
    // The second port is plain HTTP with the same routes.
    auto plain = TServiceProcess::RequestOn(svc.HttpPort(), false, call);
    EXPECT_EQ(plain.Status, 200);
    // An unknown path must give 404, which shows that the second port really routes requests
    // instead of answering 200 to everything.
    call.Path = "/nimic";
    EXPECT_EQ(TServiceProcess::RequestOn(svc.HttpPort(), false, call).Status, 404);

    std::string log = svc.LogText();
    EXPECT_NE(log.find("Kestrova server pornit  https://0.0.0.0:" + std::to_string(svc.Port()) +
                       "  +  http://0.0.0.0:" + std::to_string(svc.HttpPort()) + " (paralel)  ["),
              std::string::npos)
        << log;
    EXPECT_EQ(svc.Stop(), 0) << svc.Diagnostics();
}

// Each case spoils one of the two files and takes the other from the probe, so the failed start
// can only be due to the spoiled one.
TEST(ServerTlsStart, UnusableCertificateOrKeyFailsTheStart) {
    struct TCase {
        const char* Name;
        const char* Cert;  // "" keeps the fixture's
        const char* Key;
    };
    for (TCase c : {TCase{"missing certificate", "/nu/exista/cert.pem", ""},
                    TCase{"missing key", "", "/nu/exista/key.pem"},
                    TCase{"key with a pass phrase", "", "encrypted"}}) {
        SCOPED_TRACE(c.Name);
        TServiceOptions opt;
        opt.Https = true;
        TServiceProcess probe(opt);  // only for its certificate
        if (*c.Cert)
            opt.Ini["Server"]["CertFile"] = c.Cert;
        else
            opt.Ini["Server"]["CertFile"] = probe.CertFile();
        if (std::string(c.Key) == "encrypted") {
            std::string enc = probe.Home() + "/certs/enc.key";
            // The probe's good key is encrypted under a pass phrase that the service is never
            // given. Asserting openssl's exit code keeps a failed conversion from passing as a
            // refused key.
            ASSERT_EQ(kv::RunProgram({"openssl", "pkey", "-in", probe.KeyFile(), "-out", enc,
                                      "-aes256", "-passout", "pass:geheim"}),
                      0);
            opt.Ini["Server"]["KeyFile"] = enc;
        } else if (*c.Key) {
            opt.Ini["Server"]["KeyFile"] = c.Key;
        } else {
            opt.Ini["Server"]["KeyFile"] = probe.KeyFile();
        }
        TServiceProcess svc(opt);
        // Launch has to succeed even though the service is due to fail: the process must come up
        // before its exit code can be judged.
        ASSERT_TRUE(svc.Launch());
        int code = svc.WaitExit();
        EXPECT_NE(code, 0) << svc.Diagnostics();
        // Both 0 and -1 are ruled out, so only another exit code counts as a failed start.
        EXPECT_NE(code, -1) << svc.Diagnostics();
        EXPECT_NE(svc.LogText().find("!!! EXCEPTIE in ServiceMain: "), std::string::npos)
            << svc.LogText();
    }
}
