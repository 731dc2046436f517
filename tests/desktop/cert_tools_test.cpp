// The server tab's certificate tools on certificates made by the test with
// the OpenSSL tool, and its firewall rule against a stub ufw.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <ctime>
#include <filesystem>

#include "desktop/CertTools.h"
#include "desktop/ConfigForm.h"
#include "desktop/DesktopFixture.h"
#include "fakes/FakeHttpServer.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/ServiceManager.h"
#include "platform/Timeouts.h"
#include "stores/sales/SalesStore.h"

using namespace kv;
using namespace kvtest;

namespace {

// Runs the system's tool by its full path, so the stub PATH of the window tests has no effect. A
// non-zero exit fails the test but does not end it, and the output is returned all the same.
std::string Openssl(const std::vector<std::string>& args) {
    TChildRun run;
    run.Args = {"/usr/bin/openssl"};
    run.Args.insert(run.Args.end(), args.begin(), args.end());
    run.TimeoutMs = 30000;
    run.CaptureOutput = true;
    EXPECT_EQ(RunChildProgram(run), 0) << run.Output;
    return run.Output;
}

// A certificate signed by itself (issuer = subject) or by a CA of the test.
std::string MakeCert(const TTempDir& dir, const std::string& name, const std::string& subject,
                     int days, const std::string& caName = "") {
    // Key and certificate share the name, which is how a later call finds its CA: caName must be
    // the name of an earlier call in the same folder. The keys get no passphrase (-nodes), as
    // nobody is there to type one.
    const std::string key = dir.File(name + ".key");
    const std::string cert = dir.File(name + ".crt");
    if (caName.empty()) {
        Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                 "-days", std::to_string(days), "-subj", subject});
    } else {
        const std::string csr = dir.File(name + ".csr");
        Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                 "-subj", subject});
        // Signing needs a serial number; -CAcreateserial makes the serial file when the CA has
        // none yet.
        Openssl({"x509", "-req", "-in", csr, "-CA", dir.File(caName + ".crt"), "-CAkey",
                 dir.File(caName + ".key"), "-CAcreateserial", "-out", cert, "-days",
                 std::to_string(days)});
    }
    return cert;
}

// RFC2253 prints the name parts in reverse order: a subject given as "/C=RO/O=Fara Nume" comes out
// as O=Fara Nume,C=RO. The expected texts below depend on this.
std::string Dates(const std::string& cert) {
    return Openssl(
        {"x509", "-in", cert, "-noout", "-nameopt", "RFC2253", "-subject", "-issuer", "-dates"});
}

// A result of 0 stands for a date that was refused: an unknown month, a time without seconds,
// empty text or a year that is no number. An unreadable day is accepted and becomes the 1st.
TEST(ParseCertDate, ReadsTheToolsFormAndRefusesTheRest) {
    // Builds the expected value without the parser under test. tm counts years from 1900 and
    // months from 0, so December 2026 is stored as 126 and 11; timegm reads the fields as UTC,
    // whatever the machine's time zone.
    auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        return ::timegm(&tm);
    };
    const struct {
        const char* Text;
        std::time_t Want;
    } cases[] = {
        {"Dec 17 12:30:45 2026 GMT", utc(2026, 12, 17, 12, 30, 45)},
        {"Mar  5 01:02:03 2031 GMT", utc(2031, 3, 5, 1, 2, 3)},  // day padded with a blank
        {"  jan 31 23:59:59 2040 GMT  ", utc(2040, 1, 31, 23, 59, 59)},
        {"Feb 01 00:00:00 2030", utc(2030, 2, 1, 0, 0, 0)},       // without " GMT"
        {"Jun 10 10:00:00 30 GMT", utc(2030, 6, 10, 10, 0, 0)},   // two-digit year
        {"Jun xx 10:00:00 2030 GMT", utc(2030, 6, 1, 10, 0, 0)},  // unreadable day: 1
        {"Foo 10 10:00:00 2030 GMT", 0},
        {"Jun 10 10:00", 0},
        {"", 0},
        {"Jun 10 10:00:00 year GMT", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCertDate(c.Text), c.Want) << c.Text;
}

