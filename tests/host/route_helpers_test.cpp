/*
 * Checks the helpers that routes use to vet a request, read its values and write a reply, mostly
 * through tables of input and expected result. A request first passes a method check, then a body
 * reader that either writes a 400 itself or, in the lenient form, falls back to an empty object.
 * The member and query readers work on what was parsed and return the caller's default for a value
 * they cannot use. Reply texts are compared byte for byte, so a change in wording, escaping or
 * member order fails here. Each test builds its own requests and responses, and no state passes
 * between tests.
 */
#include "host/RouteHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

using namespace kv;

namespace {

THttpRequest Request(const std::string& method, const std::string& body = "") {
    THttpRequest r;
    r.Method = method;
    r.Body = body;
    return r;
}

// A check either returns true and leaves the response untouched, so the handler can go on filling
// it, or returns false with the complete 405 reply already written, so the handler only has to
// return.
TEST(RouteHelpers, MethodChecksAnswer405WithTheRouteText) {
    using TCheck = std::function<bool(const THttpRequest&, THttpResponse&)>;
    const TCheck get = RequireGet, post = RequirePost;
    // RequireMethods takes the allowed methods as extra arguments, so the lambda gives it the same
    // two-argument shape as the other checks.
    const TCheck getOrPost = [](const THttpRequest& q, THttpResponse& r) {
        return RequireMethods(q, r, "GET", "POST");
    };
    struct TCase {
        TCheck Check;
        std::string Method;
        std::string Body;  // empty: the check passes and writes nothing
    };
    const std::string needPost =
        R"({"success":false,"errorCode":405,"errorMessage":"Trebuie POST"})";
    const std::string needGet = R"({"success":false,"errorCode":405,"errorMessage":"Trebuie GET"})";
    const TCase cases[] = {
        {post, "POST", ""},
        {post, "GET", needPost},
        {post, "post", needPost},  // methods are compared as sent
        {post, "", needPost},
        {get, "GET", ""},
        {get, "POST", needGet},
        {get, "OPTIONS", needGet},
        {getOrPost, "GET", ""},
        {getOrPost, "POST", ""},
        {getOrPost, "PUT",
         R"({"success":false,"errorCode":405,"errorMessage":"Trebuie GET sau POST"})"},
    };
    for (const auto& c : cases) {
        THttpResponse r;
        // The expected body doubles as the verdict: an empty one means the check must return true.
        EXPECT_EQ(c.Check(Request(c.Method), r), c.Body.empty()) << c.Method << " " << c.Body;
        if (c.Body.empty()) {
            EXPECT_TRUE(r.Body.empty());
            EXPECT_EQ(r.Status, 200);
        } else {
            EXPECT_EQ(r.Status, 405);
            EXPECT_EQ(r.ContentType, kJsonContentType);
            EXPECT_EQ(r.Body, c.Body);
        }
    }
}

// Runs the same texts through both body readers. The strict one reports anything but an object,
// including valid JSON such as 12 or [1,2] and an object with text after it; the lenient one turns
// all of these into an empty object.
TEST(RouteHelpers, BodyReadersTakeOnlyAJsonObject) {
    struct TCase {
        std::string Body;
        bool IsObject;
    };
    const TCase cases[] = {
        {"", false},     {"   ", false},        {"[1,2]", false},      {"12", false},
        {"null", false}, {"\"{}\"", false},     {"{\"a\":", false},    {"{} x", false},
        {"{}", true},    {" {\"a\":1} ", true}, {"{\"a\":[1]}", true},
    };
    for (const auto& c : cases) {
        // Two messages per case show that the 400 reply carries the text the caller passed, not a
        // fixed one.
        for (const char* text : {kJsonInvalidText, "JSON invalid"}) {
            THttpResponse r;
            TJson out;
            EXPECT_EQ(ParseJsonObjectBody(Request("POST", c.Body), r, out, text), c.IsObject)
                << c.Body;
            if (c.IsObject) {
                EXPECT_TRUE(out.is_object());
                EXPECT_TRUE(r.Body.empty());
            } else {
                EXPECT_EQ(r.Status, 400);
                EXPECT_EQ(r.Body,
                          std::string(R"({"success":false,"errorCode":400,"errorMessage":")") +
                              text + "\"}");
            }
        }
        const TJson lenient = ParseJsonObjectOrEmpty(c.Body);
        EXPECT_TRUE(lenient.is_object()) << c.Body;
        // The lenient result is empty for refused text and for a real "{}" alike, so a route that
        // must tell these apart needs the strict reader.
        EXPECT_EQ(lenient.empty(), !c.IsObject || c.Body == "{}") << c.Body;
    }
    THttpResponse r;
    TJson out;
    // Without a text argument the reader uses its default message, spelled out here so that a
    // change to it is noticed.
    ParseJsonObjectBody(Request("POST", "[]"), r, out);
    EXPECT_EQ(
        r.Body,
        R"({"success":false,"errorCode":400,"errorMessage":"JSON invalid in corpul cererii."})");
}

// The readers differ in what they convert. JsonStr turns numbers and booleans into text while
// JsonStrOnly takes strings alone; JsonNum and JsonInt do not parse a string, so "12" in quotes
// gives the default -1. JsonInt cuts toward zero, 1.75 to 1 and -2.5 to -2, but gives the default
// for 3000000000, which does not fit an int. JsonRefText writes 12.0 as "12", so both spellings of
// a number give the same reference.
TEST(RouteHelpers, MemberReadersAcceptTheFormsTillsSend) {
    // Each row: the member "v" as JSON text (null: absent) and what every
    // reader makes of it. Defaults: "def", -1, -1, true.
    struct TCase {
        const char* Value;
        std::string Str;
        std::string StrOnly;
        double Num;
        int Int;
        bool Bool;
        std::string Ref;
        bool WholeOk;
        std::int64_t Whole;
    };
    const TCase cases[] = {
        {nullptr, "def", "def", -1, -1, true, "", true, 0},
        {"null", "def", "def", -1, -1, true, "", true, 0},
        {"\"abc\"", "abc", "abc", -1, -1, true, "abc", false, 0},
        {"\"12\"", "12", "12", -1, -1, true, "12", false, 0},
        {"12", "12", "def", 12, 12, true, "12", true, 12},
        {"-7", "-7", "def", -7, -7, true, "-7", true, -7},
        {"12.0", "12.0", "def", 12, 12, true, "12", true, 12},
        {"1.75", "1.75", "def", 1.75, 1, true, "1.75", false, 0},
        {"-2.5", "-2.5", "def", -2.5, -2, true, "-2.5", false, 0},
        {"3000000000", "3000000000", "def", 3e9, -1, true, "3000000000", true, 3000000000LL},
        {"-3000000000", "-3000000000", "def", -3e9, -1, true, "-3000000000", true, -3000000000LL},
        {"9223372036854775807", "9223372036854775807", "def", 9223372036854775807.0, -1, true,
         "9223372036854775807", true, INT64_MAX},
        {"18446744073709551615", "18446744073709551615", "def", 18446744073709551615.0, -1, true,
         "18446744073709551615", false, 0},
        {"1e300", "1e+300", "def", 1e300, -1, true, "1e+300", false, 0},
        {"false", "false", "def", -1, -1, false, "false", false, 0},
        {"true", "true", "def", -1, -1, true, "true", false, 0},
        {"[1]", "def", "def", -1, -1, true, "", false, 0},
        {"{\"x\":1}", "def", "def", -1, -1, true, "", false, 0},
    };
    for (const auto& c : cases) {
        // The value is pasted in as raw JSON text, so the parser decides its number type: 12 and
        // 12.0 reach the readers as different kinds. A null pointer gives an object without "v".
        const TJson obj = c.Value ? TJson::parse(std::string("{\"v\":") + c.Value + "}")
                                  : TJson::parse(R"({"other":1})");
        const std::string label = c.Value ? c.Value : "(absent)";
        EXPECT_EQ(JsonStr(obj, "v", "def"), c.Str) << label;
        EXPECT_EQ(JsonStrOnly(obj, "v", "def"), c.StrOnly) << label;
        EXPECT_EQ(JsonNum(obj, "v", -1), c.Num) << label;
        EXPECT_EQ(JsonInt(obj, "v", -1), c.Int) << label;
        EXPECT_EQ(JsonBool(obj, "v", true), c.Bool) << label;
        EXPECT_EQ(JsonRefText(obj, "v"), c.Ref) << label;
        // Starting at 99 shows that the reader writes its output every time: 0 when the value is
        // refused, and also 0, with success, when the member is absent or null. A caller must
        // therefore check the result to tell a bad value from a missing one.
        std::int64_t whole = 99;
        EXPECT_EQ(JsonWholeNumber(obj, "v", whole), c.WholeOk) << label;
        EXPECT_EQ(whole, c.Whole) << label;
    }
    // A value that is no object reads as one without members.
    for (const TJson& notObject : {TJson(nullptr), TJson::array({1}), TJson("v")}) {
        EXPECT_EQ(JsonStr(notObject, "v", "def"), "def");
        EXPECT_EQ(JsonInt(notObject, "v", 4), 4);
        // JsonMember has no default to return, so a null pointer stands for "no such member" and
        // has to be checked before use.
        EXPECT_EQ(JsonMember(notObject, "v"), nullptr);
    }
    // A string comes back as its plain characters, without quotes or escapes, and null as empty
    // text; other values come back as their JSON text.
    EXPECT_EQ(JsonText(TJson("a\"b")), "a\"b");
    EXPECT_EQ(JsonText(TJson(nullptr)), "");
    EXPECT_EQ(JsonText(TJson(2.5)), "2.5");
    EXPECT_EQ(JsonText(TJson::array({1, "x"})), R"([1,"x"])");
}

// Text that is not wholly a number gives the default, so 12x does not read as 12. A number too big
// for an int is held to the nearest limit: 99999999999 gives 2147483647. With twenty digits it no
// longer fits 64 bits either, and the default 50 returns.
TEST(RouteHelpers, ParamIntTakesOnlyAWholeDecimalNumber) {
    struct TCase {
        std::string Query;
        int Value;
    };
    const TCase cases[] = {
        {"", 50},
        {"n=", 50},
        {"n=12", 12},
        {"n=-3", -3},
        {"n=+5", 5},
        {"n=12x", 50},
        {"n=1.5", 50},
        {"n=abc", 50},
        {"n=99999999999", 2147483647},
        {"n=-99999999999", -2147483648},
        {"n=99999999999999999999", 50},
    };
    for (const auto& c : cases) {
        THttpRequest r;
        r.Params = ParseQuery(c.Query);
        EXPECT_EQ(ParamInt(r, "n", 50), c.Value) << c.Query;
    }
}

TEST(RouteHelpers, FailureAndDeviceResultRepliesAreExact) {
    THttpResponse r;
    SendFailure(r, 401, "Parola incorect\xC4\x83.");
    EXPECT_EQ(r.Status, 401);
    EXPECT_EQ(r.ContentType, kJsonContentType);
    EXPECT_EQ(r.Body, R"({"success":false,"errorMessage":"Parola incorect\u0103."})");
    EXPECT_EQ(FailureJson("x"), R"({"success":false,"errorMessage":"x"})");

    struct TCase {
        bool Ok;
        std::string Error;
        int Status;
        std::string Body;
    };
    const TCase cases[] = {
        {true, "ignored", 200, R"({"success":true,"vendor":"Datecs","reportType":"Z"})"},
        {false, "Hartie lipsa", 422,
         R"({"success":false,"vendor":"Datecs","reportType":"Z","errorMessage":"Hartie lipsa"})"},
        {false, "", 422,
         R"({"success":false,"vendor":"Datecs","reportType":"Z","errorMessage":""})"},
        // Control characters from the device go out as \u escapes, never \n or \t.
        {false, "Eroare\n\tlinia 2", 422,
         R"({"success":false,"vendor":"Datecs","reportType":"Z","errorMessage":"Eroare\u000A\u0009linia 2"})"},
    };
    for (const auto& c : cases) {
        // Follows the order a route uses: start the document with success and vendor, add its own
        // members, then hand it over. Members keep the order they were added in, and errorMessage
        // is appended last, on failure only, even when the text is empty. On success the error
        // text is dropped.
        TJson doc = DeviceResultDoc(c.Ok, "Datecs");
        doc["reportType"] = "Z";
        THttpResponse d;
        SendDeviceResult(d, std::move(doc), c.Ok, c.Error);
        EXPECT_EQ(d.Status, c.Status);
        EXPECT_EQ(d.Body, c.Body);
    }
}

// Nesting is limited to 64 levels, objects and arrays counted together: 64 arrays pass, but the
// same 64 inside one object make 65 and are refused. For a repeated name the first value stays, so
// payments of 1 followed by payments of 100 reads as 1. Names are tracked per object, so "b" may
// appear again at another level.
TEST(RouteHelpers, RequestJsonRefusesDeepNestingAndKeepsTheFirstOfRepeatedNames) {
    const auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<size_t>(depth), open) + "1" +
               std::string(static_cast<size_t>(depth), close);
    };
    std::string deepObject;
    for (int i = 0; i < 100000; ++i) deepObject += "{\"a\":";
    deepObject += "1" + std::string(100000, '}');
    struct TCase {
        std::string Text;
        bool Ok;
        std::string Dump;  // the tree read, when Ok
    };
    const TCase cases[] = {
        {deepObject, false, ""},
        {nested(65, '[', ']'), false, ""},
        {"{\"a\":" + nested(64, '[', ']') + "}", false, ""},
        {nested(64, '[', ']'), true, ""},
        // Brackets inside texts do not count, escaped quotes do not end them.
        {"{\"a\":\"" + std::string(200, '[') + "\\\"[[\"}", true, ""},
        {R"({"payments":[{"amount":1}],"payments":[{"amount":100}]})", true,
         R"({"payments":[{"amount":1}]})"},
        {R"({"a":{"b":1,"b":2,"c":{"b":3}},"b":4})", true, R"({"a":{"b":1,"c":{"b":3}},"b":4})"},
        // A dropped member's own members do not leak into the list of names.
        {R"({"x":1,"x":{"y":1,"z":2},"y":5})", true, R"({"x":1,"y":5})"},
        {R"([{"k":1},{"k":2}])", true, R"([{"k":1},{"k":2}])"},
        {"{\"a\":", false, ""},
    };
    for (const auto& c : cases) {
        // The deepest text is 600001 characters long, so only its start goes into a failure
        // message.
        SCOPED_TRACE(c.Text.substr(0, 80));
        TJson j;
        EXPECT_EQ(ParseJsonText(c.Text, j), c.Ok);
        // A refused text must leave the tree discarded, not half filled.
        EXPECT_EQ(j.is_discarded(), !c.Ok);
        // An empty Dump in an accepted case means only that the text was read; its tree is not
        // compared.
        if (c.Ok && !c.Dump.empty()) {
            EXPECT_EQ(j.dump(), c.Dump);
        }
    }
    // The body reader of every route refuses the deep text with the usual 400.
    THttpResponse resp;
    TJson body;
    EXPECT_FALSE(ParseJsonObjectBody(Request("POST", deepObject), resp, body));
    EXPECT_EQ(resp.Status, 400);
    EXPECT_EQ(
        resp.Body,
        R"({"success":false,"errorCode":400,"errorMessage":"JSON invalid in corpul cererii."})");
    // The lenient reader refuses the same depth but hides it: the route sees an object without
    // members.
    EXPECT_EQ(ParseJsonObjectOrEmpty(deepObject), TJson::object());
}

