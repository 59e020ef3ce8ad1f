/*
 * Builds items through the C interface, prints them and compares the result character by
 * character. The number tests print one bare item; the layout tests print whole trees, either
 * formatted with tabs and line breaks or compact. Heap-built roots are held in JsonTree, so
 * members are added through the raw pointer and go away with their root. Text handed back as a
 * plain pointer is released with json_free instead.
 */
#include "platform/json.h"
#include "tests/support/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string number_text(const JsonTree& item)
{
    return json_text(item.get(), false);
}

} // namespace

TEST(JsonNumberText, FixedPointDigitsCutAfterTheFourteenth)
{
    // Decimals after the fourteenth are dropped, not rounded: the double nearest 3.14159 is
    // 3.14158999999999988..., so the text ends in 8999999999. A negative value moves down, not
    // toward zero: -0.1 is held as -0.1000000000000000055 and prints as -0.10000000000001, while
    // 0.1 loses its trailing zeros. Values that binary holds exactly, such as -0.25, show neither
    // effect.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {0.25, "0.25"},
        {210.5, "210.5"},
        {100.0, "100"},
        {-1.5, "-1.5"},
        {-0.25, "-0.25"},
        {3.14159, "3.14158999999999"},
        {12.34, "12.33999999999999"},
        {-0.1, "-0.10000000000001"},
        {2.5, "2.5"},
        {0.000000000000001, "0"},
        {0.0, "0"},
        {-7.0, "-7"},
        {2147483647.0, "2147483647"},
        {-2147483648.0, "-2147483648"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        // Integer parts beyond 32 bits print in full.
        {3000000000.0, "3000000000"},
        {-3000000000.0, "-3000000000"},
        {5000000000.5, "5000000000.5"},
        {-5000000000.5, "-5000000000.5"},
        {1e20, "100000000000000000000"},
        {9007199254740993.0, "9007199254740992"},
        {1e24, "999999999999999983222784"},
    };
    for (const auto& c : cases) {
        JsonTree item(json_create_number(c.value));
        EXPECT_EQ(number_text(item), c.text) << c.value;
    }
}

