/*
 * Checks the JSON parser and its companions: how numbers are classified and limited, how escapes
 * are decoded, where parsing stops or fails, how members are found, and how text is minified in
 * place. Most tests parse through json_tree, whose JsonTree holds the parsed items; items looked
 * up in it are plain pointers into that tree. The tests of end and error positions call the parser
 * directly, because those pointers refer to the very text passed in.
 */
#include "platform/json.h"
#include "tests/support/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

TEST(JsonParseNumbers, KindsAndValues)
{
    // A dot or an exponent makes a number decimal even when its value is whole, as in "1e5" and
    // "2.0"; other numbers are of the int64 kind. Integers beyond a range stop at its limit:
    // 1700000000123 gives the largest int32_t, and 9223372036854775808, one above the largest
    // int64_t, gives that largest value, while double_value keeps the magnitude. -0.5 is cut to 0.
    const struct {
        const char* text;
        int kind;
        double value;
        int32_t int_value;
        int64_t int64;  // checked for kind 2
    } cases[] = {
        {"1e5", JSON_NUMBER_DECIMAL, 100000, 100000, 0},
        {"2.0", JSON_NUMBER_DECIMAL, 2, 2, 0},
        {"-0.5", JSON_NUMBER_DECIMAL, -0.5, 0, 0},
        {"-12", JSON_NUMBER_INT64, -12, -12, -12},
        {"1700000000123", JSON_NUMBER_INT64, 1700000000123.0, std::numeric_limits<int32_t>::max(), 1700000000123},
        {"-3000000000", JSON_NUMBER_INT64, -3e9, std::numeric_limits<int32_t>::min(), -3000000000},
        {"9223372036854775808", JSON_NUMBER_INT64, 9223372036854775808.0, std::numeric_limits<int32_t>::max(),
         std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999", JSON_NUMBER_INT64, -1e20, std::numeric_limits<int32_t>::min(),
         std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        JsonTree item = json_tree(c.text);
        ASSERT_TRUE(json_is_number(item.get())) << c.text;
        EXPECT_EQ(item->number_kind, c.kind) << c.text;
        EXPECT_EQ(item->double_value, c.value) << c.text;
        EXPECT_EQ(item->int_value, c.int_value) << c.text;
        if (c.kind == JSON_NUMBER_INT64) {
            EXPECT_EQ(item->value_int64, c.int64) << c.text;
        }
    }
}

TEST(JsonParseNumbers, ExponentMemberAndTimestampRoundTrip)
{
    JsonTree object = json_tree("{\"v\":1e5,\"after\":true}");
    ASSERT_NE(object, nullptr);
    json_item_t* v = json_get_object_item(object.get(), "v");
    EXPECT_EQ(v->double_value, 100000.0);
    EXPECT_EQ(v->number_kind, JSON_NUMBER_DECIMAL);
    EXPECT_TRUE(json_is_true(json_get_object_item(object.get(), "after")));

    JsonTree message = json_tree("{\"timestamp\":1734270000123}");
    int64_t timestamp = 0;
    EXPECT_EQ(json_get_int64_from_object(message.get(), "timestamp", &timestamp), 0);
    EXPECT_EQ(timestamp, 1734270000123);
    EXPECT_EQ(json_text(message.get()), "{\n\t\"timestamp\":\t1734270000123\n}");
    // The value 1e5 is whole but of the decimal kind, so reading it as int64 is refused.
    EXPECT_EQ(json_get_int64_from_object(object.get(), "v", &timestamp), -1);
}

TEST(JsonParseStrings, EscapesAndCodePoints)
{
    // A surrogate pair makes one character: d83d and de00 give 0x10000 + 0x3d * 0x400 + 0x200 =
    // 0x1f600, four bytes in UTF-8. Raw control characters inside a string are kept as they are.
    // An escaped zero is stored too, so the text reads as empty although an x follows.
    const struct {
        const char* text;
        std::string stored;
    } cases[] = {
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
        {"\"\\u00E9\\u00e9\"", "\xc3\xa9\xc3\xa9"},
        {"\"\\u20ac\"", "\xe2\x82\xac"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"a\tb\x01\"", "a\tb\x01"},
        {"\"ab\\uZZZZcd\"", "ab"},  // invalid digits store a zero byte, which ends the text
        {"\"\\u0000x\"", ""},
    };
    for (const auto& c : cases) {
        JsonTree item = json_tree(c.text);
        ASSERT_TRUE(json_is_string(item.get())) << c.text;
        EXPECT_EQ(std::string(json_get_string(item.get())), c.stored) << c.text;
    }
}

TEST(JsonParse, ByteOrderMarkWhitespaceAndTrailingText)
{
    // The byte order mark is skipped, and the control byte 1 after the colon passes as whitespace.
    JsonTree object = json_tree("\xEF\xBB\xBF\n\n\r\n  {\"a\" :\x01[ 1 ,2 ] }\n\n");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(json_get_array_size(json_get_object_item(object.get(), "a")), 2);
    // Text after the first value is ignored, unless the end is required.
    EXPECT_NE(json_tree("[1] garbage"), nullptr);
    const char* end = nullptr;
    const char* text = "[1]  x";
    EXPECT_EQ(json_parse_with_opts(text, &end, 1), nullptr);
    // Trailing blanks are allowed, so the position is that of the x: three bytes of "[1]" and two
    // blanks.
    EXPECT_EQ(end, text + 5);
    JsonTree ended(json_parse_with_opts("[1]  ", &end, 1));
    EXPECT_NE(ended, nullptr);
    // A text that is not NUL-terminated is read up to its length only.
    const char bytes[] = {'[', '1', ',', '2', ']', '[', '9'};
    // Five bytes end right behind the first "]", so the "[9" after it is never seen; four bytes
    // leave the array open and fail.
    JsonTree counted(json_parse_with_length(bytes, 5));
    EXPECT_EQ(json_get_array_size(counted.get()), 2);
    EXPECT_EQ(json_parse_with_length(bytes, 4), nullptr);
}

TEST(JsonParse, NestingLimit)
{
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    JsonTree deepest = json_tree(nested(1000));
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(json_text(deepest.get(), false), nested(1000));
    EXPECT_EQ(json_tree(nested(1001)), nullptr);
    std::string objects;
    for (int i = 0; i < 1001; ++i)
        objects += "{\"k\":";
    objects += "1" + std::string(1001, '}');
    EXPECT_EQ(json_tree(objects), nullptr);
    // Dropping the first five characters, one {"k":, and the last brace leaves 1000 levels, which
    // is just within the limit. Objects thus count like arrays.
    EXPECT_NE(json_tree(objects.substr(5, objects.size() - 6)), nullptr);
}

TEST(JsonParse, SyntaxErrorsGiveNullAndTheirPosition)
{
    // A wrong or missing token is reported where it was expected: in "[1,]" that is the "]" at 3.
    // An unknown word or number is reported at its start, a bad escape at its backslash, and text
    // that ends too early at its end, as with 10 for "[1, [2, [3". Half a surrogate pair counts as
    // a bad escape.
    const struct {
        const char* text;
        size_t error_at;
    } cases[] = {
        {"", 0},
        {"   ", 3},
        {"[1,]", 3},
        {"[1 2]", 3},
        {"{\"a\" 1}", 5},
        {"{\"a\":1,}", 7},
        {"{a:1}", 1},
        {"\"abc", 4},
        {"tru", 0},
        {"-", 0},
        {"+1", 0},
        {"[\"\\x\"]", 2},
        {"\"\\udc00\"", 1},
        {"\"\\ud83d\\u0041\"", 1},
        {"[1, [2, [3", 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_parse(c.text), nullptr) << c.text;
        // For the empty text only the null result is checked, not the position.
        if (c.text[0] != '\0') {
            EXPECT_EQ(json_get_error_ptr() - c.text, static_cast<ptrdiff_t>(c.error_at)) << c.text;
        }
    }
    EXPECT_EQ(json_parse(nullptr), nullptr);
    EXPECT_EQ(json_parse_with_length(nullptr, 3), nullptr);
}

TEST(JsonParse, KeysKeepOrderAndDuplicatesAndAreFoundInAnyCase)
{
    JsonTree object = json_tree("{\"code\":1,\"Name\":\"a\",\"code\":2}");
    ASSERT_EQ(json_get_array_size(object.get()), 3);
    // Of two equal keys the lookup gives the first one; the second is reached by its index, as
    // below.
    EXPECT_EQ(json_get_object_item(object.get(), "Code")->int_value, 1);
    EXPECT_EQ(json_get_object_item(object.get(), "CODE")->int_value, 1);
    EXPECT_TRUE(json_has_object_item(object.get(), "name"));
    EXPECT_EQ(json_get_object_item_case_sensitive(object.get(), "name"), nullptr);
    EXPECT_NE(json_get_object_item_case_sensitive(object.get(), "Name"), nullptr);
    EXPECT_EQ(json_get_object_item(object.get(), "cod"), nullptr);
    EXPECT_EQ(json_get_object_item(object.get(), nullptr), nullptr);
    EXPECT_EQ(json_get_object_item(nullptr, "code"), nullptr);
    EXPECT_EQ(json_get_array_item(object.get(), 2)->int_value, 2);
    JsonTree parsed_true = json_tree("true");
    EXPECT_EQ(parsed_true->int_value, 1);
}

TEST(JsonMinify, RemovesWhitespaceAndCommentsOutsideStrings)
{
    // A writable array, because the text is shortened in place. The escaped quote does not end the
    // string, so the "//" and the blanks in it stay.
    char text[] = "{ \"a b\" : [1, 2], // line\n /* block */ \"c\":\"x // y \\\" z\" }";
    json_minify(text);
    EXPECT_STREQ(text, "{\"a b\":[1,2],\"c\":\"x // y \\\" z\"}");
    json_minify(nullptr);
}
