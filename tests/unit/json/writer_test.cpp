#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/decode.h"

namespace norvane {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  json::appendQuoted(out, text);
  return out;
}

TEST(JsonWriter, StringsAreEscapedHtmlSafe) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      // Other non-ASCII characters, U+FFFD itself included, stay as UTF-8.
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\""},
      // Each byte outside a valid sequence is one replacement.
      {"a\xFF"
       "b\xE2\x82",
       R"("a\ufffdb\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xE2\x80", R"("\ufffd\ufffd")"},  // a cut-off U+2028 is not U+2028
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.text), c.json) << c.text;
}

TEST(JsonWriter, WrittenStringsDecodeToTheSameText) {
  for (std::string_view text :
       {"p&ss<w>rd\"\\", "\xE2\x80\xA8\xE2\x80\xA9", "\x01\x1f", "\xC3\xA9\xF0\x9F\x98\x80"}) {
    json::Writer w;
    w.beginObject();
    w.key("text");
    w.string(text);
    w.endObject();
    std::string decoded;
    Result<json::Document> doc = json::parse(w.text(), json::InputMode::WholeInput);
    ASSERT_TRUE(doc.has_value()) << w.text();
    for (const auto member : doc->root().members()) decoded = member.value.string();
    EXPECT_EQ(decoded, text);
  }
}

TEST(JsonWriter, StructureIsCompact) {
  json::Writer w;
  w.beginObject();
  w.key("a");
  w.integer(-9223372036854775807 - 1);
  w.key("b");
  w.beginArray();
  w.boolean(true);
  w.boolean(false);
  w.null();
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.endArray();
  w.key("c");
  w.stringList(std::nullopt);
  w.key("d");
  w.stringList(std::vector<std::string>{});
  w.key("e");
  w.stringList(std::vector<std::string>{"x", "y"});
  w.key("f");
  w.integer(0);
  w.endObject();
  EXPECT_EQ(w.text(), R"({"a":-9223372036854775808,"b":[true,false,null,{},[]],"c":null,"d":[],)"
                      R"("e":["x","y"],"f":0})");
}

TEST(JsonWriter, MapKeysComeOutInAscendingByteOrder) {
  json::Writer w;
  w.stringMap({{"username", "u"},
               {"public_key", "k"},
               {"\xC3\xA9", "high byte sorts last"},
               {"Name", "capital sorts first"},
               {"name", "n"},
               {"os", "windows"},
               {"", "empty"}});
  EXPECT_EQ(w.text(), R"({"":"empty","Name":"capital sorts first","name":"n","os":"windows",)"
                      R"("public_key":"k","username":"u",)"
                      "\"\xC3\xA9\":\"high byte sorts last\"}");
}

}  // namespace
}  // namespace norvane
