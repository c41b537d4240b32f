// JSON as the server writes it (the lab's 8-bit texts as UTF-8, escapes) and reads it from a
// request's body: one object of scalars, strictly, and its texts back in the lab's code page.
#include "json/Json.h"

#include <gtest/gtest.h>

#include <string>

TEST(JsonWriter, TheLabsTextsGoOutAsEscapedUtf8)
{
    json::Writer json;
    json.beginObject().key("name").ansiText("J\xF6rg's \"test\"\n\x80").key("none").ansiTextOrNull(std::nullopt);
    json.key("n").number(38.25).key("bad").number(1.0 / 0.0).endObject();
    EXPECT_EQ(json.take(), "{\"name\":\"J\xC3\xB6rg's \\\"test\\\"\\n\xE2\x82\xAC\",\"none\":null,\"n\":38.25,\"bad\":null}");
}

TEST(JsonReader, OneObjectOfScalarsAndNothingElse)
{
    const auto read = json::readObject(R"( {"experimentId": "K3-\u00e9", "n": -1.5e2, "ok": true, "x": null} )");
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<std::string>(read->at("experimentId")), "K3-\xC3\xA9");
    EXPECT_EQ(std::get<double>(read->at("n")), -150);
    EXPECT_EQ(std::get<bool>(read->at("ok")), true);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(read->at("x")));
    EXPECT_TRUE(json::readObject("{}"));

    for (const char* bad : { "", "[]", "\"K3\"", "{", "{\"a\":1,}", "{\"a\":1 \"b\":2}", "{\"a\":{}}",
             "{\"a\":[1]}", "{\"a\":1,\"a\":2}", "{\"a\":01}", "{\"a\":.5}", "{\"a\":\"\\x\"}",
             "{\"a\":\"\\ud800\"}", "{\"a\":\"line\nbreak\"}", "{\"a\":tru}", "{\"a\":1} x", "{'a':1}",
             "{\"a\":\"\xC0\xAF\"}" }) {
        EXPECT_FALSE(json::readObject(bad)) << bad;
    }
    EXPECT_FALSE(json::readObject("{\"a\":\"" + std::string(70000, 'x') + "\"}"));
}

TEST(CodePage, TextsComeBackInTheLabsCodePage)
{
    const std::string lab = "Wachstum St\xE4mme \xB5g \x80 \x9F";
    EXPECT_EQ(json::toWindows1252(json::fromWindows1252(lab)), lab);
    EXPECT_EQ(json::toWindows1252("plain"), "plain");
    EXPECT_FALSE(json::toWindows1252("\xE4\xB8\xAD")); // a character the code page lacks
    EXPECT_FALSE(json::toWindows1252("\xFF")); // not UTF-8
}

TEST(CodePage, TellsUtf8FromTheLabsCodePage)
{
    EXPECT_TRUE(json::isUtf8("ann"));
    EXPECT_TRUE(json::isUtf8("M\xC3\xBCller \xE4\xB8\xAD"));
    for (const char* notUtf8 : { "M\xFCller", "\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8" }) // code page, overlong, surrogate, cut
        EXPECT_FALSE(json::isUtf8(notUtf8)) << notUtf8;
}
