/*
 * Pins the exact bytes of the JSON replies, since the same text can be escaped in more than one
 * valid way. Error replies are built by hand and keep UTF-8 letters as they are, while documents
 * go through DumpJson and leave as pure ASCII with upper-case hex. Most tests run a table of
 * inputs, compare the output as text and often parse it back, so a result must be both the
 * expected one and valid JSON. Body parsing and the repair of broken UTF-8 are covered as well,
 * because they decide what reaches those replies.
 */
#include <gtest/gtest.h>

#include "host/JsonReply.h"
#include "host/RouteHelpers.h"

using namespace kv;

namespace {

TEST(SendError, WritesExactlyThreeMembersInOrder) {
    struct TCase {
        int Status;
        int Code;
        std::string Message;
        std::string Body;
    };
    // The HTTP status and the errorCode member are independent: the 500 row carries -500 in its
    // body. The control character text is split into pieces because a hex escape takes every hex
    // digit after it, so "\x01b" would be one character. Its length of 7 counts a, 01, b, 1f, c,
    // 08 and 0c.
    const TCase cases[] = {
        {404, 404, "Fisierul nu a fost gasit.",
         R"({"success":false,"errorCode":404,"errorMessage":"Fisierul nu a fost gasit."})"},
        {400, 400, "camp \"id\" invalid",
         R"({"success":false,"errorCode":400,"errorMessage":"camp \"id\" invalid"})"},
        {400, 400, "linia 1\nlinia 2\r\tgata",
         R"({"success":false,"errorCode":400,"errorMessage":"linia 1\nlinia 2\r\tgata"})"},
        {400, 400, "C:\\Kestrova",
         R"({"success":false,"errorCode":400,"errorMessage":"C:\\Kestrova"})"},
        {500, -500, "Eroare interna: x",
         R"({"success":false,"errorCode":-500,"errorMessage":"Eroare interna: x"})"},
        // Romanian letters travel as UTF-8 in hand-built replies.
        {409, 409, "\xC4\x83\xC8\x99",
         "{\"success\":false,\"errorCode\":409,\"errorMessage\":\"\xC4\x83\xC8\x99\"}"},
        // Other control characters would make the object invalid JSON.
        {400, 400,
         std::string("a\x01"
                     "b\x1f"
                     "c\x08\x0c",
                     7),
         R"({"success":false,"errorCode":400,"errorMessage":"a\u0001b\u001Fc\u0008\u000C"})"},
    };
    for (const auto& c : cases) {
        THttpResponse r;
        SendError(r, c.Status, c.Code, c.Message);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.ContentType, "application/json; charset=utf-8");
        EXPECT_EQ(r.Body, c.Body);
        // parse throws on invalid text, which fails the test before any member is looked at.
        TJson parsed = TJson::parse(r.Body);  // always valid JSON
        ASSERT_EQ(parsed.size(), 3u);
        // Holds only while TJson keeps insertion order; a document sorted by name would begin with
        // errorCode.
        EXPECT_EQ(parsed.begin().key(), "success");
        EXPECT_EQ(parsed["errorMessage"].get<std::string>(), c.Message);
    }
}

TEST(JsonEscape, EveryControlCharacterBecomesValidJson) {
    for (int ch = 0; ch < 32; ++ch) {
        // Built from std::string pieces, so the zero character of the first round stays inside the
        // text instead of ending it.
        std::string text = std::string("x") + static_cast<char>(ch) + "y";
        std::string escaped = JsonEscape(text);
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative
        // and fail the comparison.
        for (char c : escaped) ASSERT_GE(static_cast<unsigned char>(c), 32) << "char " << ch;
        // JsonEscape returns only the inside of a string, so the quotes have to be added before it
        // can be parsed.
        TJson back = TJson::parse("\"" + escaped + "\"");
        EXPECT_EQ(back.get<std::string>(), text) << "char " << ch;
    }
    // Quotes, backslashes and the short escapes; everything else stays as is.
    EXPECT_EQ(JsonEscape("a\\\"b\r\n\t/\x7f\xC3\xA9"), "a\\\\\\\"b\\r\\n\\t/\x7f\xC3\xA9");
    EXPECT_EQ(JsonEscape("\\n"), "\\\\n");  // a backslash before n is not a line break
}

TEST(DumpJson, DocumentsArePureAsciiWithUpperCaseEscapes) {
    struct TCase {
        std::string Text;
        std::string Json;
    };
    // The emoji is U+1F600: less 0x10000 that leaves 0xF600, whose upper ten bits 0x3D give D83D
    // and whose lower ten bits 0x200 give DE00.
    const TCase cases[] = {
        {"\xC3\xA9", R"("\u00E9")"},                // é
        {"\xC8\x99\xC4\x83", R"("\u0219\u0103")"},  // ș ă
        {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},  // emoji: surrogate pair
        {"\"q\" \\ /", R"("\"q\" \\ /")"},          // slash stays
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},          // short escapes
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001F")"},
        {"\x7f", "\"\x7f\""},         // 127 is not escaped
        {"\\u00e9", R"("\\u00e9")"},  // a literal backslash-u is left alone
    };
    for (const auto& c : cases) {
        TJson doc = c.Text;
        std::string out = DumpJson(doc);
        EXPECT_EQ(out, c.Json) << c.Json;
        for (char ch : out) ASSERT_LT(static_cast<unsigned char>(ch), 128);
        EXPECT_EQ(TJson::parse(out).get<std::string>(), c.Text);
    }
    // Invalid UTF-8 does not throw; it becomes the replacement character.
    EXPECT_EQ(DumpJson(TJson("a\xFF"
                             "b")),
              R"("a\uFFFDb")");
}

