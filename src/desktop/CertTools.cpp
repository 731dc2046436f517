/*
 * Builds, runs and reads the openssl commands behind the certificate summary and the self-signed
 * certificate, and forms and finds the name of a firewall rule. A summary runs the tool on the
 * file, splits its output into lines, and turns the end date into seconds so the days left can be
 * counted. Making a certificate writes a temporary request configuration, runs the tool on it,
 * deletes it and then checks the files on disk. Nothing is kept between calls; results come back
 * as text or a result struct, and both paths stop early when no openssl is found.
 */
#include "desktop/CertTools.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "desktop/DesktopShell.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kv {
namespace {

// Reads a blank-padded field, so " 5" gives 5. Text that does not parse, a negative number or one
// above 1000000 gives the fallback, which also keeps the cast to int in range.
int ToInt(const std::string& text, int fallback) {
    std::int64_t v = 0;
    if (!ParseInt64(Trim(text, " "), v) || v < 0 || v > 1000000) return fallback;
    return static_cast<int>(v);
}

// The CN of a distinguished name: the text after the first "CN=" up to the
// next ",", trimmed.
std::string CommonName(const std::string& dn) {
    // The caller must have checked that "CN=" is present, as CertInfoFromOutput does: the position
    // found is used untested. With "CN=shop,O=x" the rest is "shop,O=x" and the result "shop".
    size_t at = dn.find("CN=");
    std::string rest = dn.substr(at + 3);
    size_t comma = rest.find(',');
    return Trim(rest.substr(0, comma));
}

}  // namespace

std::string FindOpenSsl(TDesktopShell& shell) {
    for (const auto& place : shell.OpenSslPlaces())
        if (FileExists(place)) return place;
    return "";
}

std::time_t ParseCertDate(const std::string& text) {
    std::string t = Trim(text);
    if (t.size() < 12) return 0;
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    // The month is compared in lower case against fixed English names, so neither the locale nor
    // the letter case matters.
    std::string mon = LowerAscii(t.substr(0, 3));
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (mon == months[i]) month = i;
    if (month < 0) return 0;
    // Fields sit at fixed columns. In "Jan  5 12:34:56 2030 GMT" the day is at 4, the hour at 7,
    // the minute at 10, the second at 13 and the year at 16. The position test matters because
    // substr throws when it starts past the end.
    auto part = [&](size_t pos, size_t len) {
        return pos < t.size() ? t.substr(pos, len) : std::string();
    };
    std::tm tm{};
    tm.tm_mon = month;
    tm.tm_mday = ToInt(part(4, 2), 1);
    tm.tm_hour = ToInt(part(7, 2), 0);
    tm.tm_min = ToInt(part(10, 2), 0);
    tm.tm_sec = ToInt(part(13, 2), 0);
    std::string yearText;
    if (t.size() > 16) {
        // For the example the search finds " GMT" at 20, so the year is the four characters from
        // 16. Without the suffix, four characters are taken anyway.
        size_t gmt = t.find(" GMT", 16);
        yearText = gmt == std::string::npos ? t.substr(16, 4) : t.substr(16, gmt - 16);
    }
    int year = ToInt(yearText, -1);
    if (year < 0) return 0;
    // A two-digit year counts from 2000, so 30 becomes 2030.
    if (year < 100) year += 2000;
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return 0;
    tm.tm_year = year - 1900;
    // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
    // Its error value -1 becomes 0, the unreadable mark the callers test for.
    std::time_t value = ::timegm(&tm);
    return value == static_cast<std::time_t>(-1) ? 0 : value;
}

std::string ValueAfterPrefix(const std::string& line, const std::string& prefix) {
    size_t at = line.find(prefix);
    if (at == std::string::npos) return "";
    return Trim(line.substr(at + prefix.size()));
}

std::string CertInfoFromOutput(const std::string& output, std::time_t now) {
    std::string subject;
    std::string issuer;
    std::string notAfter;
    size_t pos = 0;
    // Each round takes one line and moves pos past its line break; a last line without a break
    // runs to the end of the output and ends the loop. When a field occurs twice, the later line
    // wins.
    while (pos < output.size()) {
        size_t nl = output.find('\n', pos);
        std::string line = output.substr(pos, nl == std::string::npos ? nl : nl - pos);
        pos = nl == std::string::npos ? output.size() : nl + 1;
        if (StartsWith(line, "subject=")) subject = ValueAfterPrefix(line, "subject=");
        if (StartsWith(line, "issuer=")) issuer = ValueAfterPrefix(line, "issuer=");
        if (StartsWith(line, "notAfter=")) notAfter = ValueAfterPrefix(line, "notAfter=");
    }
    std::string out;
    if (subject.find("CN=") != std::string::npos)
        out = "Emis pentru (CN): " + CommonName(subject);
    else if (!subject.empty())
        out = "Subiect: " + subject;
    else
        out = "Subiect: (necunoscut)";
    if (!notAfter.empty()) {
        out += "\r\nValabil pana la: " + notAfter;
        std::time_t expiry = ParseCertDate(notAfter);
        // An end date that cannot be read is still shown as the tool wrote it, just without a day
        // count. With 90000 seconds left the division gives 1 day, and with -90000 it gives -1,
        // shown as expired for 1.
        if (expiry > 0) {
            // Whole days, truncated toward zero.
            long long days = static_cast<long long>(expiry - now) / 86400;
            if (days < 0)
                out += "   (EXPIRAT de " + std::to_string(-days) + " zile)";
            else if (days == 0)
                out += "   (expira astazi)";
            else
                out += "   (mai are " + std::to_string(days) + " zile)";
        }
    }
    if (issuer.find("CN=") != std::string::npos) out += "\r\nEmis de: " + CommonName(issuer);
    return out;
}