// The summary takes the current time as an argument, so expired certificates are tested by moving
// "now" rather than by waiting or by making certificates with past dates.
TEST(CertInfo, SummarisesSubjectExpiryAndIssuer) {
    TTempDir dir;
    // The CA has to exist before "srv" is signed with it.
    MakeCert(dir, "ca", "/CN=Kestrova Test CA/O=Test", 3650);
    const std::string withCn = MakeCert(dir, "srv", "/C=RO/O=Magazin/CN=pos.magazin.ro", 30, "ca");
    const std::string noCn = MakeCert(dir, "nocn", "/C=RO/O=Fara Nume", 2);
    const std::string oneDay = MakeCert(dir, "day", "/CN=azi", 1);

    // Each certificate's expiry; "now" is set against it so that no second
    // boundary moves a count.
    auto expiry = [](const std::string& cert) {
        // notAfter is the last line the tool prints, so the text from there to the end holds just
        // the expiry date.
        const std::string dates = Dates(cert);
        return ParseCertDate(ValueAfterPrefix(dates.substr(dates.find("notAfter=")), "notAfter="));
    };
    const std::time_t expiryDay = expiry(oneDay);
    // With an unreadable date (0) each "now" below would be counted from 1970 and the failures
    // would mislead, so the test ends here.
    ASSERT_GT(expiryDay, 0);
    // The extra 600 seconds keep the count off a day's edge: 29 days and 10 minutes left are
    // reported as 29 days. One hour before and one hour after the expiry both read as today, and
    // two days and an hour after it as expired for 2 days. A subject without a CN is shown whole
    // and, being its own issuer, yields no issuer line.
    const struct {
        std::string Output;
        std::time_t Now;
        const char* Starts;   // the first line
        const char* Remains;  // the expiry's note
        const char* Issuer;   // the "Emis de" line, or "" when there is none
    } cases[] = {
        {Dates(withCn), expiry(withCn) - 29 * 86400 - 600, "Emis pentru (CN): pos.magazin.ro",
         "(mai are 29 zile)", "\r\nEmis de: Kestrova Test CA"},
        {Dates(noCn), expiry(noCn) - 86400 - 600, "Subiect: O=Fara Nume,C=RO", "(mai are 1 zile)",
         ""},
        // Expires within the day, expired less than a day ago, expired two days ago.
        {Dates(oneDay), expiryDay - 3600, "Emis pentru (CN): azi", "(expira astazi)",
         "\r\nEmis de: azi"},
        {Dates(oneDay), expiryDay + 3600, "Emis pentru (CN): azi", "(expira astazi)",
         "\r\nEmis de: azi"},
        {Dates(oneDay), expiryDay + 2 * 86400 + 3600, "Emis pentru (CN): azi",
         "(EXPIRAT de 2 zile)", "\r\nEmis de: azi"},
        {"", 0, "Subiect: (necunoscut)", nullptr, ""},
    };
    for (const auto& c : cases) {
        const std::string info = CertInfoFromOutput(c.Output, c.Now);
        SCOPED_TRACE(info);
        // rfind with position 0 can match at the start only, so this is a test for a prefix.
        EXPECT_EQ(info.rfind(c.Starts, 0), 0u);
        // Only the case with empty tool output has no expiry line to look for.
        if (c.Remains) {
            EXPECT_NE(info.find("\r\nValabil pana la: "), std::string::npos);
            EXPECT_NE(info.find(std::string("   ") + c.Remains), std::string::npos);
        }
        // The issuer line closes the summary, so the rest of the text from there must equal it
        // exactly; where none is expected, the search must find nothing.
        const size_t issuer = info.find("\r\nEmis de: ");
        if (*c.Issuer)
            EXPECT_EQ(info.substr(issuer), c.Issuer);
        else
            EXPECT_EQ(issuer, std::string::npos);
    }
}

TEST(CertInfo, FileMissingToolMissingAndTheToolItself) {
    TTempDir dir;
    const std::string cert = MakeCert(dir, "srv", "/CN=casa.local", 10);
    TScriptedShell shell;
    // SslPlaces is still unset, so the real search for the tool applies here and in the next
    // check.
    EXPECT_EQ(GetCertInfoText(shell, dir.File("none.crt")), "Fisier certificat inexistent.");
    EXPECT_EQ(
        GetCertInfoText(shell, cert).rfind("Emis pentru (CN): casa.local\r\nValabil pana la: ", 0),
        0u);
    // Only the listed places count, not PATH.
    shell.SslPlaces = std::vector<std::string>{dir.File("openssl")};
    // The one listed place is a file that does not exist. The certificate does exist, so the
    // message is about the tool and not the file.
    EXPECT_EQ(GetCertInfoText(shell, cert),
              "OpenSSL negasit - nu se pot citi detaliile certificatului.\r\nInstalati OpenSSL sau "
              "puneti openssl langa aplicatie.");
}