TEST(JsonNumberText, SixtyFourBitItemsPrintTheirExactValue)
{
    // The largest value shows that the text comes from the 64-bit field: as a double it rounds up
    // to 9223372036854775808, one more than expected here. int_value stays 0 even for values that
    // would fit an int, such as -5.
    const struct {
        int64_t value;
        const char* text;
    } cases[] = {
        {int64_t{1} << 40, "1099511627776"},
        {1700000000123, "1700000000123"},
        {0, "0"},
        {-5, "-5"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        JsonTree item(json_create_int64(c.value));
        EXPECT_EQ(item->number_kind, JSON_NUMBER_INT64);
        EXPECT_EQ(item->int_value, 0);
        EXPECT_EQ(item->double_value, static_cast<double>(c.value));
        EXPECT_EQ(number_text(item), c.text) << c.value;
    }
}

TEST(JsonNumberText, LongerThanTwentyFiveCharactersFailsTheWholePrint)
{
    // 1e25 has 26 digits; -9e24 has 25 digits and its sign.
    for (double value : {1e25, -9e24, 1e300, -1e300}) {
        JsonTree object(json_create_object());
        json_add_string_to_object(object.get(), "name", "x");
        json_add_number_to_object(object.get(), "n", value);
        EXPECT_EQ(json_text(object.get()), "<null>") << value;
        EXPECT_EQ(json_text(object.get(), false), "<null>") << value;
        // For 1e25 and -9e24 this buffer has ample room, so the -1 comes from the 25-character
        // limit and not from the buffer size.
        char text[64];
        EXPECT_EQ(json_format_number(object->child->next, text, sizeof(text)), -1);
    }
    JsonTree fits(json_create_number(9e24));
    EXPECT_EQ(number_text(fits), "9000000000000000385875968");
}

TEST(JsonLayout, FormattedObjectsArraysAndEmptyOnes)
{
    JsonTree object(json_create_object());
    json_add_number_to_object(object.get(), "a", 1);
    json_item_t* b = json_add_array_to_object(object.get(), "b");
    json_add_item_to_array(b, json_create_number(1));
    json_add_item_to_array(b, json_create_number(2));
    json_add_object_to_object(object.get(), "c");
    EXPECT_EQ(json_text(object.get()), "{\n\t\"a\":\t1,\n\t\"b\":\t[1, 2],\n\t\"c\":\t{\n\t}\n}");
    EXPECT_EQ(json_text(object.get(), false), "{\"a\":1,\"b\":[1,2],\"c\":{}}");

    // Objects indent by their own depth and arrays add no level: in the fourth case q sits inside
    // three objects and one array and gets three tabs. An empty formatted object still breaks the
    // line, while an empty array stays closed up.
    const struct {
        const char* parsed;
        const char* formatted;
    } cases[] = {
        {"{}", "{\n}"},
        {"[]", "[]"},
        {"[{\"k\":true},null]", "[{\n\t\"k\":\ttrue\n}, null]"},
        {"{\"o\":{\"p\":[false,{\"q\":\"r\"}]}}", "{\n\t\"o\":\t{\n\t\t\"p\":\t[false, {\n\t\t\t\"q\":\t\"r\"\n\t\t}]\n\t}\n}"},
        {"\"text\"", "\"text\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_text(json_tree(c.parsed).get()), c.formatted) << c.parsed;
}

TEST(JsonLayout, StringEscapes)
{
    const struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"a\tb\x01", "\"a\\tb\\u0001\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\b\f\n\r\x1f", "\"\\b\\f\\n\\r\\u001f\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        JsonTree item(json_create_string(c.text));
        EXPECT_EQ(json_text(item.get()), c.printed);
    }
    JsonTree object(json_create_object());
    json_add_null_to_object(object.get(), "k\"ey");
    EXPECT_EQ(json_text(object.get(), false), "{\"k\\\"ey\":null}");
}

TEST(JsonPrint, RawReferencesAndCallerBuffers)
{
    JsonTree object(json_create_object());
    json_add_raw_to_object(object.get(), "raw", "[1,2 ,3]");
    static const char shared[] = "shared";
    json_add_item_to_object(object.get(), "ref", json_create_string_reference(shared));
    EXPECT_EQ(json_text(object.get(), false), "{\"raw\":[1,2 ,3],\"ref\":\"shared\"}");

    char buffer[64];
    EXPECT_EQ(json_print_preallocated(object.get(), buffer, sizeof(buffer), 0), 1);
    EXPECT_STREQ(buffer, "{\"raw\":[1,2 ,3],\"ref\":\"shared\"}");
    // The compact text has 31 characters and its terminator, so ten bytes cannot hold it and the
    // call reports 0.
    EXPECT_EQ(json_print_preallocated(object.get(), buffer, 10, 0), 0);

    // A text far beyond the first 256 bytes, grown from a small start.
    JsonTree array(json_create_array());
    for (int i = 0; i < 500; ++i)
        json_add_item_to_array(array.get(), json_create_number(i));
    // The formatted text is 2390 characters long: 1390 digits, 499 separators of two characters
    // and two brackets.
    char* grown = json_print_buffered(array.get(), 1, 1);
    ASSERT_NE(grown, nullptr);
    std::string text(grown);
    json_free(grown);
    EXPECT_EQ(text.substr(0, 10), "[0, 1, 2, ");
    EXPECT_EQ(text.substr(text.size() - 5), " 499]");

    EXPECT_EQ(json_print(nullptr), nullptr);
    // A zeroed item carries no type, so there is nothing to print and the result is null, as for a
    // missing item.
    json_item_t invalid{};
    EXPECT_EQ(json_print(&invalid), nullptr);
}
