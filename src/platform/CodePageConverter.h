// Text between code pages (iconv): the hub's UTF-8 and the single-byte code
// pages that devices print and send (CP1250 for Romanian).
//
// What cannot be converted (a character the target lacks, bytes the source
// does not validly hold) never stops a conversion: it becomes "?" unless the
// caller's substitute offers something the target has. The options say how
// far one bad spot reaches, because the devices' texts were made both ways.
#pragma once

#include <iconv.h>

#include <functional>
#include <string>
#include <string_view>

namespace kv {

struct TCodePageOptions {
    // How much input one bad spot takes:
    //  - false: one byte; each byte of a UTF-8 character the target lacks
    //    gives its own "?" (so "ș" gives "??");
    //  - true: the input is UTF-8 and the whole character is taken, with one
    //    "?" (or one substitute) for it.
    bool WholeUtf8Characters = false;
    // Asked for a replacement of the bad spot (its bytes in the source code
    // page); a non-empty answer is converted in its place. "?" when it gives
    // nothing or what it gives cannot be converted either.
    std::function<std::string(const std::string&)> Substitute;
};

class TCodePageConverter {
public:
    // Code page names as iconv knows them ("UTF-8", "CP1250").
    TCodePageConverter(const std::string& to, const std::string& from,
                       TCodePageOptions options = {});
    ~TCodePageConverter();
    TCodePageConverter(const TCodePageConverter&) = delete;
    TCodePageConverter& operator=(const TCodePageConverter&) = delete;

    // False when iconv knows one of the names not: Convert then hands the
    // input back unchanged.
    bool Valid() const;
    // Not thread-safe (the converter keeps state between calls of one
    // conversion); one owner, or one converter per thread.
    std::string Convert(std::string_view in);

private:
    iconv_t FCd;
    TCodePageOptions FOptions;
};

// One conversion with a converter of its own: callable from any thread.
std::string ConvertCodePage(const std::string& to, const std::string& from, std::string_view in,
                            const TCodePageOptions& options = {});

}  // namespace kv