TEST(SelfSignedCert, NamesTheHostInCnAndDnsWithLoopbackAsItsOnlyAddress) {
    TTempDir dir;
    TScriptedShell shell;
    // The ssl folder is not there yet; the generator has to create it.
    const std::string cert = dir.File("ssl/server.crt");
    const std::string key = dir.File("ssl/server.key");
    TSelfSignedResult r = GenerateSelfSignedCert(shell, cert, key, "192.168.1.10");
    // The checks below read the certificate, so there is no point in going on without one.
    ASSERT_TRUE(r.Ok) << r.ExitCode;
    const std::string text = Openssl({"x509", "-in", cert, "-noout", "-text"});
    EXPECT_NE(text.find("Subject: CN = 192.168.1.10, O = Kestrova, C = RO"), std::string::npos)
        << text;
    // The host is an IP address in form, yet it is expected as a DNS entry. The line end in the
    // searched text shows that nothing follows the loopback address.
    EXPECT_NE(text.find("DNS:192.168.1.10, DNS:localhost, IP Address:127.0.0.1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("IP Address:"), text.rfind("IP Address:"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("ssl/openssl_tmp.cnf")));
    // The private key must be readable and writable by its owner and closed to everybody else
    // (mode 0600).
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // An empty list differs from an unset one: it leaves no place to look in, although the machine
    // has the tool.
    shell.SslPlaces = std::vector<std::string>{};
    EXPECT_TRUE(GenerateSelfSignedCert(shell, cert, key, "x").NoOpenSsl);
}

// The server tab in the window.
class ServerTabTest : public TWindowTest {
protected:
    // The stub ufw lists the rules kept in <stubs>/rules; add and delete
    // change them unless <stubs>/fail exists.
    void AddUfw() {
        // For "allow proto tcp to any port 8080 comment NAME", shift 6 drops everything up to
        // "port", so $1 is 8080 and $3 is NAME. The kept line is then "ufw allow 8080/tcp comment
        // 'NAME'", which the next "show" prints. A missing rules file counts as an empty list, and
        // "delete" empties the list whichever rule it is given.
        FBin.Add("ufw", R"([ -f "$D/fail" ] && exit 1
case "$1" in
show) cat "$D/rules" 2>/dev/null ;;
allow) shift 6; echo "ufw allow $1/tcp comment '$3'" >> "$D/rules" ;;
delete) : > "$D/rules" ;;
esac
exit 0)");
    }
};

