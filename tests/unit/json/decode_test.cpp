#include "json/decode.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

// A record with one field of every kind the decoder supports, nested lists included.
struct Item {
  int64_t n = 0;
  std::string s;
};

struct Sample {
  int64_t count = 0;
  std::string text;
  bool flag = false;
  std::optional<std::vector<std::string>> names;
  std::optional<std::vector<Item>> items;
};

static bool decodeValue(const json::Value& v, Item& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{json::field<&Item::n>("n"), json::field<&Item::s>("s")};
  return json::decodeRecord(v, out, fields, failure);
}

static bool decodeValue(const json::Value& v, Sample& out, json::DecodeFailure& failure) {
  static constexpr std::array fields{
      json::field<&Sample::count>("count"), json::field<&Sample::text>("text"),
      json::field<&Sample::flag>("flag"),   json::field<&Sample::names>("names"),
      json::field<&Sample::items>("items"),
  };
  return json::decodeRecord(v, out, fields, failure);
}

Result<Sample> decodeSample(std::string_view input,
                            json::InputMode mode = json::InputMode::WholeInput) {
  Sample s;
  if (Result<void> decoded = json::decode(input, mode, s); !decoded) return fail(decoded.error());
  return s;
}

std::string textOf(std::string_view input) {
  Result<Sample> r = decodeSample(input);
  EXPECT_TRUE(r.has_value()) << input << ": " << (r ? "" : r.error().message());
  return r ? r->text : "";
}

TEST(JsonInputMode, WholeInputAllowsOnlyWhiteSpaceAfterTheValue) {
  EXPECT_TRUE(decodeSample(" \t\r\n{\"count\":1} \n").has_value());
  for (std::string_view bad : {"{} x", "{}{}", "{} null", "{},", "null null"}) {
    EXPECT_FALSE(decodeSample(bad).has_value()) << bad;
  }
  EXPECT_EQ(decodeSample("{} x").error().message(),
            "json: unexpected data after the value at offset 3");
}

TEST(JsonInputMode, FirstValueIgnoresWhatFollows) {
  const auto first = json::InputMode::FirstValue;
  Result<Sample> r = decodeSample("{\"count\":7} trailing garbage {", first);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->count, 7);
  EXPECT_EQ(decodeSample("{\"count\":7}{\"count\":8}", first)->count, 7);
  // The first value itself must still be complete and well formed.
  EXPECT_FALSE(decodeSample("{\"count\":7", first).has_value());
  EXPECT_FALSE(decodeSample("{\"count\":}", first).has_value());
}

TEST(JsonInputMode, EmptyInputIsAnErrorInBothModes) {
  for (auto mode : {json::InputMode::WholeInput, json::InputMode::FirstValue}) {
    for (std::string_view input : {"", "  \n"}) {
      Result<Sample> r = decodeSample(input, mode);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "json: empty input");
    }
  }
}

TEST(JsonDecode, TopLevelMustBeAnObjectOrNull) {
  EXPECT_TRUE(decodeSample("null").has_value());
  EXPECT_TRUE(decodeSample("{}").has_value());
  for (std::string_view bad : {"[]", "1", "\"x\"", "true"}) {
    Result<Sample> r = decodeSample(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message().rfind("json: expected an object, found ", 0), 0)
        << r.error().message();
  }
}

TEST(JsonDecode, IntegersAreSigned64Bit) {
  struct Case {
    std::string_view number;
    std::optional<int64_t> value;  // nothing: a wrong type
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},   // 2^63
      {"-9223372036854775809", std::nullopt},  // below -2^63
      {"18446744073709551616", std::nullopt},
      {"1.0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e2", std::nullopt},
      {"1E0", std::nullopt},
      {"-0.0", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<Sample> r = decodeSample("{\"count\":" + std::string(c.number) + "}");
    ASSERT_EQ(r.has_value(), c.value.has_value()) << c.number;
    if (c.value) {
      EXPECT_EQ(r->count, *c.value) << c.number;
    }
  }
}

