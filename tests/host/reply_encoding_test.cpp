// Compressed and revalidated replies: which clients get gzip, which
// validators match, and what a reply then carries.
#include <gtest/gtest.h>

#include "host/JsonReply.h"
#include "host/ReplyEncoding.h"
#include "support/Gunzip.h"

using namespace kv;

namespace {

// Builds a GET request carrying just these headers. A name given twice keeps its last value.
THttpRequest WithHeaders(std::initializer_list<std::pair<const char*, const char*>> headers) {
    THttpRequest r;
    r.Method = "GET";
    for (const auto& [name, value] : headers) r.Headers[name] = value;
    return r;
}

TEST(ReplyEncoding, GzipOnlyWhenTheClientAcceptsIt) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"gzip, deflate, br", true},  // what a browser sends
        {"GZIP", true},
        {"deflate,gzip;q=0.5", true},
        {"br, gzip;q=0", false},
        {"gzip ; q=0.0", false},
        {"identity", false},
        {"*", true},
        {"*;q=0", false},
        {"gzip;q=0, *", false},  // named, refused: the star does not bring it back
        {"x-gzip", true},
        {"gzipped", false},
    };
    // The name goes in lower case here and as "Accept-Encoding" further down, and both must be
    // found. The absent header is tried separately from the empty one; both mean no gzip.
    for (const auto& [header, accepted] : cases)
        EXPECT_EQ(AcceptsGzip(WithHeaders({{"accept-encoding", header}})), accepted) << header;
    EXPECT_FALSE(AcceptsGzip(WithHeaders({})));
}

TEST(ReplyEncoding, ValidatorsMatchByWeakComparison) {
    const std::string tag = BodyValidator("{\"a\":1}");
    // The W/ prefix marks a weak validator, and the same body has to give the same tag on each
    // call, or a client's stored tag would not match.
    EXPECT_EQ(tag.rfind("W/\"", 0), 0u) << tag;
    EXPECT_NE(tag, BodyValidator("{\"a\":2}"));
    EXPECT_EQ(tag, BodyValidator("{\"a\":1}"));
    // Dropping the two characters W/ leaves the quoted strong form, which weak comparison must
    // still match.
    const std::string strong = tag.substr(2);
    const std::pair<std::string, bool> cases[] = {
        {tag, true},
        {strong, true},
        {"\"x\", " + tag, true},
        {" " + tag + " ,\"y\"", true},
        {"*", true},
        {"", false},
        {"\"x\"", false},
        {BodyValidator("{\"a\":2}"), false},
    };
    for (const auto& [header, match] : cases)
        EXPECT_EQ(ValidatorMatches(WithHeaders({{"If-None-Match", header.c_str()}}), tag), match)
            << header;
}

TEST(ReplyEncoding, RevalidatedReplyIsCompressedOrNotSentAgain) {
    std::string json = "{\"success\":true,\"products\":[";
    // Each item is 17 bytes, so with commas and the wrapper the text comes to 3629 bytes,
    // repetitive enough that the size check on the zipped reply asks for under 362.
    for (int i = 0; i < 200; ++i) json += (i ? "," : "") + std::string("{\"name\":\"Produs\"}");
    json += "]}";

    THttpResponse plain;
    SendRevalidatedJson(WithHeaders({}), plain, json);
    EXPECT_EQ(plain.Status, 200);
    EXPECT_EQ(plain.ContentType, kJsonContentType);
    EXPECT_EQ(plain.Body, json);
    // Finds the first header with exactly this name. "(none)" keeps a missing header apart from
    // one sent with an empty value.
    const auto header = [](const THttpResponse& r, const std::string& name) {
        for (const auto& [n, v] : r.Headers)
            if (n == name) return v;
        return std::string("(none)");
    };
    EXPECT_EQ(header(plain, "Content-Encoding"), "(none)");
    // Vary is expected on the uncompressed reply too, since a cache holding it must not reuse it
    // for a client with another Accept-Encoding.
    EXPECT_EQ(header(plain, "Vary"), "Accept-Encoding");
    EXPECT_EQ(header(plain, "Cache-Control"), "private, no-cache");
    const std::string etag = header(plain, "ETag");
    EXPECT_EQ(etag, BodyValidator(json));

    THttpResponse zipped;
    SendRevalidatedJson(WithHeaders({{"Accept-Encoding", "gzip, deflate"}}), zipped, json);
    EXPECT_EQ(zipped.Status, 200);
    EXPECT_EQ(header(zipped, "Content-Encoding"), "gzip");
    // The tag is taken from the JSON before compression, so one tag revalidates either form.
    EXPECT_EQ(header(zipped, "ETag"), etag);
    EXPECT_LT(zipped.Body.size(), json.size() / 10);
    EXPECT_EQ(kvtest::Gunzip(zipped.Body), json);

    THttpResponse same;
    SendRevalidatedJson(
        WithHeaders({{"Accept-Encoding", "gzip"}, {"If-None-Match", etag.c_str()}}), same, json);
    // A match wins over compression: the client already holds the body, so the 304 carries the tag
    // but no content and no encoding.
    EXPECT_EQ(same.Status, 304);
    EXPECT_TRUE(same.Body.empty());
    EXPECT_EQ(header(same, "ETag"), etag);
    EXPECT_EQ(header(same, "Content-Encoding"), "(none)");

    THttpResponse changed;
    // One trailing space leaves the JSON's meaning alone but changes its bytes, and the validator
    // follows the bytes, so the full reply goes out.
    SendRevalidatedJson(WithHeaders({{"If-None-Match", etag.c_str()}}), changed, json + " ");
    EXPECT_EQ(changed.Status, 200);
    EXPECT_NE(header(changed, "ETag"), etag);
}

}  // namespace