// The steps build on each other: the rule added by the first click is what the HTTPS check looks
// at and what the second click deletes, and the refused add needs the port closed again.
TEST_F(ServerTabTest, FirewallProbeAddAndDeleteThroughUfw) {
    AddUfw();
    Window().show();  // the probe at show
    auto* button = Find<QPushButton>("btnFirewall");
    auto* status = Find<QLabel>("lblFirewallStatus");
    EXPECT_EQ(button->text(), "Deschide port in Firewall");
    EXPECT_EQ(status->text(), "Port 8080 inchis in Firewall");
    // The comparison covers the whole log, so showing the window lists the rules once and changes
    // none.
    EXPECT_EQ(FBin.Calls("ufw"), "show added\n");

    // One answer is enough for two boxes: the question takes it, and the box with the result is an
    // Ok box.
    FShell.Answers = {TMsgAnswer::Yes};
    button->click();
    ASSERT_EQ(FShell.Shown.size(), 2u) << FShell.AllTexts();
    EXPECT_EQ(FShell.Shown[0].Text,
              "Deschideti portul 8080 (HTTP) in Firewall (ufw)?\r\n\r\nSe va crea regula: "
              "\"Kestrova HTTP Port 8080\"\r\nProtocoale: TCP\r\nProfile: toate "
              "retelele\r\nDirectie: Inbound (conexiuni catre Kestrova)");
    // The rule's name has no quotes here because the stub logs its arguments joined by blanks.
    EXPECT_NE(FBin.Calls("ufw").find(
                  "allow proto tcp to any port 8080 comment Kestrova HTTP Port 8080\n"),
              std::string::npos);
    // Capitals mark a state the click has just brought about; a state found by a probe is in lower
    // case, as further down.
    EXPECT_EQ(status->text(), "Port 8080 DESCHIS in Firewall");
    EXPECT_EQ(button->text(), "Inchide port in Firewall");

    // With HTTPS ticked the rule has another name: the port reads as closed.
    Find<QCheckBox>("chkHTTPS")->click();
    Window().ProbeFirewall(5000);
    EXPECT_EQ(status->text(), "Port 8080 inchis in Firewall");
    // The rule was not removed in between, so going back to the HTTP name finds it again.
    Find<QCheckBox>("chkHTTPS")->click();
    Window().ProbeFirewall(5000);
    EXPECT_EQ(status->text(), "Port 8080 deschis in Firewall");
    EXPECT_EQ(status->property("kvColor").toString(), "#008000");

    // Emptying the record makes the indexes below count from this click.
    FShell.Shown.clear();
    FShell.Answers = {TMsgAnswer::Yes};
    button->click();
    // The delete command repeats the rule without its comment.
    EXPECT_NE(FBin.Calls("ufw").find("delete allow proto tcp to any port 8080\n"),
              std::string::npos);
    ASSERT_EQ(FShell.Shown.size(), 2u) << FShell.AllTexts();
    EXPECT_EQ(FShell.Shown[1].Text,
              "Portul 8080 a fost inchis in Firewall.\r\nRegula \"Kestrova HTTP Port 8080\" a fost "
              "stearsa.");
    EXPECT_EQ(status->text(), "Port 8080 INCHIS in Firewall");
    EXPECT_EQ(button->text(), "Deschide port in Firewall");

    // A refused add names the exit code and the command to run by hand.
    WriteText(FBin.Dir() + "/fail", "");
    FShell.Shown.clear();
    FShell.Answers = {TMsgAnswer::Yes};
    // The new port must turn up in the refused command. The port was closed by the step before, so
    // the click is an attempt to add.
    Find<QLineEdit>("edtPort")->setText("9090");
    button->click();
    EXPECT_EQ(
        FShell.LastText(),
        "Eroare la adaugarea regulii in Firewall (ExitCode: 1).\r\n\r\nVerificati ca Kestrova "
        "ruleaza ca Administrator.\r\n\r\nPuteti adauga manual dintr-un terminal "
        "(root):\r\nufw allow proto tcp to any port 9090 comment \"Kestrova HTTP Port 9090\"");
    EXPECT_EQ(status->text(), "Eroare - rulati ca Administrator");
    // No to adding clears the status and probes no more.
    FShell.Answers = {TMsgAnswer::No};
    button->click();
    // The label held the error text until now, so the empty text shows that it was really cleared.
    EXPECT_EQ(status->text(), "");
}

TEST_F(ServerTabTest, WithoutUfwTheTabSaysSoAndClaimsNoPortState) {
    // Only the stubs are in PATH, and none is ufw.
    FBin.UsePath(false);
    // Without ufw the user's rights make no difference: both rounds must give the same texts.
    for (bool root : {true, false}) {
        SCOPED_TRACE(root ? "root" : "user");
        FShell.Elevated = root;
        FShell.Shown.clear();
        // These answers are there to be left over. If the window asked whether to open the port,
        // Yes would let it go on and the count of boxes below would no longer be 1.
        FShell.Answers = {TMsgAnswer::Yes, TMsgAnswer::Yes};
        Window().show();
        auto* button = Find<QPushButton>("btnFirewall");
        auto* status = Find<QLabel>("lblFirewallStatus");
        EXPECT_EQ(status->text(), "Firewall: ufw nu este instalat");
        EXPECT_EQ(status->property("kvColor").toString(), "#808080");
        if (root) SaveShot(&Window(), "server-tab-without-ufw");
        button->click();
        ASSERT_EQ(FShell.Shown.size(), 1u) << FShell.AllTexts();
        EXPECT_EQ(FShell.Shown[0].Kind, TMsgKind::Information);
        EXPECT_EQ(FShell.Shown[0].Buttons, TMsgButtons::Ok);
        EXPECT_EQ(FShell.Shown[0].Text,
                  "Pe acest calculator nu este instalat ufw, programul de firewall pe care "
                  "Kestrova il foloseste.\r\n\r\nKestrova nu a deschis si nu a inchis niciun "
                  "port. Daca folositi alt firewall, permiteti din el conexiunile TCP pe portul "
                  "8080.\r\nPentru ufw: apt install ufw");
        EXPECT_EQ(status->text(), "Firewall: ufw nu este instalat");
        EXPECT_EQ(button->text(), "Deschide port in Firewall");
        // Hiding the window lets the next round show it again, which runs the probe anew.
        Window().hide();
    }
    EXPECT_EQ(FBin.Calls("ufw"), "");
}

