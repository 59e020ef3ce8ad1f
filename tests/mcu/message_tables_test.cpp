/*
 * Checks that the static message tables agree with each other and with the lookup maps a
 * MessageDictionary builds from them. Formats describe a message as text, descriptors describe it
 * as numbers, and the specifier codes link the two. A change to one table has to be matched in the
 * other, or the cross-check over the formats fails.
 */
#include "mcu/message_dictionary.h"
#include "mcu/message_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace {

TEST(ParamTypes, SpecifierCodes)
{
    // The whole specifier has to match: "%u " with a trailing blank, "u" and the empty text all
    // give 20, the code for anything not in the list.
    const struct {
        const char* specifier;
        int code;
    } cases[] = {{"%u", 0},   {"%i", 1},    {"%hu", 2},  {"%hi", 3}, {"%c", 4}, {"%s", 5},
                 {"%.*s", 6}, {"%*s", 7},   {"%d", 20},  {"", 20},   {"%u ", 20}, {"u", 20}};
    for (const auto& c : cases)
        EXPECT_EQ(lookup_param_type(c.specifier), c.code) << c.specifier;
}

TEST(MessageTables, DescriptorsAreIndexedById)
{
    // Every id in the range has a descriptor, even one without a format such as 0, so a descriptor
    // alone does not mean a message can be decoded.
    for (int id = 0; id < MESSAGE_ID_COUNT; ++id) {
        const MessageDescriptor* descriptor = find_message_descriptor(id);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->id, id);
        EXPECT_LE(descriptor->param_count, 8);
        EXPECT_GE(descriptor->size, 6);
        EXPECT_LE(descriptor->size, 64);
    }
    EXPECT_EQ(find_message_descriptor(-1), nullptr);
    EXPECT_EQ(find_message_descriptor(MESSAGE_ID_COUNT), nullptr);
}

TEST(MessageTables, EveryFormatAgreesWithItsDescriptor)
{
    std::set<int> ids;
    for (const MessageFormat& format : message_formats) {
        SCOPED_TRACE(format.text);
        // insert reports false for an id seen before, which catches two formats sharing one id.
        EXPECT_TRUE(ids.insert(format.id).second);
        const std::string text = format.text;
        // Room for two digits and the terminator; ids below 10 are written with a leading zero, so
        // 5 is named "05".
        char name[3];
        std::snprintf(name, sizeof name, "%02d", format.id);
        EXPECT_EQ(text.substr(0, text.find(' ')), name);

        const MessageDescriptor& descriptor = *find_message_descriptor(format.id);
        MessageDictionary::ParamList params = MessageDictionary::split_params(text);
        ASSERT_EQ(params.size(), descriptor.param_count);
        // Starts with five framing bytes and one id byte, then adds the longest encoding of each
        // parameter: five bytes for 32 bits, three for 16 bits, two for a byte. tick=%u and
        // sid=%hu give 6 + 5 + 3 = 14.
        int block_size = 6;
        bool open_length = false;
        for (size_t i = 0; i < params.size(); ++i) {
            int code = lookup_param_type(params[i].second);
            EXPECT_EQ(code, descriptor.param_types[i]) << i;
            open_length |= param_type_is_bytes(code);
            block_size += (code == PARAM_U32 || code == PARAM_I32) ? 5 : (code == PARAM_BYTE ? 2 : 3);
        }
        if (params.empty()) {
            EXPECT_EQ(text.back(), ' ');
        }
        // Only a firmware message without byte strings has a computed size; the rest carry the
        // full 64.
        bool fixed = format.direction == MessageDirection::McuToHost && !open_length;
        EXPECT_EQ(descriptor.size, fixed ? block_size : 64);
    }
    EXPECT_EQ(ids.size(), MESSAGE_FORMAT_COUNT);
}

TEST(MessageTables, DriverUartReplyIsSentByTheFirmware)
{
    EXPECT_EQ(find_message_format(86)->direction, MessageDirection::McuToHost);
    EXPECT_EQ(find_message_format(41)->direction, MessageDirection::HostToMcu);
    EXPECT_EQ(find_message_format(71)->direction, MessageDirection::McuToHost);
    EXPECT_EQ(find_message_format(0), nullptr);
}

TEST(MessageDictionaryMaps, ConstructionIsConsistentAndSilent)
{
    testing::internal::CaptureStdout();
    MessageDictionary dictionary;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(dictionary.port_stride(), 32);
    // Equal counts in all three maps show that no two messages share a format text or name, since
    // a duplicate key would leave a map smaller.
    EXPECT_EQ(dictionary.id_formats().size(), 47u + OWN_MESSAGE_COUNT);
    EXPECT_EQ(dictionary.format_ids().size(), 47u + OWN_MESSAGE_COUNT);
    EXPECT_EQ(dictionary.name_ids().size(), 47u + OWN_MESSAGE_COUNT);
    EXPECT_EQ(dictionary.pin_numbers().size(), 157u);
}

TEST(MessageDictionaryMaps, Lookups)
{
    MessageDictionary dictionary;
    EXPECT_EQ(*dictionary.format_of(63), "63 id=%c 2=%u 3=%u");
    EXPECT_EQ(*dictionary.format_of(40), "40 ");
    EXPECT_EQ(dictionary.format_of(0), nullptr);
    EXPECT_EQ(dictionary.id_of_format("17 id=%c 2=%u 3=%hu 4=%hi"), 17);
    // Formats without parameters are keyed without their trailing blank, although format_of still
    // returns it.
    for (const char* key : {"05", "12", "34", "36", "40", "59", "66"})
        EXPECT_TRUE(dictionary.id_of_format(key).has_value()) << key;
    EXPECT_FALSE(dictionary.id_of_format("40 ").has_value());
    EXPECT_EQ(dictionary.id_of_name("02"), 2);
    EXPECT_EQ(dictionary.id_of_name("91"), 91);
    // Names are compared as text, not as numbers, so the leading zero matters.
    EXPECT_FALSE(dictionary.id_of_name("2").has_value());
    EXPECT_EQ(dictionary.id_of_name("config_spi"), 100);
    EXPECT_FALSE(dictionary.id_of_name("config_buttons").has_value());
    EXPECT_EQ(dictionary.direction_of(78), MessageDirection::McuToHost);
    EXPECT_FALSE(dictionary.direction_of(0).has_value());
    EXPECT_THROW(dictionary.format_ids().at("99 id=%c"), std::out_of_range);
    EXPECT_EQ(dictionary.format_ids().size(), 47u + OWN_MESSAGE_COUNT);  // lookups insert nothing
}

TEST(SplitParams, NamesAndSpecifiersInFormatOrder)
{
    using ParamList = MessageDictionary::ParamList;
    EXPECT_EQ(MessageDictionary::split_params("68 tick=%u sid=%hu"),
              (ParamList{{"tick", "%u"}, {"sid", "%hu"}}));
    EXPECT_EQ(MessageDictionary::split_params("40 "), ParamList{});
    // Words without an equals sign are skipped, and the first one in a word ends the name, so
    // "a=b=c" gives "a" and "b=c".
    EXPECT_EQ(MessageDictionary::split_params("x a=b=c d"), (ParamList{{"a", "b=c"}}));
}

} // namespace
