// The server tab of the configuration window: ports, HTTPS files, the
// certificate tools (OpenSSL, the system's trusted certificates, certbot),
// the firewall rule of the server port (ufw), and who may call the service
// from elsewhere (allowed origins, the remote API key).
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "desktop/CertTools.h"
#include "desktop/ConfigForm.h"
#include "desktop/DesktopShell.h"
#include "desktop/FormHelpers.h"
#include "platform/ChildProcess.h"
#include "platform/HttpClient.h"
#include "platform/NetProbe.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kv {
namespace {

// Shared by ProbeFirewall and btnFirewallClick, so the passive check and the button show the same
// words when the tool is missing.
constexpr const char* kNoUfwStatus = "Firewall: ufw nu este instalat";

// Used for text shown to the operator and for the manual ufw command line. Quotes already inside s
// are not escaped.
std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// The public address that an IP-echo service sees; empty on any failure.
std::string GetPublicIP(const std::string& echoUrl) {
    // Every failure ends in the same empty string. btnLetsEncryptClick reads that as "address
    // unknown", not as an error, and still offers the ways that need no public address.
    if (echoUrl.empty()) return "";
    THttpClient client;
    THttpClientRequest request;
    request.Url = echoUrl;
    // Both phases have their own limit because Perform runs inside a button handler: the window
    // waits until the call returns.
    request.ConnectWait = {"desktop.ipecho.connect", 5000};
    request.AnswerWait = {"desktop.ipecho.answer", 8000};
    THttpResult result = client.Perform(request);
    if (!result.Success || result.Status != 200) return "";
    // The result is later compared as text with the DNS address, so a line break after the address
    // in the body would make two equal addresses differ.
    return Trim(result.Body);
}

// Host names the ACME tools accept: letters, digits, "-" and ".".
bool PlainHostName(const std::string& domain) {
    // 253 is the longest host name DNS allows. Refusing the empty string here is also what makes
    // the front() calls below valid.
    if (domain.empty() || domain.size() > 253) return false;
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold for bytes outside ASCII. Slashes, spaces and quotes are refused, so the name stays
    // a single path component when RunAcme builds file names from it.
    for (char c : domain)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    // A leading "-" could be taken for an option when the name is passed to certbot, and a leading
    // "." would allow names such as "..". So "pos.firma.ro" passes, while "-pos.ro" and ".ro" do
    // not.
    return domain.front() != '.' && domain.front() != '-';
}

// Copies a file over any earlier one at the target and reports failure by its result, not by an
// exception. The secret flag is for private keys: it replaces the mode of the copy with read and
// write for the owner alone.
bool CopyFile(const std::string& from, const std::string& to, bool secret) {
    std::error_code ec;
    // The overload with an error_code is chosen because a missing source or a folder without write
    // access is an ordinary outcome here, which the callers turn into a message or an unchanged
    // field.
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                    ec))
        return false;
    if (secret)
        std::filesystem::permissions(
            to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    return true;
}

}  // namespace

