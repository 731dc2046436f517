/*
 * Answers header and parameter lookups, edits reply headers and decodes URL text. ParseQuery cuts
 * a query string into pairs and passes each half through UrlDecode; its result has the shape of
 * the Params map that Param and HasParam read.
 */
#include "host/HttpTypes.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace kv {

// Names differing only in case compare equal in both directions, so a map with this ordering holds
// a single entry for "Host" and "host".
bool TCaseLess::operator()(const std::string& a, const std::string& b) const {
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string THttpRequest::Header(const std::string& name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? std::string() : it->second;
}

// An absent parameter and one with an empty value both give an empty string; HasParam tells them
// apart.
std::string THttpRequest::Param(const std::string& name) const {
    auto it = Params.find(name);
    return it == Params.end() ? std::string() : it->second;
}

bool THttpRequest::HasParam(const std::string& name) const { return Params.count(name) != 0; }

void THttpResponse::SetHeader(const std::string& name, const std::string& value) {
    // A match in any letter case is overwritten in place and keeps its first spelling and
    // position.
    for (auto& h : Headers) {
        if (::strcasecmp(h.first.c_str(), name.c_str()) == 0) {
            h.second = value;
            return;
        }
    }
    Headers.emplace_back(name, value);
}

void THttpResponse::Clear() {
    Status = 200;
    ContentType.clear();
    Body.clear();
    Headers.clear();
    AfterSend = nullptr;
    CloseConnection = false;
}

std::string UrlDecode(const std::string& text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both hex digits must lie inside the text: "%41" becomes "A", while "%4" or "%zz" is
        // copied unchanged.
        if (c == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::map<std::string, std::string> ParseQuery(const std::string& query) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string item = query.substr(start, amp - start);
        if (!item.empty()) {
            size_t eq = item.find('=');
            // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of its name
            // or value. "a=b=c" gives "b=c" for a, and "flag" alone gives an empty value.
            std::string name = UrlDecode(item.substr(0, eq), true);
            std::string value = eq == std::string::npos ? "" : UrlDecode(item.substr(eq + 1), true);
            out.emplace(std::move(name), std::move(value));
        }
        start = amp + 1;
    }
    return out;
}

std::string ToLowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace kv
