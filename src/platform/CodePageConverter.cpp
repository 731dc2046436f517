/*
 * Converts text through iconv in pieces of at most 1024 output bytes, joining them into one
 * string. When iconv stops at input it cannot convert, the loop puts a substitute or "?" in its
 * place, steps over the bad bytes and resumes behind them. The converter owns one iconv descriptor
 * from constructor to destructor, and its shift state is reset before each conversion and after
 * each bad spot.
 */
#include "platform/CodePageConverter.h"

#include <cerrno>

namespace kv {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Length of the UTF-8 sequence starting with b (1 for a stray byte).
std::size_t Utf8Len(unsigned char b) {
    // The lead byte alone decides: 0xC8, which starts "ș", gives 2, while a continuation byte such
    // as 0x99 gives 1.
    if (b >= 0xF0 && b < 0xF8) return 4;
    if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
    if (b >= 0xC0) return 2;
    return 1;
}

void ResetState(iconv_t cd) {
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TCodePageConverter::TCodePageConverter(const std::string& to, const std::string& from,
                                       TCodePageOptions options)
    : FCd(::iconv_open(to.c_str(), from.c_str())), FOptions(std::move(options)) {}

TCodePageConverter::~TCodePageConverter() {
    if (FCd != kNoConverter) ::iconv_close(FCd);
}

bool TCodePageConverter::Valid() const {
    return FCd != kNoConverter;
}

std::string TCodePageConverter::Convert(std::string_view in) {
    if (FCd == kNoConverter) return std::string(in);
    std::string out;
    out.reserve(in.size() * 2 + 8);
    ResetState(FCd);
    std::size_t pos = 0;
    char buf[1024];
    while (pos < in.size()) {
        char* src = const_cast<char*>(in.data() + pos);
        std::size_t srcLeft = in.size() - pos;
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        std::size_t r = ::iconv(FCd, &src, &srcLeft, &dst, &dstLeft);
        // errno is saved at once, because the append below may allocate memory and change it.
        int err = errno;
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // iconv lowers srcLeft by what it consumed, even when it fails, so pos lands exactly on
        // the first unconverted byte.
        pos = in.size() - srcLeft;
        if (r != static_cast<std::size_t>(-1)) continue;
        // The buffer was full, not the input bad: the next round goes on from pos with buf empty
        // again.
        if (err == E2BIG) continue;
        // EILSEQ or EINVAL (cut short at the end): one bad spot.
        std::size_t n =
            FOptions.WholeUtf8Characters ? Utf8Len(static_cast<unsigned char>(in[pos])) : 1;
        // A character cut off at the end of the input claims more bytes than remain; without this
        // limit pos would pass the end.
        if (pos + n > in.size()) n = in.size() - pos;
        const std::string bad(in.substr(pos, n));
        std::string repl = FOptions.Substitute ? FOptions.Substitute(bad) : std::string();
        std::string converted;
        if (!repl.empty()) {
            char* s2 = repl.data();
            std::size_t l2 = repl.size();
            char* d2 = buf;
            std::size_t dl2 = sizeof buf;
            ResetState(FCd);
            // buf can be reused, as its earlier content is already in out. A replacement that
            // fails or does not fit in 1024 bytes is dropped whole, leaving "?".
            if (::iconv(FCd, &s2, &l2, &d2, &dl2) != static_cast<std::size_t>(-1))
                converted.assign(buf, static_cast<std::size_t>(d2 - buf));
        }
        out += converted.empty() ? std::string("?") : converted;
        pos += n;
        ResetState(FCd);
    }
    return out;
}

std::string ConvertCodePage(const std::string& to, const std::string& from, std::string_view in,
                            const TCodePageOptions& options) {
    return TCodePageConverter(to, from, options).Convert(in);
}

}  // namespace kv