// Builds the widgets, stores them in the form's members and connects their handlers. Nothing is
// loaded here: the texts are starting values, and the enabled state that depends on chkHTTPS is
// set by chkHTTPSClick, which this method does not call. The widgets have the tab as their Qt
// parent, so they are destroyed with it.
QWidget* TfrmConfig::BuildServerTab() {
    auto* tab = new QWidget(pgConfig);
    tab->setObjectName("tabServer");
    auto* grid = new QGridLayout(tab);
    // The current grid row, shared with the lambdas below. It is increased by the last widget
    // placed on a row, so a new widget on an existing row must go in before the call that contains
    // row++.
    int row = 0;
    // Takes the member pointer by reference and fills it, so the member is usable from this call
    // on. The lambda only creates and names the field; placing it in the grid is left to the
    // caller, as fields sit in different columns and spans.
    auto edit = [&](QLineEdit*& e, const char* name, const char* text) {
        e = new QLineEdit(text, tab);
        e->setObjectName(name);
    };
    auto button = [&](QPushButton*& b, const char* name, const char* text) {
        b = new QPushButton(text, tab);
        b->setObjectName(name);
    };
    grid->addWidget(new QLabel("Port WebServer:", tab), row, 0);
    // The same value that ServerPortOrDefault falls back to when the field does not hold a usable
    // number.
    edit(edtPort, "edtPort", "8080");
    edtPort->setMaximumWidth(90);
    grid->addWidget(edtPort, row, 1);
    button(btnFirewall, "btnFirewall", "Deschide port in Firewall");
    grid->addWidget(btnFirewall, row, 2);
    // Starts empty. ProbeFirewall and btnFirewallClick fill it through SetFirewallStatus.
    lblFirewallStatus = new QLabel(tab);
    lblFirewallStatus->setObjectName("lblFirewallStatus");
    QFont italic = lblFirewallStatus->font();
    italic.setItalic(true);
    italic.setPointSizeF(italic.pointSizeF() * 0.9);
    lblFirewallStatus->setFont(italic);
    grid->addWidget(lblFirewallStatus, row++, 3);

    auto* hint = new QLabel(
        "Intranet/LAN: se pot folosi certificate emise intern (self-signed). | Internet: necesita "
        "certificate emise de o autoritate de certificare (ex: Let's Encrypt).",
        tab);
    hint->setObjectName("lblInfoCert");
    hint->setWordWrap(true);
    grid->addWidget(hint, row++, 0, 1, 4);

    chkHTTPS = new QCheckBox("Activare HTTPS (SSL/TLS)", tab);
    chkHTTPS->setObjectName("chkHTTPS");
    grid->addWidget(chkHTTPS, row++, 0, 1, 4);
    lblHTTPPort = new QLabel("Port HTTP simplu (paralel):", tab);
    grid->addWidget(lblHTTPPort, row, 0);
    edit(edtHTTPPort, "edtHTTPPort", "1157");
    edtHTTPPort->setMaximumWidth(90);
    grid->addWidget(edtHTTPPort, row++, 1);

    // One file choice takes two grid rows: the caption across all four columns, then the field
    // over columns 0 to 2 with its button in column 3. Hence row is increased twice, and three
    // calls use six rows.
    auto fileRow = [&](QLabel*& label, const char* caption, QLineEdit*& e, const char* name,
                       QPushButton*& b, const char* bname) {
        label = new QLabel(caption, tab);
        grid->addWidget(label, row++, 0, 1, 4);
        edit(e, name, "");
        grid->addWidget(e, row, 0, 1, 3);
        button(b, bname, "Browse...");
        grid->addWidget(b, row++, 3);
    };
    fileRow(lblCert, "Certificat SSL (.crt / .pem):", edtCert, "edtCert", btnBrowseCert,
            "btnBrowseCert");
    fileRow(lblKey, "Cheie privata SSL (.key):", edtKey, "edtKey", btnBrowseKey, "btnBrowseKey");
    fileRow(lblCA, "Lant CA / Intermediar (.crt / .pem, optional):", edtCA, "edtCA", btnBrowseCA,
            "btnBrowseCA");

    auto* tools = new QHBoxLayout();
    button(btnGenCert, "btnGenCert", "Genereaza certificat intern");
    button(btnLetsEncrypt, "btnLetsEncrypt", "Obtine certificat Let's Encrypt");
    button(btnCheckCert, "btnCheckCert", "Verifica certificat");
    tools->addWidget(btnGenCert);
    tools->addWidget(btnLetsEncrypt);
    tools->addWidget(btnCheckCert);
    grid->addLayout(tools, row++, 0, 1, 4);
    button(btnInstallCert, "btnInstallCert", "Instaleaza certificat in sistem (CA de incredere)");
    grid->addWidget(btnInstallCert, row++, 0, 1, 2);
    lblCertInfo = new QLabel(tab);
    lblCertInfo->setObjectName("lblCertInfo");
    lblCertInfo->setWordWrap(true);
    // The certificate text can run over several lines. Top alignment keeps its first line in place
    // when the label is given more height than it needs.
    lblCertInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(lblCertInfo, row++, 0, 1, 4);

    // Who may call the service from elsewhere (host/RemoteAccess.h), on one
    // row: the tab has to fit a 1366 x 768 screen at 125 %.
    auto* originsLabel = new QLabel("Origini permise:", tab);
    grid->addWidget(originsLabel, row, 0);
    edit(edtAllowedOrigins, "edtAllowedOrigins", "*");
    edtAllowedOrigins->setPlaceholderText("* = oricare; ex: http://192.168.1.20:8080");
    const QString originsTip =
        "Adresele paginilor altor site-uri care pot apela serviciul, separate prin virgula "
        "(ex: http://192.168.1.20:8080); * = oricare. Paginile serviciului sunt permise "
        "mereu, iar programele (fara pagina web) nu sunt oprite. Se aplica dupa repornirea "
        "serviciului.";
    originsLabel->setToolTip(originsTip);
    edtAllowedOrigins->setToolTip(originsTip);
    auto* keyLabel = new QLabel("Cheie API (retea):", tab);
    edit(edtRemoteApiKey, "edtRemoteApiKey", "");
    // The key is readable while it is being typed and masked once editing ends, so the operator
    // can check the input without leaving it on the screen.
    edtRemoteApiKey->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    edtRemoteApiKey->setPlaceholderText("gol = fara cheie");
    const QString keyTip =
        "Ceruta in antetul X-Api-Key apelurilor venite din retea catre imprimanta fiscala, "
        "terminalul de card, afisaj, cantar si testele de bucatarie; apelurile de pe acest "
        "calculator nu o cer. Gol = fara cheie. Se aplica dupa repornirea serviciului.";
    keyLabel->setToolTip(keyTip);
    edtRemoteApiKey->setToolTip(keyTip);
    // A nested layout puts the origins field, the key label and the key field into grid columns 1
    // to 3 of a single row. Their widths are then shared 3 to 2 between the two fields,
    // independent of the column widths of the rows above.
    auto* access = new QHBoxLayout();
    access->addWidget(edtAllowedOrigins, 3);
    access->addSpacing(8);
    access->addWidget(keyLabel);
    access->addWidget(edtRemoteApiKey, 2);
    grid->addLayout(access, row++, 1, 1, 3);
    // By now row is the first unused row. Giving it the stretch sends spare height below the last
    // widgets instead of spreading the rows apart. A row added later must be inserted before this
    // line.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(3, 1);

    // clicked is emitted for the user's action but not for setChecked. Code that sets the box must
    // therefore call chkHTTPSClick itself, or the dependent fields keep their old enabled state.
    connect(chkHTTPS, &QCheckBox::clicked, this, [this] { chkHTTPSClick(); });
    Connect(btnBrowseCert, &TfrmConfig::btnBrowseCertClick);
    Connect(btnBrowseKey, &TfrmConfig::btnBrowseKeyClick);
    Connect(btnBrowseCA, &TfrmConfig::btnBrowseCAClick);
    Connect(btnCheckCert, &TfrmConfig::btnCheckCertClick);
    Connect(btnInstallCert, &TfrmConfig::btnInstallCertClick);
    Connect(btnGenCert, &TfrmConfig::btnGenCertClick);
    Connect(btnLetsEncrypt, &TfrmConfig::btnLetsEncryptClick);
    Connect(btnFirewall, &TfrmConfig::btnFirewallClick);
    return tab;
}