TEST_F(ServerTabTest, AFirewallStateUfwCannotReadIsNotCalledClosed) {
    // A user without root: ufw refuses to list its rules.
    FBin.Add("ufw", "echo 'ERROR: You need to be root to run this script' >&2; exit 1");
    Window().show();
    auto* status = Find<QLabel>("lblFirewallStatus");
    // The label gives ufw's exit code instead of a state, since a refused listing does not tell
    // whether the port is open.
    EXPECT_EQ(status->text(), "Port 8080: starea in firewall nu poate fi citita (ufw, cod 1)");
    EXPECT_EQ(Find<QPushButton>("btnFirewall")->text(), "Deschide port in Firewall");
}

TEST_F(ServerTabTest, LetsEncryptRefusesLocalNamesWithoutAnyRequest) {
    int requests = 0;
    // The server would answer with a valid address, so the zero at the end comes from the window
    // not asking, not from a failed request.
    TFakeHttpServer echo([&](const TFakeHttpRequest&) {
        ++requests;
        return TFakeHttpReply{200, "OK", {}, "192.0.2.7"};
    });
    // The settings file is written before the first Find, which is what makes the window.
    WriteText(TPaths::IniFile(), "[Desktop]\r\nIpEchoUrl=" + echo.Url("/") + "\r\n");
    Find<QCheckBox>("chkHTTPS")->click();
    // A local name, a loopback address and a name without a dot are each refused.
    for (const char* domain : {"localhost", "127.0.0.1", "intranet"}) {
        FShell.Shown.clear();
        FShell.Inputs = {std::string(domain)};
        Find<QPushButton>("btnLetsEncrypt")->click();
        EXPECT_EQ(FShell.LastText(), std::string("Let's Encrypt nu functioneaza cu \"") + domain +
                                         "\".\r\nNecesita un domeniu public real (ex: "
                                         "pos.firma.ro).\r\n\r\nPentru retea locala folositi "
                                         "\"Genereaza certificat intern\".");
    }
    EXPECT_EQ(requests, 0);
}

TEST_F(ServerTabTest, LetsEncryptWithAnUnreachableEchoOffersTheThreeOptions) {
    // A port nothing listens on.
    WriteText(TPaths::IniFile(), "[Desktop]\r\nIpEchoUrl=http://127.0.0.1:9/\r\n");
    // With a numeric address as the domain, the box shows that same address as the DNS result, and
    // the test depends on no real domain.
    FShell.Inputs = {std::string("192.0.2.7")};
    FShell.Answers = {TMsgAnswer::Cancel};
    // certbot is made available so that the empty log at the end means it was not started, rather
    // than not found.
    FBin.Add("certbot");
    Find<QCheckBox>("chkHTTPS")->click();
    Find<QPushButton>("btnLetsEncrypt")->click();
    // Input boxes are recorded too: entry 0 asks for the domain, entry 1 compares the addresses,
    // and the last one is the advice that follows Cancel.
    ASSERT_GE(FShell.Shown.size(), 3u) << FShell.AllTexts();
    EXPECT_NE(FShell.Shown[1].Text.find("IP domeniu (DNS):   192.0.2.7\r\nIP public al tau:   "
                                        "(nedeterminat)\r\n"),
              std::string::npos)
        << FShell.Shown[1].Text;
    EXPECT_EQ(FShell.Shown[1].Buttons, TMsgButtons::YesNoCancel);
    EXPECT_EQ(FShell.LastText().rfind("Folositi butonul \"Genereaza certificat intern\"", 0), 0u);
    EXPECT_EQ(FBin.Calls("certbot"), "");
}