// zeta is set before alpha and must stay there, so the members follow the order of assignment and
// not the alphabet.
TEST(SendJsonDoc, KeepsMemberOrderAndSendsAscii) {
    TJson doc;
    doc["success"] = true;
    doc["zeta"] = "\xC8\x99";
    doc["alpha"] = 1;
    THttpResponse r;
    SendJsonDoc(r, 201, doc);
    EXPECT_EQ(r.Status, 201);
    EXPECT_EQ(r.ContentType, kJsonContentType);
    EXPECT_EQ(r.Body, R"({"success":true,"zeta":"\u0219","alpha":1})");

    // SendJson takes finished text and does not parse it, so the caller answers for its being
    // valid JSON.
    SendJson(r, 200, "not looked into");
    EXPECT_EQ(r.Body, "not looked into");
}

// On failure the function has already filled in the 400 reply, so a caller only has to return. An
// array or a string is valid JSON and is still refused, as is an empty body. The request keeps its
// body, which can be read again afterwards.
TEST(ParseJsonObjectBody, OnlyAnObjectIsAccepted) {
    struct TCase {
        std::string Body;
        bool Ok;
    };
    const TCase cases[] = {
        {"", false},        {"[1,2]", false}, {"\"text\"", false},
        {"{\"a\":", false}, {"{}", true},     {" {\"a\":1} ", true},
    };
    for (const auto& c : cases) {
        THttpRequest req;
        req.Body = c.Body;
        THttpResponse r;
        TJson out;
        EXPECT_EQ(ParseJsonObjectBody(req, r, out), c.Ok) << c.Body;
        EXPECT_EQ(ReadRequestBody(req), c.Body);
        if (!c.Ok) {
            EXPECT_EQ(r.Status, 400);
            EXPECT_EQ(
                r.Body,
                R"({"success":false,"errorCode":400,"errorMessage":"JSON invalid in corpul cererii."})");
        }
    }
}

}  // namespace

TEST(ValidUtf8, EveryBrokenSequenceBecomesTheReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct TCase {
        std::string In, Out;
    };
    // One broken sequence gives one replacement, however many of its bytes were read: E2 82 before
    // "z" gives one and the four bytes of F4 90 80 80 give one. FE and FF can never begin a
    // sequence, so they count separately. Reading resumes with the next good character, so "z" and
    // the letter after FF survive.
    const TCase cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC4\x83\xC8\x99 \xF0\x9F\x98\x80", "\xC4\x83\xC8\x99 \xF0\x9F\x98\x80"},
        {"/\xFF", "/" + fffd},
        {"a\x80z", "a" + fffd + "z"},  // stray continuation byte
        {"\xC4", fffd},                // cut at the end
        {"\xE2\x82z", fffd + "z"},     // cut in the middle
        {"\xC0\xAF", fffd},            // overlong "/"
        {"\xED\xA0\x80", fffd},        // a surrogate
        {"\xF4\x90\x80\x80", fffd},    // above U+10FFFF
        {"\xFE\xFF\xC4\x83", fffd + fffd + "\xC4\x83"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.In);
        EXPECT_EQ(ValidUtf8(c.In), c.Out);
    }
    // Every reply goes through it: the echoed path of "/%ff" stays valid JSON.
    THttpResponse r;
    SendError(r, 404, 404, "Endpoint necunoscut: /\xFF");
    EXPECT_EQ(r.Body,
              "{\"success\":false,\"errorCode\":404,\"errorMessage\":\"Endpoint necunoscut: /" +
                  fffd + "\"}");
    EXPECT_FALSE(nlohmann::json::parse(r.Body, nullptr, false).is_discarded());
}

TEST(DumpJsonEscaped, ControlCharactersAreUnicodeEscapesWithoutShortForms) {
    TJson doc = TJson::object();
    doc["m"] = std::string("a\nb\tc\rd\be\ff\x01g\\n\"\xC4\x83");
    EXPECT_EQ(DumpJson(doc), R"({"m":"a\nb\tc\rd\be\ff\u0001g\\n\"\u0103"})");
    EXPECT_EQ(DumpJsonEscaped(doc),
              R"({"m":"a\u000Ab\u0009c\u000Dd\u0008e\u000Cf\u0001g\\n\"\u0103"})");
}