// Enables or disables what only matters with HTTPS, including the second, plain HTTP port. The
// main port, the firewall button and the remote access fields are left out because they apply in
// both modes. A new HTTPS widget has to be added to this list. The contents of disabled fields are
// kept.
void TfrmConfig::chkHTTPSClick() {
    const bool on = chkHTTPS->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{lblHTTPPort, edtHTTPPort, lblCert, edtCert, btnBrowseCert,
                                         lblKey, edtKey, btnBrowseKey, lblCA, edtCA, btnBrowseCA,
                                         btnGenCert, btnLetsEncrypt, btnCheckCert, btnInstallCert})
        w->setEnabled(on);
}

void TfrmConfig::btnBrowseCertClick() {
    std::string path = FShell.OpenFileName(this, "Certificate|*.crt;*.pem;*.cer|All|*.*");
    // An empty path means nothing was chosen, so the earlier choice stays in the field.
    if (path.empty()) return;
    edtCert->setText(Q(path));
    // This tab connects no handler to text changes of edtCert, so the label has to be refreshed by
    // hand after setText.
    UpdateCertInfoLabel();
}

void TfrmConfig::btnBrowseKeyClick() {
    std::string path = FShell.OpenFileName(this, "Key|*.key;*.pem|All|*.*");
    if (!path.empty()) edtKey->setText(Q(path));
}

void TfrmConfig::btnBrowseCAClick() {
    std::string path =
        FShell.OpenFileName(this, "Lant CA / Intermediar|*.crt;*.pem;*.cer;*.ca-bundle|All|*.*");
    if (path.empty()) return;
    edtCA->setText(Q(path));
    UpdateCertInfoLabel();
}

// Rebuilds the label from edtCert alone; the key and the CA chain play no part in it. An empty or
// missing path clears the label, so details of a previous certificate do not stay next to a new
// path. The line ends are reduced to "\n" for the label, while the message box in
// btnCheckCertClick gets the text as it comes.
void TfrmConfig::UpdateCertInfoLabel() {
    const std::string cert = edtCert->text().toStdString();
    if (!cert.empty() && FileExists(cert))
        lblCertInfo->setText(Q(GetCertInfoText(FShell, cert)).replace("\r\n", "\n"));
    else
        lblCertInfo->clear();
}

// Works on the path in the field, whether it was typed or picked with the browse button. The label
// is refreshed as well, because a typed path has not updated it.
void TfrmConfig::btnCheckCertClick() {
    const std::string cert = edtCert->text().toStdString();
    if (cert.empty() || !FileExists(cert)) {
        FShell.Message(this, TMsgKind::Warning, "Selectati mai intai un fisier certificat valid.");
        return;
    }
    const std::string details = GetCertInfoText(FShell, cert);
    UpdateCertInfoLabel();
    FShell.Message(this, TMsgKind::Information, "Informatii certificat:\r\n\r\n" + details);
}