TEST_F(ServerTabTest, LetsEncryptWithMatchingAddressesRunsCertbotAndFillsBothFields) {
    TFakeHttpServer echo([](const TFakeHttpRequest&) {
        // The reply ends with a line break, which must not keep it from matching the domain's
        // address.
        return TFakeHttpReply{200, "OK", {}, "192.0.2.7\n"};
    });
    const std::string acme = FHome.File("acme");
    WriteText(TPaths::IniFile(),
              "[Desktop]\r\nIpEchoUrl=" + echo.Url("/") + "\r\nAcmeConfigDir=" + acme + "\r\n");
    // The stub writes what certbot leaves in <config-dir>/live/<domain>/.
    FBin.Add("certbot", R"(dir=; dom=
while [ $# -gt 0 ]; do
  case "$1" in --config-dir) dir=$2; shift ;; -d) dom=$2; shift ;; esac; shift
done
mkdir -p "$dir/live/$dom"
echo CERT > "$dir/live/$dom/fullchain.pem"
echo KEY > "$dir/live/$dom/privkey.pem")");
    // The first input is the domain, the second the e-mail address that reaches certbot as -m.
    FShell.Inputs = {std::string("192.0.2.7"), std::string("ops@magazin.ro")};
    FShell.Answers = {TMsgAnswer::Yes};
    Find<QCheckBox>("chkHTTPS")->click();
    Find<QPushButton>("btnLetsEncrypt")->click();
    // Comparing the whole log also shows that certbot ran once.
    EXPECT_EQ(FBin.Calls("certbot"),
              "certonly --standalone --non-interactive --agree-tos -m ops@magazin.ro -d 192.0.2.7 "
              "--config-dir " +
                  acme + "\n")
        << FShell.AllTexts();
    // The fields point to files named after the domain in the home's ssl folder, not into
    // certbot's live folder. The key's content, checked below, is what the stub wrote to
    // privkey.pem.
    const std::string cert = FHome.File("ssl/192.0.2.7-crt.pem");
    const std::string key = FHome.File("ssl/192.0.2.7-key.pem");
    EXPECT_EQ(Find<QLineEdit>("edtCert")->text().toStdString(), cert);
    EXPECT_EQ(Find<QLineEdit>("edtKey")->text().toStdString(), key);
    EXPECT_EQ(ReadText(key), "KEY\n");
    EXPECT_EQ(FShell.LastText().rfind("Certificat Let's Encrypt obtinut cu succes!", 0), 0u);
}

TEST_F(ServerTabTest, GenerateFillsTheFieldsAndCheckShowsTheSummary) {
    Find<QCheckBox>("chkHTTPS")->click();
    FShell.Inputs = {std::string("casa.local")};
    Find<QPushButton>("btnGenCert")->click();
    const std::string cert = FHome.File("ssl/server.crt");
    EXPECT_EQ(Find<QLineEdit>("edtCert")->text().toStdString(), cert);
    EXPECT_EQ(Find<QLineEdit>("edtKey")->text().toStdString(), FHome.File("ssl/server.key"));
    EXPECT_EQ(FShell.LastText().rfind(
                  "Certificat self-signed generat cu succes!\r\n\r\nCertificat: " + cert +
                      "\r\nCheie:      ",
                  0),
              0u);
    // Again: the overwrite question; No keeps the file.
    const std::string before = ReadText(cert);
    // Another host name is queued so that an overwritten certificate would differ from the first.
    FShell.Inputs = {std::string("alt.local")};
    FShell.Answers = {TMsgAnswer::No};
    Find<QPushButton>("btnGenCert")->click();
    // The question is the last text, so after No there is no success message.
    EXPECT_EQ(FShell.LastText(), "Certificatul exista deja. Il suprascrieti?");
    EXPECT_EQ(ReadText(cert), before);

    Find<QPushButton>("btnCheckCert")->click();
    // The certificate is still the one for casa.local, not alt.local.
    EXPECT_EQ(
        FShell.LastText().rfind("Informatii certificat:\r\n\r\nEmis pentru (CN): casa.local", 0),
        0u);
    // The label separates its lines with "\n", while the message box uses "\r\n".
    EXPECT_TRUE(Find<QLabel>("lblCertInfo")->text().startsWith("Emis pentru (CN): casa.local\n"));
    Window().show();
    Find<QWidget>("pgConfig");
    SaveShot(&Window(), "server-tab-certificate");
}

}  // namespace
