/*
 * Prepares a JSON reply so that a client holding the same text gets a 304, and any other gets the
 * full body, compressed if it accepts gzip. SendRevalidatedJson drives the rest: it derives a
 * validator from the plain text, compares it with If-None-Match, and only on a mismatch looks at
 * Accept-Encoding and compresses. Both request headers are split by the same list walker, which
 * hands each element's token and parameters to a callback. Nothing is kept between calls.
 */
#include "host/ReplyEncoding.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "host/JsonReply.h"

namespace kv {
namespace {

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The q value of one list element ("gzip;q=0.5"); 1 when none is given.
double Quality(std::string_view params) {
    // Parameters are taken one by one until the first q. "q=0.5" gives 0.5; "q=abc" gives 1,
    // because strtod consumes nothing and end stays at the start.
    while (!params.empty()) {
        const size_t semi = params.find(';');
        std::string_view p = TrimView(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
            // Copied because strtod needs a terminated text, which a view into the header does not
            // give.
            const std::string value(TrimView(p.substr(2)));
            char* end = nullptr;
            const double q = std::strtod(value.c_str(), &end);
            return end == value.c_str() ? 1 : q;
        }
    }
    return 1;
}

// The element of a comma-separated header list in turn: fn(token, params).
template <typename F>
void ForEachElement(std::string_view list, F fn) {
    // Each turn cuts one element off the front, so the loop ends when the list is used up.
    // "gzip;q=0, br" calls fn("gzip", "q=0") and then fn("br", ""); empty elements between commas
    // are skipped.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view element = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const size_t semi = element.find(';');
        const std::string_view token = TrimView(element.substr(0, semi));
        const std::string_view params =
            semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1);
        if (!token.empty()) fn(token, params);
    }
}

std::string_view Opaque(std::string_view tag) {
    tag = TrimView(tag);
    // With the weak mark gone, W/"1f-20" and "1f-20" compare equal, as a weak comparison requires.
    if (tag.size() >= 2 && (tag[0] == 'W' || tag[0] == 'w') && tag[1] == '/') tag.remove_prefix(2);
    return tag;
}

}  // namespace

bool AcceptsGzip(const THttpRequest& request) {
    const std::string header = request.Header("Accept-Encoding");
    // An element naming gzip outranks "*" wherever it stands: "gzip;q=0, *" gives false, while
    // "br, *" gives true.
    bool gzip = false, named = false, any = false;
    ForEachElement(header, [&](std::string_view token, std::string_view params) {
        if (SameLetters(token, "gzip") || SameLetters(token, "x-gzip")) {
            named = true;
            gzip = Quality(params) > 0;
        } else if (token == "*") {
            any = Quality(params) > 0;
        }
    });
    return named ? gzip : any;
}

std::string GzipCompress(std::string_view data) {
    z_stream z{};
    // 15 bits of window, +16 for the gzip wrapper; the fastest level: a
    // catalogue's JSON repeats its keys on every product and shrinks about
    // tenfold even so, and the till waits for the compression too.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2 a esuat");
    std::string out;
    // deflateBound is the largest size the result can have, so a single deflate call with Z_FINISH
    // is enough and no output loop is needed.
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    // next_in may be declared without const; deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const size_t written = out.size() - z.avail_out;
    // Released before the result is checked, so the throw below does not leak zlib's state. The
    // written size has to be taken from z before this.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflate a esuat");
    out.resize(written);
    return out;
}

std::string BodyValidator(std::string_view body) {
    char text[64];
    // std::hash promises equal values only within one run of the program; a different value after
    // a restart costs one full reply. The length is a second check beside the hash: a body of 32
    // bytes ends in "-20".
    std::snprintf(text, sizeof text, "W/\"%zx-%zx\"", std::hash<std::string_view>{}(body),
                  body.size());
    return text;
}

bool ValidatorMatches(const THttpRequest& request, const std::string& validator) {
    const std::string header = request.Header("If-None-Match");
    if (TrimView(header) == "*") return true;
    const std::string_view mine = Opaque(validator);
    bool match = false;
    ForEachElement(header, [&](std::string_view token, std::string_view) {
        if (Opaque(token) == mine) match = true;
    });
    return match;
}

void SendRevalidatedJson(const THttpRequest& request, THttpResponse& response, std::string json) {
    // Taken from the plain text before it is moved or compressed, so the gzip and the plain form
    // share one validator; that is why it is a weak one.
    const std::string validator = BodyValidator(json);
    response.SetHeader("ETag", validator);
    response.SetHeader("Cache-Control", "private, no-cache");
    response.SetHeader("Vary", "Accept-Encoding");
    // Tested after the headers are set, so the 304 carries them too, and before compressing, so an
    // unchanged text costs no gzip work.
    if (ValidatorMatches(request, validator)) {
        response.Status = 304;
        response.Body.clear();
        return;
    }
    response.Status = 200;
    response.ContentType = kJsonContentType;
    if (AcceptsGzip(request)) {
        response.Body = GzipCompress(json);
        response.SetHeader("Content-Encoding", "gzip");
    } else {
        response.Body = std::move(json);
    }
}

}  // namespace kv