// Copies the chosen certificate into the system's folder of trusted certificates and has the
// system rebuild its list. The question comes before anything is written, and names both the file
// and the folder, since the effect reaches beyond this program.
void TfrmConfig::btnInstallCertClick() {
    const std::string cert = Trim(edtCert->text().toStdString());
    if (cert.empty() || !FileExists(cert)) {
        FShell.Message(this, TMsgKind::Warning,
                       "Selectati mai intai un fisier certificat SSL valid (campul de mai sus).");
        return;
    }
    const std::string folder = FShell.TrustedCertFolder();
    const std::string question =
        "Instalati certificatul\r\n" + cert +
        "\r\n\r\nin certificatele de incredere ale sistemului (" + folder +
        ", pentru acest calculator)?\r\n\r\n" +
        "Dupa instalare, browserele de pe acest calculator NU vor mai afisa avertismentul "
        "\"certificat nesigur\"/ERR_CERT_AUTHORITY_INVALID pentru https://localhost, inclusiv la "
        "redirectul automat de la ANAF.\r\n\r\n" +
        "ATENTIE: faceti asta doar daca aveti incredere in acest certificat (l-ati generat chiar "
        "dvs., cu butonul \"Genereaza certificat intern\") - orice certificat instalat aici devine "
        "automat de incredere pentru TOATE aplicatiile de pe acest calculator, nu doar pentru "
        "Kestrova.";
    if (FShell.Message(this, TMsgKind::Question, question, TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    // update-ca-certificates takes files ending in .crt from the folder.
    const std::string target =
        folder + "/kestrova-" + std::filesystem::path(cert).stem().string() + ".crt";
    // Stays -1 if the folder cannot be made or the copy fails; the && then skips the program, and
    // the error message below shows -1. Any other value comes from RunProgram. The copy must come
    // first, because update-ca-certificates works from what is in the folder at that moment.
    int code = -1;
    if (MakeDirs(folder) && CopyFile(cert, target, false))
        code = FShell.RunProgram({"update-ca-certificates"}, 15000);
    if (code == 0)
        FShell.Message(this, TMsgKind::Information,
                       "Certificatul a fost instalat cu succes in certificatele de incredere ale "
                       "sistemului.\r\nInchideti si redeschideti browserul ca schimbarea sa aiba "
                       "efect complet.");
    else
        FShell.Message(this, TMsgKind::Error,
                       "Eroare la instalarea certificatului (cod " + std::to_string(code) +
                           ").\r\nVerificati ca aplicatia ruleaza ca Administrator.");
}

// Creates a self-signed pair under fixed names in the ssl folder and enters both paths in the
// form. The fields are changed only after success, so an aborted or failed run leaves the earlier
// choice in place.
void TfrmConfig::btnGenCertClick() {
    const std::string cert = TPaths::File("ssl/server.crt");
    const std::string key = TPaths::File("ssl/server.key");
    std::string host = "localhost";
    if (!FShell.InputBox(this, "Certificat self-signed",
                         "Introduceti hostname-ul sau IP-ul serverului\r\n(ex: localhost, "
                         "192.168.1.10, pos.firma.ro)",
                         host))
        return;
    // The input is trimmed before the test, so a name of blanks alone counts as cancelled and does
    // not reach the certificate.
    host = Trim(host);
    if (host.empty()) return;
    if (FileExists(cert) &&
        FShell.Message(this, TMsgKind::Question, "Certificatul exista deja. Il suprascrieti?",
                       TMsgButtons::YesNo) != TMsgAnswer::Yes)
        return;
    TSelfSignedResult r = GenerateSelfSignedCert(FShell, cert, key, host);
    // The three outcomes are tested from the earliest failure to the latest: no OpenSSL found,
    // found but not started, started but failed. Each has its own remedy, and the exit code is
    // reported only in the last case, when the program has run.
    if (r.NoOpenSsl) {
        FShell.Message(this, TMsgKind::Error,
                       "OpenSSL nu a fost gasit pe acest sistem.\r\nInstalati-l cu: apt install "
                       "openssl\r\nSau copiati openssl in acelasi folder cu " +
                           TPaths::ExeName() + ".");
        return;
    }
    if (r.NotStarted) {
        FShell.Message(
            this, TMsgKind::Error,
            "Nu am putut lansa OpenSSL: " + std::string(std::strerror(LastChildStartError())));
        return;
    }
    if (!r.Ok) {
        FShell.Message(this, TMsgKind::Error,
                       "Eroare la generare certificat. ExitCode: " + std::to_string(r.ExitCode));
        return;
    }
    edtCert->setText(Q(cert));
    edtKey->setText(Q(key));
    FShell.Message(this, TMsgKind::Information,
                   "Certificat self-signed generat cu succes!\r\n\r\nCertificat: " + cert +
                       "\r\nCheie:      " + key + "\r\n\r\nValabilitate: 10 ani\r\n" +
                       "ATENTIE: Browserele vor afisa avertisment de securitate.\r\n" +
                       "Pentru uz intern (LAN/intranet) aceasta este acceptabil.");
}

// Decides which way to a Let's Encrypt certificate fits this machine. The DNS address of the
// domain is compared with the public address seen from outside: if they are equal, the HTTP-01
// check can reach this server, otherwise the operator chooses among export from the hosting,
// DNS-01 and a self-signed certificate. The certificate itself is requested by RunAcme.
void TfrmConfig::btnLetsEncryptClick() {
    std::string domain;
    if (!FShell.InputBox(
            this, "Let's Encrypt",
            "Introduceti domeniul pentru care doriti certificat (ex: pos.firma.ro):", domain))
        return;
    domain = Trim(domain);
    if (domain.empty()) return;
    if (domain == "localhost" || domain == "127.0.0.1" || domain.find('.') == std::string::npos ||
        !PlainHostName(domain)) {
        FShell.Message(this, TMsgKind::Warning,
                       "Let's Encrypt nu functioneaza cu " + Quoted(domain) +
                           ".\r\nNecesita un domeniu public real (ex: pos.firma.ro).\r\n\r\n"
                           "Pentru retea locala folositi \"Genereaza certificat intern\".");
        return;
    }
    FShell.SetBusy(true);
    // Lets the window show the busy state before the lookups below block it. Busy is switched off
    // again before the first message box, so the operator does not answer a dialog under a waiting
    // state.
    FShell.ProcessMessages();
    const std::string dnsIp = ResolveHostIPv4(domain);
    // The ini file can name another echo service. Its answer must be the bare address, as the body
    // is compared as a whole after trimming.
    std::string echo = ReadIniValue(FIniPath, "Desktop", "IpEchoUrl");
    if (echo.empty()) echo = "https://api.ipify.org";
    const std::string publicIp = GetPublicIP(echo);
    FShell.SetBusy(false);
    if (dnsIp.empty()) {
        FShell.Message(this, TMsgKind::Error,
                       "Nu am putut rezolva domeniul " + Quoted(domain) +
                           " in DNS.\r\nVerificati ca domeniul este corect scris.");
        return;
    }
    if (!publicIp.empty() && dnsIp == publicIp) {
        const std::string text =
            "Analiza automata completata:\r\n\r\nDomeniu:          " + domain +
            "\r\nIP domeniu (DNS): " + dnsIp + "\r\nIP public al tau: " + publicIp +
            "\r\n\r\nDomeniul pointeaza corect la acest server.\r\nSe poate obtine certificat "
            "Let's Encrypt automat.\r\n\r\nCONDITIE: Portul 80 trebuie sa fie deschis in "
            "firewall/router.\r\n\r\nContinuati?";
        if (FShell.Message(this, TMsgKind::Question, text, TMsgButtons::YesNo) == TMsgAnswer::Yes)
            RunAcme(false, domain);
        return;
    }
    const std::string text =
        "Analiza automata completata:\r\n\r\nDomeniu:            " + domain +
        "\r\nIP domeniu (DNS):   " + dnsIp +
        "\r\nIP public al tau:   " + (publicIp.empty() ? "(nedeterminat)" : publicIp) +
        "\r\n\r\nDomeniul este hostat pe un server extern.\r\nLet's Encrypt NU poate fi obtinut "
        "direct de pe acest calculator\r\nprin metoda standard (HTTP-01).\r\n\r\nAveti 3 "
        "optiuni:\r\n\r\n[DA]  OPTIUNEA 1 (recomandata): Cereti certificatul\r\n      de pe "
        "serverul de hosting unde e domeniul,\r\n      apoi exportati .crt + .key si le folositi "
        "aici.\r\n      (Vreti instructiuni pas cu pas?)\r\n\r\n[NU]  OPTIUNEA 2: DNS-01 "
        "challenge - obtineti certificatul\r\n      fara IP public, prin validare in "
        "DNS.\r\n\r\n[CANCEL]  OPTIUNEA 3: Generati certificat intern\r\n      (self-signed, "
        "pentru uz LAN/intranet).";
    // The buttons carry the meanings given in the text: Yes shows the export steps, No starts
    // DNS-01, Cancel points to the self-signed button without pressing it. No is handled by the
    // default branch.
    switch (FShell.Message(this, TMsgKind::Question, text, TMsgButtons::YesNoCancel)) {
        case TMsgAnswer::Yes:
            FShell.Message(
                this, TMsgKind::Information,
                "EXPORT CERTIFICAT DE PE HOSTING\r\n\r\nPasul 1 - Deschideti panoul de control al "
                "hostingului\r\n  (cPanel, Plesk, DirectAdmin etc.)\r\n\r\nPasul 2 - Mergeti la "
                "sectiunea SSL/TLS\r\n\r\nPasul 3 - Activati SSL daca nu este activ\r\n  "
                "(\"Install "
                "SSL Certificate\" sau Let's Encrypt din panou)\r\n\r\nPasul 4 - Copiati campurile "
                "\"Certificate (CRT)\" si \"Private Key (KEY)\"\r\n  in fisiere salvate ca "
                "server.crt si server.key\r\n\r\nPasul 5 - In Kestrova:\r\n  selectati-le cu "
                "\"Browse...\"\r\n\r\nNOTA: Acelasi certificat poate fi folosit pe mai "
                "multe\r\nservere simultan. Nu e necesar sa fie pe acelasi calculator.");
            break;
        case TMsgAnswer::Cancel:
            FShell.Message(this, TMsgKind::Information,
                           "Folositi butonul \"Genereaza certificat intern\" din aceasta "
                           "fereastra\r\npentru a genera un certificat self-signed pentru uz "
                           "LAN/intranet.");
            break;
        default:
            RunAcme(true, domain);
            break;
    }
}

// Runs certbot for one domain and copies the resulting pair into the program's ssl folder. With
// dns01 the run happens in a terminal and is validated by a TXT record; without it certbot answers
// the check itself on port 80. The domain is expected to have passed PlainHostName, since it goes
// into both arguments and file names.
void TfrmConfig::RunAcme(bool dns01, const std::string& domain) {
    std::string email;
    // A blank address counts as cancelled. The lambda tests a trimmed copy but leaves email as
    // typed, which is why it is trimmed once more before use.
    auto askEmail = [&] {
        return FShell.InputBox(this, dns01 ? "Let's Encrypt DNS-01" : "Let's Encrypt",
                               "Email pentru notificari de expirare:", email) &&
               !Trim(email).empty();
    };
    // The two methods ask for the address at different moments: HTTP-01 before the search for
    // certbot, DNS-01 after it. Each run asks once.
    if (!dns01 && !askEmail()) return;
    const std::string certbot = FShell.FindProgram("certbot");
    if (certbot.empty()) {
        std::string text = dns01 ? "DNS-01 Challenge - Validare prin DNS\r\n\r\nAceasta metoda "
                                   "functioneaza indiferent de IP.\r\nLet's Encrypt verifica un "
                                   "TXT record in DNS-ul domeniului.\r\nNecesita certbot + acces "
                                   "la zona DNS a domeniului\r\n(ex: ROTLD, GoDaddy, "
                                   "Cloudflare).\r\n\r\n"
                                 : "certbot nu a fost gasit.\r\n\r\n";
        text += "Instalati-l cu: apt install certbot (https://certbot.eff.org/)\r\n";
        if (!dns01) text += "Dupa instalare, rulati din nou acest buton.\r\n";
        text += "\r\nDeschideti pagina de download acum?";
        if (FShell.Message(this, TMsgKind::Information, text, TMsgButtons::YesNo) ==
            TMsgAnswer::Yes)
            FShell.OpenExternal("https://certbot.eff.org/");
        return;
    }
    if (dns01 && !askEmail()) return;
    email = Trim(email);
    const std::string folder = TPaths::Folder("ssl") + "/";
    // The folder is read from the ini file once and used twice: certbot receives it as
    // --config-dir, and the results are looked up below it. Both uses must name the same folder,
    // or the files would not be found after a successful run.
    std::string configDir = ReadIniValue(FIniPath, "Desktop", "AcmeConfigDir");
    if (configDir.empty()) configDir = "/etc/letsencrypt";
    std::vector<std::string> args;
    if (dns01) {
        // The DNS-01 run asks the operator to publish a TXT record: a terminal.
        args = {"x-terminal-emulator",    "-e", certbot, "certonly", "--manual",
                "--preferred-challenges", "dns"};
    } else {
        // --standalone makes certbot open its own web server for the check, so port 80 must be
        // free and reachable. --non-interactive fits a run without a terminal, where a question
        // could not be answered.
        args = {certbot, "certonly", "--standalone", "--non-interactive"};
    }
    // The tail is common to both methods. An HTTP-01 run becomes: certbot certonly --standalone
    // --non-interactive --agree-tos -m EMAIL -d pos.firma.ro --config-dir /etc/letsencrypt. For
    // DNS-01 the tail must stay at the end too, since the terminal takes what follows -e as the
    // command to run.
    for (const char* a : {"--agree-tos", "-m"}) args.push_back(a);
    args.push_back(email);
    args.push_back("-d");
    args.push_back(domain);
    args.push_back("--config-dir");
    args.push_back(configDir);
    // DNS-01 gets five minutes instead of three, because the operator has to publish the record
    // during the run.
    const int code = FShell.RunProgram(args, dns01 ? 300000 : 180000);
    // -1 is the result for a program that could not be launched. It is kept apart from certbot's
    // own exit codes because the explanation then comes from the system error of the start.
    if (code == -1) {
        if (!dns01)
            FShell.Message(
                this, TMsgKind::Error,
                "Nu am putut lansa certbot: " + std::string(std::strerror(LastChildStartError())));
        return;
    }
    if (code != 0) {
        FShell.Message(
            this, TMsgKind::Error,
            dns01 ? "Eroare la obtinerea certificatului prin DNS-01.\r\nVerificati ca "
                    "aveti acces la zona DNS a domeniului."
                  : "Eroare la obtinerea certificatului. ExitCode: " + std::to_string(code) +
                        "\r\nVerificati ca portul 80 este deschis si accesibil din "
                        "internet.");
        return;
    }
    // certbot keeps the current files of a domain in live/DOMAIN below its configuration folder.
    // The entries there are links; copy_file follows them, so the ssl folder receives real files.
    // These copies do not change when certbot renews, which is why the closing message asks for a
    // new copy.
    const std::string live = configDir + "/live/" + domain + "/";
    const std::string cert = folder + domain + "-crt.pem";
    const std::string key = folder + domain + "-key.pem";
    // fullchain.pem holds the certificate together with its intermediates, so the CA field is not
    // needed for it and is left as it is. A path enters the form only when its copy was made.
    if (FileExists(live + "fullchain.pem") && CopyFile(live + "fullchain.pem", cert, false))
        edtCert->setText(Q(cert));
    // The private key is copied with the secret flag, unlike the certificate, which is public.
    if (FileExists(live + "privkey.pem") && CopyFile(live + "privkey.pem", key, true))
        edtKey->setText(Q(key));
    if (dns01)
        FShell.Message(
            this, TMsgKind::Information,
            "Certificat Let's Encrypt obtinut prin DNS-01!\r\nCertificatele se afla in: " + folder);
    else
        FShell.Message(this, TMsgKind::Information,
                       "Certificat Let's Encrypt obtinut cu succes!\r\n\r\nCertificatele se afla "
                       "in: " +
                           folder +
                           "\r\n\r\nCertificatele expira dupa 90 de zile.\r\ncertbot le "
                           "reinnoieste automat (timer-ul systemd certbot.timer); copiati-le "
                           "din nou dupa reinnoire.");
}

// ---------------------------------------------------------------------------
// Firewall.

int TfrmConfig::ServerPortOrDefault() const {
    std::int64_t v = 0;
    if (!ParseInt64(Trim(edtPort->text().toStdString()), v) || v < INT32_MIN || v > INT32_MAX)
        return 8080;
    return static_cast<int>(v);
}

// The name depends on the HTTPS box and on the port, both read from the form at the time of the
// call. After either one changes, ReadFirewallRule looks for a different rule.
std::string TfrmConfig::FirewallRule() const {
    return FirewallRuleName(chkHTTPS->isChecked(), ServerPortOrDefault());
}

// Looks for this form's rule among those ufw holds, in four outcomes, so that "not installed" and
// "could not be read" are not shown as a closed port. exitCode may be null, and it is not written
// when ufw is missing, so a caller must initialise its variable.
TfrmConfig::TFirewallState TfrmConfig::ReadFirewallRule(int timeoutMs, int* exitCode) {
    // Without the tool nothing is known of the port: it is neither open nor closed here.
    if (FShell.FindProgram("ufw").empty()) return TFirewallState::NoTool;
    std::string output;
    const int code = FShell.RunProgram({"ufw", "show", "added"}, timeoutMs, &output);
    if (exitCode) *exitCode = code;
    // ufw lists its rules with code 0, also when it holds none; any other
    // code is a failure (a user without root), not an absent rule.
    if (code != 0) return TFirewallState::Unknown;
    return FirewallRuleListed(output, FirewallRule()) ? TFirewallState::Present
                                                      : TFirewallState::Absent;
}

// The color goes into the style sheet and also into the property kvColor, from which it can be
// read back without parsing the style sheet.
void TfrmConfig::SetFirewallStatus(const std::string& text, const char* color) {
    lblFirewallStatus->setText(Q(text));
    lblFirewallStatus->setStyleSheet(QString("color: ") + color + ";");
    lblFirewallStatus->setProperty("kvColor", color);
}

// Brings the label and the button in line with the firewall without a dialog and without changing
// a rule. The caller sets how long ufw may take. The button offers to close only when the rule was
// really found; in the other three states it offers to open.
void TfrmConfig::ProbeFirewall(int timeoutMs) {
    const std::string port = std::to_string(ServerPortOrDefault());
    // Shown only in the Unknown case, where ReadFirewallRule has written the code of ufw into it.
    int code = 0;
    switch (ReadFirewallRule(timeoutMs, &code)) {
        case TFirewallState::Present:
            btnFirewall->setText("Inchide port in Firewall");
            SetFirewallStatus("Port " + port + " deschis in Firewall", kGreen);
            break;
        case TFirewallState::Absent:
            btnFirewall->setText("Deschide port in Firewall");
            SetFirewallStatus("Port " + port + " inchis in Firewall", kGray);
            break;
        case TFirewallState::NoTool:
            btnFirewall->setText("Deschide port in Firewall");
            SetFirewallStatus(kNoUfwStatus, kGray);
            break;
        case TFirewallState::Unknown:
            btnFirewall->setText("Deschide port in Firewall");
            SetFirewallStatus("Port " + port +
                                  ": starea in firewall nu poate fi citita (ufw, cod " +
                                  std::to_string(code) + ")",
                              kGray);
            break;
    }
}

// Toggles the rule of the server port. The state is read anew instead of being taken from the
// button text, since rules can change outside this program and the port field may have been
// edited. Nothing is changed before the operator has agreed.
void TfrmConfig::btnFirewallClick() {
    const int portNumber = ServerPortOrDefault();
    const std::string port = std::to_string(portNumber);
    const std::string rule = FirewallRule();
    const std::string kind = chkHTTPS->isChecked() ? "HTTPS" : "HTTP";
    SetFirewallStatus("Verificare...", kGray);
    // Without this the "Verificare..." text would not be painted before ufw blocks the window.
    FShell.ProcessMessages();
    const TFirewallState state = ReadFirewallRule(10000, nullptr);
    if (state == TFirewallState::NoTool) {
        SetFirewallStatus(kNoUfwStatus, kGray);
        FShell.Message(this, TMsgKind::Information,
                       "Pe acest calculator nu este instalat ufw, programul de firewall pe care "
                       "Kestrova il foloseste.\r\n\r\nKestrova nu a deschis si nu a inchis "
                       "niciun port. Daca folositi alt firewall, permiteti din el conexiunile TCP "
                       "pe portul " +
                           port + ".\r\nPentru ufw: apt install ufw");
        return;
    }
    if (state == TFirewallState::Present) {
        if (FShell.Message(this, TMsgKind::Question,
                           "Portul " + port + " (" + kind +
                               ") este deja deschis in Firewall.\r\n\r\nRegula: " + Quoted(rule) +
                               "\r\n\r\nProfile active: toate retelele\r\n\r\nDoriti sa "
                               "INCHIDETI portul (stergeti regula din Firewall)?",
                           TMsgButtons::YesNo) == TMsgAnswer::Yes) {
            SetFirewallStatus("Se inchide portul...", kGray);
            // ufw finds the rule to delete by its content, so these words must describe the same
            // rule as the allow command below. The comment that carries the rule name is not
            // needed for that.
            int code = FShell.RunProgram(
                {"ufw", "delete", "allow", "proto", "tcp", "to", "any", "port", port}, 10000);
            if (code == 0) {
                SetFirewallStatus("Port " + port + " INCHIS in Firewall", kRed);
                btnFirewall->setText("Deschide port in Firewall");
                FShell.Message(this, TMsgKind::Information,
                               "Portul " + port + " a fost inchis in Firewall.\r\nRegula " +
                                   Quoted(rule) + " a fost stearsa.");
            } else {
                SetFirewallStatus("Eroare la inchidere port", kRed);
                FShell.Message(this, TMsgKind::Error,
                               "Eroare la stergerea regulii din Firewall.\r\nVerificati ca rulati "
                               "ca Administrator.");
            }
        } else {
            // The label still shows "Verificare..." at this point. The rule was found and kept, so
            // the open state is put back.
            SetFirewallStatus("Port " + port + " deschis in Firewall", kGreen);
        }
    } else {
        if (FShell.Message(this, TMsgKind::Question,
                           "Deschideti portul " + port + " (" + kind +
                               ") in Firewall (ufw)?\r\n\r\nSe va crea regula: " + Quoted(rule) +
                               "\r\nProtocoale: TCP\r\nProfile: toate retelele\r\nDirectie: "
                               "Inbound (conexiuni catre Kestrova)",
                           TMsgButtons::YesNo) != TMsgAnswer::Yes) {
            // Clears the label instead of calling the port closed, because the state may have been
            // Unknown.
            SetFirewallStatus("", kGray);
            return;
        }
        SetFirewallStatus("Se adauga regula...", kGray);
        // The rule name is stored as the ufw comment, which puts it into the listing that
        // ReadFirewallRule searches later. It is one list element and needs no quotes here,
        // whereas the command for the terminal below has it quoted for the shell.
        const std::vector<std::string> add = {"ufw", "allow", "proto", "tcp",     "to",
                                              "any", "port",  port,    "comment", rule};
        int code = FShell.RunProgram(add, 10000);
        if (code == 0) {
            SetFirewallStatus("Port " + port + " DESCHIS in Firewall", kGreen);
            btnFirewall->setText("Inchide port in Firewall");
            FShell.Message(this, TMsgKind::Information,
                           "Portul " + port +
                               " a fost deschis cu succes!\r\n\r\nRegula creata: " + Quoted(rule) +
                               "\r\nProfile: toate retelele\r\n\r\nKestrova este acum accesibil "
                               "din retea pe portul " +
                               port + ".");
        } else {
            SetFirewallStatus("Eroare - rulati ca Administrator", kRed);
            FShell.Message(
                this, TMsgKind::Error,
                "Eroare la adaugarea regulii in Firewall (ExitCode: " + std::to_string(code) +
                    ").\r\n\r\nVerificati ca Kestrova ruleaza ca Administrator.\r\n\r\n"
                    "Puteti adauga manual dintr-un terminal (root):\r\n"
                    "ufw allow proto tcp to any port " +
                    port + " comment " + Quoted(rule));
        }
    }
    // The button finally follows what ufw reports, not the exit codes above. If a delete or an add
    // failed, or the operator kept the rule, its text still matches the rule found. An unreadable
    // state gives "Deschide", as in ProbeFirewall.
    const bool present = ReadFirewallRule(10000, nullptr) == TFirewallState::Present;
    btnFirewall->setText(present ? "Inchide port in Firewall" : "Deschide port in Firewall");
}

}  // namespace kv
