// Transport-independent request and reply of the HTTP API. The server turns
// each Beast message into a THttpRequest, runs the dispatcher, and writes the
// THttpResponse back; handlers and their tests never see the transport.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kv {

// Case-insensitive ordering for header names.
struct TCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct THttpRequest {
    std::string Method;        // as sent, e.g. "GET"
    std::string Document;      // path without query string, percent-decoded, as sent
    std::string PathLower;     // Document in lower case: what routes match against
    std::string QueryString;   // raw text after '?'
    std::map<std::string, std::string, TCaseLess> Headers;
    std::map<std::string, std::string> Params;  // decoded query parameters (first wins)
    std::string Body;          // whole body, as received
    std::string PeerIp;        // "127.0.0.1", "::1", "192.168.1.20"
    bool PeerIsLoopback = false;
    bool Secure = false;       // arrived over TLS

    std::string Header(const std::string& name) const;
    std::string Param(const std::string& name) const;
    bool HasParam(const std::string& name) const;
};

struct THttpResponse {
    int Status = 200;
    std::string ContentType;   // empty: none sent
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    // Runs on the connection's thread after the reply has been written and
    // flushed (e.g. the orderly restart of /server/restart).
    std::function<void()> AfterSend;
    bool CloseConnection = false;

    void SetHeader(const std::string& name, const std::string& value);
    void Clear();  // back to an empty 200 without headers
};

using THttpHandler = std::function<void(const THttpRequest&, THttpResponse&)>;

// Percent-decoding of a URL component ('+' as blank only when plusAsSpace).
std::string UrlDecode(const std::string& text, bool plusAsSpace);
// Splits "a=1&b=x%20y" into decoded pairs; the first occurrence of a name wins.
std::map<std::string, std::string> ParseQuery(const std::string& query);
std::string ToLowerAscii(std::string text);

}  // namespace kv
