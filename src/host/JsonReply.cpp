#include "host/JsonReply.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kv {
namespace {

// Decodes one UTF-8 sequence starting at s[i]; advances i. Malformed bytes
// come back as U+FFFD so the output stays valid JSON.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + extra >= s.size()) {
        i = s.size();
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            i += k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += extra + 1;
    return cp;
}

void AppendU(std::string& out, uint32_t unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04X", unit);
    out += buf;
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t ValidSequenceAt(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

std::string ValidUtf8(std::string text) {
    size_t i = 0;
    while (i < text.size()) {  // the usual case: valid, returned as it came
        // Every reply passes here: plain ASCII, most of any reply, is
        // stepped over without looking at sequences.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = ValidSequenceAt(text, i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return text;
    std::string out(text, 0, i);
    out.reserve(text.size() + 8);
    while (i < text.size()) {
        const size_t n = ValidSequenceAt(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            // The continuation bytes of the broken sequence go with it.
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

const std::string& ReadRequestBody(const THttpRequest& request) {
    return request.Body;
}

void SendJson(THttpResponse& response, int status, const std::string& json) {
    response.Status = status;
    response.ContentType = kJsonContentType;
    response.Body = ValidUtf8(json);
}

std::string DumpJson(const TJson& doc) {
    // Invalid UTF-8 inside strings is replaced rather than thrown.
    std::string raw = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // One pass over the dump: nlohmann's lower-case \u00xx escapes of control
    // characters are upper-cased, and every character above 127 becomes an
    // upper-case \uXXXX escape (a surrogate pair above the BMP). Most of a
    // reply is plain ASCII, which is copied in runs; a dump with nothing to
    // change is returned as it is (a catalogue's megabytes are not copied).
    const auto special = [&](size_t i) {
        return raw[i] == '\\' || static_cast<unsigned char>(raw[i]) >= 0x80;
    };
    size_t i = 0;
    while (i < raw.size() && !special(i)) ++i;
    if (i == raw.size()) return raw;
    std::string out;
    out.reserve(raw.size() + raw.size() / 8);
    out.append(raw, 0, i);
    while (i < raw.size()) {
        size_t run = i;
        while (run < raw.size() && !special(run)) ++run;
        out.append(raw, i, run - i);
        i = run;
        if (i == raw.size()) break;
        if (raw[i] == '\\' && i + 5 < raw.size() && raw[i + 1] == 'u') {
            out.append(raw, i, 2);
            for (size_t k = 2; k < 6; ++k)
                out.push_back(
                    static_cast<char>(std::toupper(static_cast<unsigned char>(raw[i + k]))));
            i += 6;
        } else if (raw[i] == '\\') {
            out.append(raw, i, std::min<size_t>(2, raw.size() - i));
            i += 2;
        } else {
            uint32_t cp = NextCodePoint(raw, i);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                AppendU(out, 0xD800 + (cp >> 10));
                AppendU(out, 0xDC00 + (cp & 0x3FF));
            } else {
                AppendU(out, cp);
            }
        }
    }
    return out;
}

std::string DumpJsonEscaped(const TJson& doc) {
    const std::string text = DumpJson(doc);
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        const char* code = nullptr;
        switch (next) {
            case 'b':
                code = "\\u0008";
                break;
            case 't':
                code = "\\u0009";
                break;
            case 'n':
                code = "\\u000A";
                break;
            case 'f':
                code = "\\u000C";
                break;
            case 'r':
                code = "\\u000D";
                break;
            default:
                break;
        }
        if (code) {
            out += code;
        } else {
            out.push_back('\\');
            out.push_back(next);
        }
    }
    return out;
}

void SendJsonDoc(THttpResponse& response, int status, const TJson& doc) {
    // DumpJson's text is pure ASCII, valid UTF-8 as it stands.
    response.Status = status;
    response.ContentType = kJsonContentType;
    response.Body = DumpJson(doc);
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    return out;
}

void SendError(THttpResponse& response, int status, int code, const std::string& message) {
    SendJson(response, status,
             "{\"success\":false,\"errorCode\":" + std::to_string(code) + ",\"errorMessage\":\"" +
                 JsonEscape(message) + "\"}");
}

}  // namespace kv
