/*
 * Plays the tax administration's web services for tests over TLS. Unscripted picks a handler by
 * path and verb, and the handlers share one set of state under FStateLock. A code issued by
 * Authorize is exchanged in Token for an access token, Spv accepts only such tokens (or ones a
 * test registers), and what Spv stores on upload it later reports on and hands back. Validate runs
 * the invoice rules through Verdict, which caches results by document text. FStateLock is not
 * recursive, so a method holding it must not call another one that takes it.
 */
#include "fakes/FakeAnaf.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/HttpTypes.h"
#include "platform/Base64.h"
#include "platform/HttpClient.h"
#include "platform/Paths.h"
#include "support/EfacturaValidator.h"

namespace kvtest {
namespace {

TFakeHttpReply Reply(int status, const std::string& contentType, std::string body) {
    TFakeHttpReply r;
    r.Status = status;
    r.Reason = status < 300 ? "OK" : status < 400 ? "Found" : "Error";
    r.Headers = {{"Content-Type", contentType}};
    r.Body = std::move(body);
    return r;
}

TFakeHttpReply JsonReply(int status, const nlohmann::ordered_json& body) {
    return Reply(status, "application/json", body.dump());
}

TFakeHttpReply XmlReply(std::string body) {
    return Reply(200, "application/xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body);
}

TFakeHttpReply Redirect(const std::string& location) {
    TFakeHttpReply r = Reply(302, "text/html", "");
    r.Headers.emplace_back("Location", location);
    return r;
}

// Without a '?', find returns npos and substr yields the whole target, so no separate case is
// needed.
std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

std::map<std::string, std::string> QueryOf(const std::string& target) {
    const auto q = target.find('?');
    return q == std::string::npos ? std::map<std::string, std::string>{}
                                  : kv::ParseQuery(target.substr(q + 1));
}

// A missing parameter and an empty one look the same to callers; their checks treat both as not
// given.
std::string Value(const std::map<std::string, std::string>& m, const std::string& name) {
    const auto it = m.find(name);
    return it == m.end() ? "" : it->second;
}

// Escapes character by character, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c. The result fits a double-quoted attribute and also element text, which is how
// Validate uses it; an apostrophe is left as it is and would end a single-quoted attribute.
std::string XmlAttr(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "&quot;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

// A one-page PDF with one line of text: what the conversion service renders.
std::string SmallPdf() {
    const std::string content = "BT /F1 12 Tf 72 760 Td (Factura) Tj ET";
    // The position in this list fixes the object number: entry 0 is written as "1 0 obj". The
    // references inside the strings, such as "2 0 R", depend on that order.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number. The first
        // offset is 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table counts one more entry than there are objects, because entry 0 is the head of the
    // free list: five objects give "0 6".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // The PDF format wants entries of exactly 20 bytes: ten digits, a space, five digits, a
        // space, the letter, a space and a newline. Dropping the space before the newline would
        // shift each later entry.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

// The statics are shared by all fakes in the process, and the folder lives until the program ends,
// so the certificate files outlast any single fake. The outcome is kept too: after a failed
// generation, later fakes throw as well instead of trying again.
TFakeAnafCertificates::TFakeAnafCertificates() {
    static TTempDir dir;
    static TTestCertificates certs;
    static std::once_flag made;
    static bool ok = false;
    std::call_once(made, [] { ok = MakeTestCertificates(dir.Path(), certs); });
    if (!ok) throw std::runtime_error("the tax-service fake's certificates");
    FCerts = certs;
}

// FCerts can be used here because TFakeAnafCertificates is the first base and is therefore
// constructed before TFakeHttpPeer. Swapping the bases would pass empty paths to the listener.
TFakeAnaf::TFakeAnaf() : TFakeHttpPeer(TFakeHttpTls{FCerts.ServerCert, FCerts.ServerKey, ""}) {
    // The authorisation server asks every caller for a certificate of its
    // authority and refuses the handshake without one.
    FAuthorizePort = Listen(TFakeHttpTls{FCerts.ServerCert, FCerts.ServerKey, FCerts.CaCert});
    // Without this, overlapping token requests would queue up and MostTokenRequestsAtOnce could
    // not show them.
    ServeConcurrently();
}

// Serving has to end here and not in the base destructor: request threads call Unscripted and use
// this class's members, which are already destroyed by the time the base destructor runs.
TFakeAnaf::~TFakeAnaf() {
    Stop();
}

void TFakeAnaf::TrustThroughIni() const {
    WriteText(kv::TPaths::IniFile(), "[EFactura]\nCAFile=" + FCerts.CaCert + "\n");
}

std::string TFakeAnaf::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(Port()) + path;
}

std::string TFakeAnaf::AuthorizeUrl() const {
    return "https://127.0.0.1:" + std::to_string(FAuthorizePort) + "/anaf-oauth2/v1/authorize";
}

nlohmann::ordered_json TFakeAnaf::ConsoleApiConfig(const std::string& clientId,
                                                   const std::string& secret,
                                                   const std::string& redirectUri) const {
    // Uploads, states and downloads go to the test environment, validation and conversion to the
    // production one, though Unscripted serves either prefix alike. The validation and conversion
    // addresses stop before the standard, which the caller must append, as in "validare/FACT1".
    // The two message lists have no handler in Unscripted and get its 404 unless a test scripts
    // them.
    const std::string spv = "/test/FCTEL/rest/";
    return {{"anafTvaUrl", Url("/api/PlatitorTvaRest/v9/tva")},
            {"efacturaUploadUrlB2b", Url(spv + "upload")},
            {"efacturaUploadUrlB2c", Url(spv + "uploadb2c")},
            {"efacturaStareMesajUrl", Url(spv + "stareMesaj")},
            {"efacturaListaMesajeUrl", Url(spv + "listaMesajeFactura")},
            {"efacturaListaMesajePaginatieUrl", Url(spv + "listaMesajePaginatieFactura")},
            {"efacturaDescarcareUrl", Url(spv + "descarcare")},
            {"efacturaValidareUrl", Url("/prod/FCTEL/rest/validare")},
            {"efacturaTransformareUrl", Url("/prod/FCTEL/rest/transformare")},
            {"efacturaAuthorizeUrl", AuthorizeUrl()},
            {"efacturaTokenUrl", TokenUrl()},
            {"efacturaClientId", clientId},
            {"efacturaClientSecret", secret},
            {"redirectUri", redirectUri}};
}

// Token and Authorize compare these values exactly, so they must match the hub's configuration
// character for character, redirect URI included.
void TFakeAnaf::SetClient(const std::string& id, const std::string& secret,
                          const std::string& redirectUri) {
    std::lock_guard lock(FStateLock);
    FClientId = id;
    FClientSecret = secret;
    FRedirectUri = redirectUri;
}

// The token replaced here is not marked as spent; only a grant in Token does that. Presenting it
// later is refused but does not raise SpentRefreshTokens.
void TFakeAnaf::SetRefreshToken(const std::string& token) {
    std::lock_guard lock(FStateLock);
    FRefreshToken = token;
}

std::string TFakeAnaf::RefreshToken() const {
    std::lock_guard lock(FStateLock);
    return FRefreshToken;
}

void TFakeAnaf::AcceptAccessToken(const std::string& token) {
    std::lock_guard lock(FStateLock);
    FAccessTokens.insert(token);
}

// Shares its counter with the consent step in Authorize, so codes from the two sources never
// coincide. The first one is "code/1".
std::string TFakeAnaf::IssueCode() {
    std::lock_guard lock(FStateLock);
    const std::string code = "code/" + std::to_string(++FCodesIssued);
    FCodes.insert(code);
    return code;
}

void TFakeAnaf::RefuseAuthorization(const std::string& error) {
    std::lock_guard lock(FStateLock);
    FRefusal = error;
}

void TFakeAnaf::SetTokenThinkMs(int ms) {
    std::lock_guard lock(FStateLock);
    FThinkMs = ms;
}

// A peak over the fake's whole life; nothing sets it back between phases of a test.
int TFakeAnaf::MostTokenRequestsAtOnce() const {
    std::lock_guard lock(FStateLock);
    return FMostTokenInHand;
}

int TFakeAnaf::SpentRefreshTokens() const {
    std::lock_guard lock(FStateLock);
    return FSpent;
}

// The element is returned as given and is not compared with the key, so a test must put the
// matching number into it itself. Adding the same number again replaces the earlier element.
void TFakeAnaf::AddCompany(long long cui, const nlohmann::ordered_json& element) {
    std::lock_guard lock(FStateLock);
    FCompanies[cui] = element;
}

// Read when a state is asked for, not at upload, so a change also applies to invoices uploaded
// earlier. A test can move one from "in prelucrare" to "ok" this way.
void TFakeAnaf::SetUploadState(const std::string& stare) {
    std::lock_guard lock(FStateLock);
    FUploadState = stare;
}

std::string TFakeAnaf::Uploaded(const std::string& index) const {
    std::lock_guard lock(FStateLock);
    const auto it = FUploads.find(index);
    return it == FUploads.end() ? "" : it->second;
}

// The path is matched first and the verb second: a known path with the wrong verb gets 405, an
// unknown path gets 404 with the path echoed to help find a wrong address.
TFakeHttpReply TFakeAnaf::Unscripted(const TFakeHttpRequest& request) {
    const std::string path = PathOf(request.Target);
    auto allow = [&](const char* method) { return request.Method == method; };
    if (path == "/anaf-oauth2/v1/token")
        return allow("POST") ? Token(request) : JsonReply(405, {{"error", "method"}});
    // Matched by prefix because the consent step lies below this path; Authorize answers 404 for
    // anything else under it.
    if (path.rfind("/anaf-oauth2/v1/authorize", 0) == 0)
        return allow("GET") ? Authorize(request) : JsonReply(405, {{"error", "method"}});
    if (path == "/api/PlatitorTvaRest/v9/tva")
        return allow("POST") ? VatPayers(request) : JsonReply(405, {{"error", "method"}});
    for (const char* env : {"/test/FCTEL/rest/", "/prod/FCTEL/rest/"}) {
        if (path.rfind(env, 0) != 0) continue;
        const std::string call = path.substr(std::string(env).size());
        if (call == "upload" || call == "uploadb2c")
            return allow("POST") ? Spv(call, request) : JsonReply(405, {{"error", "method"}});
        if (call == "stareMesaj" || call == "descarcare")
            return allow("GET") ? Spv(call, request) : JsonReply(405, {{"error", "method"}});
        // The trailing slash is part of the match, so a call without a standard falls through to
        // the 404.
        for (const std::string service : {"validare/", "transformare/"}) {
            if (call.rfind(service, 0) != 0) continue;
            if (!allow("POST")) return JsonReply(405, {{"error", "method"}});
            return Validate(request, service == "transformare/");
        }
    }
    return JsonReply(404, {{"error", "Not Found"}, {"path", path}});
}

TFakeHttpReply TFakeAnaf::Token(const TFakeHttpRequest& request) {
    int think = 0;
    {
        // The request is counted before the wait, and the lock is released during it. Holding the
        // lock while sleeping would make overlapping requests look sequential.
        std::lock_guard lock(FStateLock);
        FMostTokenInHand = std::max(FMostTokenInHand, ++FTokenInHand);
        think = FThinkMs;
    }
    // Lowers the count on every way out, refusals included. It must stay declared before the lock
    // below: locals are destroyed in reverse order, so that lock is released before this
    // destructor takes the mutex again. The other way round it would deadlock.
    struct TDone {
        TFakeAnaf& Fake;
        ~TDone() {
            std::lock_guard lock(Fake.FStateLock);
            --Fake.FTokenInHand;
        }
    } done{*this};
    if (think > 0) std::this_thread::sleep_for(std::chrono::milliseconds(think));

    auto refuse = [](int status, const std::string& error, const std::string& description) {
        return JsonReply(status, {{"error", error}, {"error_description", description}});
    };
    // Held for the whole grant, so of two requests with the same refresh token one wins and the
    // other finds it already spent.
    std::lock_guard lock(FStateLock);
    if (request.Header("Content-Type") != "application/x-www-form-urlencoded")
        return refuse(400, "invalid_request", "form expected");
    if (request.Header("Authorization") !=
        "Basic " + kv::Base64Encode(FClientId + ":" + FClientSecret))
        return refuse(401, "invalid_client", "Bad client credentials");
    const auto form = kv::ParseQuery(request.Body);
    const std::string grant = Value(form, "grant_type");
    if (grant == "authorization_code") {
        const std::string code = Value(form, "code");
        // The code is erased only after the redirect URI has matched too, so a request refused for
        // its URI leaves the code usable.
        if (!FCodes.count(code)) return refuse(400, "invalid_grant", "Invalid authorization code");
        if (Value(form, "redirect_uri") != FRedirectUri)
            return refuse(400, "invalid_grant", "Invalid redirect URI");
        FCodes.erase(code);
    } else if (grant == "refresh_token") {
        const std::string token = Value(form, "refresh_token");
        // The empty check matters while no refresh token is set: an absent parameter would
        // otherwise equal the empty FRefreshToken and be granted. Only tokens replaced by an
        // earlier grant count as spent; an unknown one is just refused.
        if (token.empty() || token != FRefreshToken) {
            if (FSpentRefreshTokens.count(token)) ++FSpent;
            return refuse(400, "invalid_grant", "Invalid refresh token");
        }
    } else {
        return refuse(400, "unsupported_grant_type", grant);
    }
    // Both grant types turn the refresh token over. If one grant was made before, "refresh-1" goes
    // to the spent set and "refresh-2" and "access-2" are issued. The old token must be recorded
    // before it is overwritten. Earlier access tokens stay accepted.
    const std::string n = std::to_string(++FGrants);
    if (!FRefreshToken.empty()) FSpentRefreshTokens.insert(FRefreshToken);
    FRefreshToken = "refresh-" + n;
    FAccessTokens.insert("access-" + n);
    // OAuth2 gives expires_in in seconds, so 7776000 is 90 days. The fake does not enforce it.
    return JsonReply(200, {{"access_token", "access-" + n},
                           {"token_type", "Bearer"},
                           {"expires_in", 7776000},
                           {"refresh_token", FRefreshToken},
                           {"refresh_expires_in", 31536000}});
}

TFakeHttpReply TFakeAnaf::Authorize(const TFakeHttpRequest& request) {
    // Unscripted serves this path whichever port the request came in on, so the certificate is
    // checked here as well as in the handshake. The check covers the consent hop too, so the
    // caller must present its certificate on both requests.
    if (request.ClientSubject.empty())
        return JsonReply(403, {{"error", "a client certificate is required"}});
    const std::string path = PathOf(request.Target);
    const auto query = QueryOf(request.Target);
    std::lock_guard lock(FStateLock);
    if (path == "/anaf-oauth2/v1/authorize") {
        // A wrong redirect URI is answered directly, since there is no agreed address to send the
        // error to. The later failures travel back to the registered URI as error=.
        if (Value(query, "redirect_uri") != FRedirectUri)
            return JsonReply(400,
                             {{"error", "invalid_request"}, {"error_description", "redirect"}});
        const std::string back = FRedirectUri + "?";
        if (Value(query, "response_type") != "code") return Redirect(back + "error=unsupported");
        if (Value(query, "client_id") != FClientId) return Redirect(back + "error=unauthorized");
        // The consent step: a hop on the authorisation server itself.
        return Redirect("/anaf-oauth2/v1/authorize/consent?client=" +
                        kv::UrlEncode(Value(query, "client_id")));
    }
    if (path == "/anaf-oauth2/v1/authorize/consent") {
        if (!FRefusal.empty()) return Redirect(FRedirectUri + "?error=" + kv::UrlEncode(FRefusal));
        // Repeats the steps of IssueCode because calling it would lock FStateLock a second time on
        // this thread.
        const std::string code = "code/" + std::to_string(++FCodesIssued);
        FCodes.insert(code);
        return Redirect(FRedirectUri + "?code=" + kv::UrlEncode(code) + "&state=ok");
    }
    return JsonReply(404, {{"error", "Not Found"}});
}

TFakeHttpReply TFakeAnaf::Spv(const std::string& call, const TFakeHttpRequest& request) {
    const auto query = QueryOf(request.Target);
    std::lock_guard lock(FStateLock);
    const std::string auth = request.Header("Authorization");
    // The prefix test comes first, so substr(7) is reached only when the text is long enough.
    // "Bearer access-1" is looked up as "access-1".
    if (auth.rfind("Bearer ", 0) != 0 || !FAccessTokens.count(auth.substr(7)))
        return JsonReply(401, {{"status", 401}, {"error", "Unauthorized"}});
    const std::string ns = "mfp:anaf:dgti:spv:respUploadFisier:v1";
    if (call == "upload" || call == "uploadb2c") {
        const std::string cif = Value(query, "cif");
        // The first failed check decides the message. These refusals still carry HTTP status 200,
        // so a client has to read ExecutionStatus to notice them. A number with a country prefix,
        // such as "RO123", fails the digits check.
        std::string problem;
        if (Value(query, "standard") != "UBL")
            problem = "Valorile acceptate pentru parametrul standard sunt UBL, CN, CII sau RASP";
        else if (cif.empty() || !std::all_of(cif.begin(), cif.end(), ::isdigit))
            problem = "CIF introdus= " + cif + " nu este un numar";
        else if (request.Body.empty())
            problem = "Fisierul transmis este gol";
        if (!problem.empty())
            return XmlReply("<header xmlns=\"" + ns +
                            "\" ExecutionStatus=\"1\"><Errors errorMessage=\"" + XmlAttr(problem) +
                            "\"/></header>");
        // The index is used up only by an accepted upload; the first is "5001".
        const std::string index = std::to_string(FNextIndex++);
        FUploads[index] = request.Body;
        return XmlReply("<header xmlns=\"" + ns + "\" ExecutionStatus=\"0\" index_incarcare=\"" +
                        index + "\"/>");
    }
    const std::string stateNs = "mfp:anaf:dgti:efactura:stareMesajFactura:v1";
    if (call == "stareMesaj") {
        const std::string index = Value(query, "id_incarcare");
        if (!FUploads.count(index))
            return XmlReply("<header xmlns=\"" + stateNs +
                            "\"><Errors errorMessage=\"Nu exista factura cu id_incarcare= " +
                            XmlAttr(index) + "\"/></header>");
        std::string out =
            "<header xmlns=\"" + stateNs + "\" stare=\"" + XmlAttr(FUploadState) + "\"";
        // The download id is the upload index with a zero appended, so "5001" is fetched as
        // "50010" and the two ids cannot be mixed up unnoticed. While the state is "in prelucrare"
        // there is no id to give.
        if (FUploadState != "in prelucrare") out += " id_descarcare=\"" + index + "0\"";
        if (FUploadState == "nok")
            return XmlReply(out +
                            "><Errors errorMessage=\"Factura nu trece validarea\"/></header>");
        return XmlReply(out + "/>");
    }
    // descarcare: the service's answer for a download id (the invoice as uploaded).
    const std::string id = Value(query, "id");
    // Undoes the appended digit: "50010" looks up "5001". The length test comes first because
    // size() - 1 would wrap round on an empty id. An unknown id is answered with status 200 and a
    // JSON error in place of the file.
    if (id.size() < 2 || !FUploads.count(id.substr(0, id.size() - 1)))
        return JsonReply(200, {{"eroare", "Nu exista mesaj cu id_descarcare=" + id}});
    return Reply(200, "application/octet-stream", FUploads[id.substr(0, id.size() - 1)]);
}

// Works in three steps: write the documents to files, run the rules, store the verdicts. The lock
// is taken for the first and last only, so other requests are answered while the rules run.
bool TFakeAnaf::JudgeAhead(const std::vector<std::string>& xmls) {
    std::vector<std::string> files;
    {
        std::lock_guard lock(FStateLock);
        for (const auto& xml : xmls) {
            // The running number keeps names distinct across calls, so overlapping runs do not
            // overwrite each other's files. files[i] belongs to xmls[i], which the last step
            // relies on.
            files.push_back(FDir.File("invoice-" + std::to_string(FJudged++) + ".xml"));
            WriteText(files.back(), xml);
        }
    }
    // One run of the rules for all: compiling them takes seconds.
    const TEfacturaVerdict verdict = ValidateEfactura(files);
    // Nothing is cached on failure, so the next request for these documents tries again.
    if (!verdict.Ran) return false;
    // The tool's output per file: "ok   FILE" or "FAIL FILE", then a line
    // "  BR-S-08: [BR-S-08]-text" per broken rule.
    std::map<std::string, std::vector<std::string>> broken;
    std::istringstream lines(verdict.Output);
    // current names the file the indented lines belong to; such lines before the first file line
    // are dropped.
    std::string line, current;
    while (std::getline(lines, line)) {
        // Both markers are five characters long, hence substr(5) for either. An "ok" line still
        // creates its entry, with an empty list.
        if (line.rfind("ok   ", 0) == 0 || line.rfind("FAIL ", 0) == 0)
            broken[current = line.substr(5)];
        else if (line.rfind("  ", 0) == 0 && !current.empty())
            broken[current].push_back("E: validari globale eroare: " + line.substr(2));
    }
    std::lock_guard lock(FStateLock);
    // The key is the document's full text, so a single changed byte means a new run. An empty list
    // stands for an invoice that passes.
    for (std::size_t i = 0; i < xmls.size(); ++i) FVerdicts[xmls[i]] = broken[files[i]];
    return true;
}

// An empty result means the invoice passes only if ran is true, so callers must look at ran first.
// The lookup has its own scope because JudgeAhead takes the lock itself.
std::vector<std::string> TFakeAnaf::Verdict(const std::string& xml, bool& ran) {
    {
        std::lock_guard lock(FStateLock);
        const auto it = FVerdicts.find(xml);
        if (it != FVerdicts.end()) {
            ran = true;
            return it->second;
        }
    }
    ran = JudgeAhead({xml});
    std::lock_guard lock(FStateLock);
    return ran ? FVerdicts[xml] : std::vector<std::string>{};
}

TFakeHttpReply TFakeAnaf::Validate(const TFakeHttpRequest& request, bool toPdf) {
    const std::string path = PathOf(request.Target);
    // The last path segment: "/prod/FCTEL/rest/validare/FACT1" gives "FACT1".
    const std::string standard = path.substr(path.rfind('/') + 1);
    if (standard != "FACT1" && standard != "FCN")
        return JsonReply(400,
                         {{"stare", "nok"}, {"Messages", {{{"message", "Standard invalid"}}}}});
    std::vector<std::string> broken;
    // A body without any "<" is turned down here, which spares a slow run of the rules.
    if (request.Body.find("<") == std::string::npos) {
        broken.push_back("E: Fisierul transmis nu este un XML");
    } else {
        bool ran = false;
        broken = Verdict(request.Body, ran);
        // Reported as a server error, since an empty list would otherwise read as a valid invoice.
        if (!ran) return Reply(500, "text/plain", "the validation rules could not be run");
    }
    // A conversion returns the same fixed PDF for every valid invoice. A failed one also has
    // status 200, so the client must tell them apart by content type or body.
    if (toPdf) {
        if (broken.empty()) return Reply(200, "application/pdf", SmallPdf());
        std::string out = "<Error>";
        for (const auto& b : broken) out += "<message>" + XmlAttr(b) + "</message>";
        return XmlReply(out + "</Error>");
    }
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const auto& b : broken) messages.push_back({{"message", b}});
    // Needed for the counter alone, and taken this late because Verdict locks the same mutex.
    std::lock_guard lock(FStateLock);
    return JsonReply(200, {{"stare", broken.empty() ? "ok" : "nok"},
                           {"Messages", messages},
                           {"trace_id", "trace-" + std::to_string(++FValidations)}});
}

TFakeHttpReply TFakeAnaf::VatPayers(const TFakeHttpRequest& request) {
    // With exceptions turned off, malformed JSON yields a discarded value; that is not an array,
    // so it ends in the 400 below.
    const auto asked = nlohmann::ordered_json::parse(request.Body, nullptr, false);
    if (!asked.is_array() || request.Header("Content-Type") != "application/json")
        return JsonReply(400, {{"cod", 400}, {"message", "Request invalid"}});
    // Created as arrays so that an empty result is sent as [] and not as null.
    nlohmann::ordered_json found = nlohmann::ordered_json::array();
    nlohmann::ordered_json notFound = nlohmann::ordered_json::array();
    std::lock_guard lock(FStateLock);
    for (const auto& q : asked) {
        // One bad element refuses the whole request, even when earlier ones were found. Only "cui"
        // is read; a number in quotes is not accepted.
        if (!q.is_object() || !q.contains("cui") || !q["cui"].is_number_integer())
            return JsonReply(400, {{"cod", 400}, {"message", "CUI invalid"}});
        const auto cui = q["cui"].get<long long>();
        const auto it = FCompanies.find(cui);
        if (it == FCompanies.end())
            notFound.push_back(cui);
        else
            found.push_back(it->second);
    }
    return JsonReply(
        200, {{"cod", 200}, {"message", "SUCCESS"}, {"found", found}, {"notFound", notFound}});
}

}  // namespace kvtest
