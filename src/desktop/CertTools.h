// The certificate tools of the server tab: the OpenSSL tool's place, the
// summary of a certificate read from its output, the self-signed certificate
// and the texts of the firewall rule. Programs run through the desktop shell.
#pragma once

#include <ctime>
#include <string>

namespace kv {

class TDesktopShell;

// The first existing file of the shell's OpenSSL places; empty when none.
std::string FindOpenSsl(TDesktopShell& shell);

// OpenSSL's date form "Mmm dd hh:mm:ss yyyy GMT" (the day may be padded with
// a blank) as UTC seconds since the epoch; 0 when unreadable.
std::time_t ParseCertDate(const std::string& text);

// The trimmed rest of the line after the prefix's first occurrence; empty
// when the prefix is absent.
std::string ValueAfterPrefix(const std::string& line, const std::string& prefix);

// The certificate summary from the tool's "-subject -issuer -dates" output,
// with the days left counted from now.
std::string CertInfoFromOutput(const std::string& output, std::time_t now);

// The summary of a certificate file: runs OpenSSL and reads its output.
std::string GetCertInfoText(TDesktopShell& shell, const std::string& certFile);

// The request configuration of a self-signed certificate for the host.
std::string SelfSignedConfigText(const std::string& host);

struct TSelfSignedResult {
    bool NoOpenSsl = false;   // the tool is in none of its places
    bool NotStarted = false;  // the tool could not be started
    int ExitCode = 0;
    bool Ok = false;  // exit code 0 and both files exist
};

// Makes a 10-year self-signed certificate and its unencrypted key (mode 0600).
TSelfSignedResult GenerateSelfSignedCert(TDesktopShell& shell, const std::string& certFile,
                                         const std::string& keyFile, const std::string& host);

// Firewall (ufw): the rule's name and whether `ufw show added` lists it.
std::string FirewallRuleName(bool https, int port);
bool FirewallRuleListed(const std::string& showAddedOutput, const std::string& ruleName);

}  // namespace kv