std::string GetCertInfoText(TDesktopShell& shell, const std::string& certFile) {
    if (!FileExists(certFile)) return "Fisier certificat inexistent.";
    const std::string openssl = FindOpenSsl(shell);
    if (openssl.empty())
        return "OpenSSL negasit - nu se pot citi detaliile certificatului.\r\n"
               "Instalati OpenSSL sau puneti openssl langa aplicatie.";
    std::string output;
    // RFC 2253 names ("CN=x,O=y") whatever the tool's default name format.
    int code = shell.RunProgram({openssl, "x509", "-in", certFile, "-noout", "-nameopt", "RFC2253",
                                 "-subject", "-issuer", "-dates"},
                                10000, &output);
    // Only a run that never started is told apart here. Output without a subject line, as after a
    // failed read, ends as an unknown subject in the summary.
    if (code == -1) return "Nu s-a putut rula OpenSSL.";
    return CertInfoFromOutput(output, std::time(nullptr));
}

std::string SelfSignedConfigText(const std::string& host) {
    // The sections refer to each other by name: [req] names the subject and extension sections,
    // and [v3_req] names [alt_names]. Renaming one means changing its reference too. "prompt = no"
    // makes openssl take the subject from here instead of asking on a terminal.
    const std::vector<std::string> lines = {"[req]",
                                            "distinguished_name = req_distinguished_name",
                                            "x509_extensions = v3_req",
                                            "prompt = no",
                                            "[req_distinguished_name]",
                                            "CN = " + host,
                                            "O = Kestrova",
                                            "C = RO",
                                            "[v3_req]",
                                            "subjectAltName = @alt_names",
                                            "basicConstraints = CA:FALSE",
                                            "keyUsage = nonRepudiation, digitalSignature, "
                                            "keyEncipherment",
                                            "[alt_names]",
                                            "DNS.1 = " + host,
                                            "DNS.2 = localhost",
                                            "IP.1 = 127.0.0.1"};
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

TSelfSignedResult GenerateSelfSignedCert(TDesktopShell& shell, const std::string& certFile,
                                         const std::string& keyFile, const std::string& host) {
    TSelfSignedResult result;
    const std::string openssl = FindOpenSsl(shell);
    if (openssl.empty()) {
        result.NoOpenSsl = true;
        return result;
    }
    // The configuration goes beside the certificate. A bare file name has no slash and uses the
    // home folder; "/cert.pem" has its slash at 0, which leaves an empty folder and so becomes
    // "/".
    std::string folder = TPaths::Home();
    size_t slash = certFile.rfind('/');
    if (slash != std::string::npos) folder = certFile.substr(0, slash);
    if (folder.empty()) folder = "/";
    MakeDirs(folder);
    const std::string cnf = folder + "/openssl_tmp.cnf";
    // A line break in the host would add lines of its own to the request.
    WriteFileAtomic(cnf, SelfSignedConfigText(OneLine(host)), 0600);
    result.ExitCode =
        shell.RunProgram({openssl, "req", "-x509", "-newkey", "rsa:2048", "-keyout", keyFile,
                          "-out", certFile, "-days", "3650", "-nodes", "-config", cnf},
                         15000, nullptr, folder);
    // Removed before the exit code is looked at, so that a failed run leaves no configuration
    // behind either.
    std::remove(cnf.c_str());
    if (result.ExitCode == -1) {
        result.NotStarted = true;
        return result;
    }
    std::error_code ec;
    if (FileExists(keyFile))
        std::filesystem::permissions(
            keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    // Files from an earlier run may already exist, so their presence counts only together with
    // exit code 0.
    result.Ok = result.ExitCode == 0 && FileExists(certFile) && FileExists(keyFile);
    return result;
}

// FirewallRuleListed searches for this exact text, so a changed wording no longer matches rules
// added under the old one. HTTPS on 8443 gives "Kestrova HTTPS Port 8443".
std::string FirewallRuleName(bool https, int port) {
    return std::string("Kestrova ") + (https ? "HTTPS" : "HTTP") + " Port " + std::to_string(port);
}

bool FirewallRuleListed(const std::string& showAddedOutput, const std::string& ruleName) {
    // The closing quote is part of the search: without it the rule for port 80 would be found
    // inside the one for port 8080. Either kind of quote is accepted.
    return showAddedOutput.find("'" + ruleName + "'") != std::string::npos ||
           showAddedOutput.find("\"" + ruleName + "\"") != std::string::npos;
}

}  // namespace kv