TEST(JsonDecode, WrongTypeAnywhereMakesTheInputInvalidAndNamesThePlace) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"text":5})", "json: text: expected a string, found an integer"},
      {R"({"flag":"true"})", "json: flag: expected a boolean, found a string"},
      {R"({"flag":0})", "json: flag: expected a boolean, found an integer"},
      {R"({"names":"a"})", "json: names: expected an array, found a string"},
      {R"({"names":["a",1]})", "json: names[1]: expected a string, found an integer"},
      {R"({"items":[{"n":1},{"n":"2"}]})", "json: items[1].n: expected an integer, found a string"},
      {R"({"items":[{"n":1.5}]})",
       "json: items[0].n: expected an integer, found a number that is not a 64-bit integer"},
      {R"({"items":[[]]})", "json: items[0]: expected an object, found an array"},
      // A wrong type stops the input even when a later duplicate would be fine.
      {R"({"count":"x","count":1})", "json: count: expected an integer, found a string"},
  };
  for (const Case& c : cases) {
    Result<Sample> r = decodeSample(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(JsonDecode, KeysMatchExactlyOrIgnoringCaseAndTheLaterDuplicateWins) {
  Result<Sample> r = decodeSample(
      R"({"COUNT":1,"Text":"a","text":"b","FlAg":true,"names":["x"],"NAMES":["y","z"],)"
      R"("unknown":{"deep":[1,{"count":99}]},"count ":5,"coun":6})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->count, 1);
  EXPECT_EQ(r->text, "b");
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->names, (std::vector<std::string>{"y", "z"}));
}

TEST(JsonDecode, DuplicatesApplyInDocumentOrderAcrossSpellings) {
  EXPECT_EQ(decodeSample(R"({"text":"a","TEXT":"b"})")->text, "b");
  EXPECT_EQ(decodeSample(R"({"TEXT":"a","text":"b"})")->text, "b");
  // A later list replaces an earlier one whole, even a longer one.
  Result<Sample> r = decodeSample(R"({"items":[{"n":1},{"n":2}],"items":[{"s":"x"}]})");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->items->size(), 1u);
  EXPECT_EQ((*r->items)[0].n, 0);
  EXPECT_EQ((*r->items)[0].s, "x");
}

TEST(JsonDecode, NullLeavesValuesAndMakesListsAbsent) {
  Result<Sample> r = decodeSample(
      R"({"count":null,"text":null,"flag":null,"names":null,"items":[null,{"n":null}]})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(r->text, "");
  EXPECT_FALSE(r->flag);
  EXPECT_FALSE(r->names.has_value());
  ASSERT_EQ(r->items->size(), 2u);
  EXPECT_EQ((*r->items)[1].n, 0);

  EXPECT_FALSE(decodeSample(R"({"names":["a"],"names":null})")->names.has_value());
  EXPECT_EQ(decodeSample(R"({"names":[]})")->names, std::vector<std::string>{});
  EXPECT_EQ(decodeSample(R"({"names":["a",null]})")->names, (std::vector<std::string>{"a", ""}));
  // As in Go, null is no assignment for a text or a number: an earlier duplicate stays.
  EXPECT_EQ(decodeSample(R"({"text":"a","text":null})")->text, "a");
}

TEST(JsonKeys, CaseFoldingFollowsUnicodeSimpleFolding) {
  struct Case {
    std::string_view key;
    std::string_view name;
    bool equal;
  };
  const Case cases[] = {
      {"public_key", "public_key", true},
      {"PUBLIC_KEY", "public_key", true},
      {"Public_Key", "public_key", true},
      {"public_\xE2\x84\xAA"
       "ey",
       "public_key", true},  // KELVIN SIGN folds to k
      {"\xC5\xBF"
       "ubnet",
       "subnet", true},  // LONG S folds to s
      {"publ\xC4\xB1"
       "c_key",
       "public_key", false},  // dotless i does not fold to i
      {"public-key", "public_key", false},
      {"public_ke", "public_key", false},
      {"public_keys", "public_key", false},
      {"", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json::equalFoldKey(c.key, c.name), c.equal) << c.key;
}

TEST(JsonStrings, EscapesAreResolvedAndInvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string_view json;  // the inside of a JSON string
    std::string_view text;
  };
  const Case cases[] = {
      {R"(a\"b\\c\/d\b\f\n\r\t)", "a\"b\\c/d\b\f\n\r\t"},
      {R"(\u0041\u00e9\u20ac)", "A\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // One replacement per byte that does not belong to a valid sequence.
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC"},
      // An escaped surrogate without its partner is U+FFFD; a partner after it still pairs.
      {R"(\ud800)", "\xEF\xBF\xBD"},
      {R"(\udc00x)", "\xEF\xBF\xBDx"},
      {R"(\ud800\u0041)",
       "\xEF\xBF\xBD"
       "A"},
      {R"(\ud800\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      // An escaped backslash before "ud800" is text, not an escape.
      {R"(\\ud800)", "\\ud800"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textOf("{\"text\":\"" + std::string(c.json) + "\"}"), c.text) << c.json;
  }
  // A long string reaches the document in several parts; escapes and repairs must not depend
  // on where the parts are cut.
  std::string json, text;
  for (int i = 0; i < 5000; ++i) {
    json += "\\u00e9\xC3\xA9\xFF\\n";
    text += "\xC3\xA9\xC3\xA9\xEF\xBF\xBD\n";
  }
  EXPECT_EQ(textOf("{\"text\":\"" + json + "\"}"), text);
  // Keys are repaired the same way, so a broken key cannot match a field.
  EXPECT_EQ(decodeSample("{\"t\xFF"
                         "xt\":\"a\"}")
                ->text,
            "");
}

TEST(JsonSyntax, MalformedInputIsAnError) {
  for (std::string_view bad :
       {"{", "{\"text\"}", "{\"text\":\"a}", "{'text':'a'}", "{\"text\":\"a\",}", "[1,]",
        "{\"text\":\"a\x01\"}", "{\"count\":01}", "{\"count\":+1}", "{\"text\":\"\\x\"}",
        "/* c */{}", "{\"count\":NaN}", "{\"text\":\"\\ud800\"", "nul"}) {
    EXPECT_FALSE(decodeSample(bad).has_value()) << bad;
  }
}

TEST(JsonSyntax, DeepNestingIsLimitedWithoutExhaustingTheStack) {
  auto nested = [](std::size_t depth) {
    return "{\"unknown\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(decodeSample(nested(json::kMaxDepth - 1)).has_value());
  Result<Sample> deep = decodeSample(nested(json::kMaxDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "json: nested deeper than 1000 levels");
  EXPECT_FALSE(decodeSample(nested(1'000'000)).has_value());
}

}  // namespace
}  // namespace norvane