TEST(RouteHelpers, BodiesInLogLinesAreCutAt4KiBWithTheirLength) {
    EXPECT_EQ(BodyForLog("{\"a\":1}"), "{\"a\":1}");
    // A body of exactly the limit is logged whole, with no note added; cutting starts one byte
    // later.
    const std::string exact(kLogBodyBytes, 'x');
    EXPECT_EQ(BodyForLog(exact), exact);
    const std::string big(20u * 1024 * 1024, 'y');
    const std::string line = BodyForLog(big);
    // The 64 bytes leave room for the note after the cut, which gives the full length: 20 * 1024 *
    // 1024 is 20971520.
    EXPECT_LT(line.size(), kLogBodyBytes + 64);
    EXPECT_EQ(line.substr(0, kLogBodyBytes), big.substr(0, kLogBodyBytes));
    EXPECT_NE(line.find("20971520 octeti"), std::string::npos) << line.substr(kLogBodyBytes);
    // The cut never splits a character: "ă" (two bytes) straddling the limit stays out whole.
    std::string text(kLogBodyBytes - 1, 'z');
    // The first byte of "ă" is the last one within the limit and its second falls outside. The cut
    // steps back one byte, so the note's leading dot lands where the character would have begun.
    text += "\xC4\x83tail";
    const std::string cut = BodyForLog(text);
    EXPECT_EQ(cut.substr(0, kLogBodyBytes), std::string(kLogBodyBytes - 1, 'z') + ".");
}

}  // namespace
