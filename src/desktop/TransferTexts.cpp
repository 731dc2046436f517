/*
 * Words a failed HTTP request for the operator: Sentence picks a fixed text by the kind of
 * failure, and TransferFailureText adds the library's own message when there is one.
 */
#include "desktop/TransferTexts.h"

#include <cerrno>

#include "platform/HttpClient.h"

namespace kv {
namespace {

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a new kind of failure is added.
std::string Sentence(const THttpResult& r) {
    switch (r.Failure) {
        case THttpFailure::Resolve:
            return "Numele serverului nu a fost gasit";
        case THttpFailure::Connect:
            // A refused connection means that the machine answered but the port is closed, which
            // sends the operator to the program and not to the network.
            return r.OsErrno == ECONNREFUSED
                       ? "Conexiune refuzata: niciun program nu asculta pe acest port"
                       : "Serverul nu poate fi contactat in retea";
        case THttpFailure::Timeout:
            // The stage tells a server that was never reached from one that was reached but
            // answered too late.
            return r.Stage == THttpStage::Connect
                       ? "Conexiunea nu s-a realizat in timpul de asteptare"
                       : "Raspunsul nu a venit in timpul de asteptare";
        case THttpFailure::Tls:
            return "Conexiunea HTTPS a esuat: certificatul serverului nu este acceptat";
        case THttpFailure::Send:
            return "Cererea nu a putut fi trimisa";
        case THttpFailure::Receive:
            return "Serverul a inchis conexiunea fara raspuns complet";
        case THttpFailure::Aborted:
            return "Cererea a fost oprita";
        case THttpFailure::Init:
            return "Biblioteca HTTP (libcurl) nu poate fi folosita";
        case THttpFailure::Setup:
            return "Adresa ceruta nu este valida";
        case THttpFailure::None:
        case THttpFailure::Other:
            break;
    }
    return "Eroare de comunicatie";
}

}  // namespace

// An empty ErrorMsg adds no parentheses; with "timed out" the text ends in " (timed out)".
std::string TransferFailureText(const THttpResult& result) {
    std::string text = Sentence(result);
    if (!result.ErrorMsg.empty()) text += " (" + result.ErrorMsg + ")";
    return text;
}

}  // namespace kv
