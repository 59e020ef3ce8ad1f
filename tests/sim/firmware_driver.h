// Drives the simulated firmware in-process with command texts, as the host
// would send them, at chosen host times; returns what it sends back as texts.
#pragma once

#include "mcu/message_dictionary.h"
#include "sim/firmware_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class FirmwareDriver {
public:
    static constexpr double FREQ = 200000000.0;
    static constexpr double START = 10.0;

    explicit FirmwareDriver(const FirmwareOptions& options = FirmwareOptions())
        : handler(std::make_unique<FirmwareHandler>("ring", FREQ, START, nullptr, options))
    {
    }

    // The MCU clock at host time `time`.
    static uint64_t clock_at(double time) { return static_cast<uint64_t>((time - START) * FREQ); }

    std::vector<std::string> send(const std::vector<std::string>& texts, double now)
    {
        std::vector<uint8_t> payload;
        for (const std::string& text : texts) {
            std::vector<uint8_t> message = dictionary.encode_command(text);
            EXPECT_FALSE(message.empty()) << text;
            payload.insert(payload.end(), message.begin(), message.end());
        }
        std::vector<SimMessage> out;
        handler->on_payload(payload.data(), payload.size(), now, &out);
        return texts_of(out);
    }
    // One command whose byte strings travel apart from its text, as the host sends them.
    std::vector<std::string> send_bytes(const std::string& text, const std::vector<std::string>& byte_strings,
                                        double now)
    {
        EncodedCommand encoded = dictionary.encode_command_parts(text, byte_strings);
        EXPECT_TRUE(encoded.ok()) << text;
        std::vector<SimMessage> out;
        handler->on_payload(encoded.bytes.data(), encoded.bytes.size(), now, &out);
        return texts_of(out);
    }
    std::vector<std::string> tick(double now)
    {
        std::vector<SimMessage> out;
        handler->on_tick(now, &out);
        return texts_of(out);
    }
    // Ticks every 10 ms from `from` up to `to`; every message sent meanwhile.
    std::vector<std::string> run(double from, double to)
    {
        std::vector<std::string> all;
        for (double now = from; now <= to + 1e-9; now += 0.01) {
            std::vector<std::string> texts = tick(now);
            all.insert(all.end(), texts.begin(), texts.end());
        }
        return all;
    }
    std::vector<std::string> texts_of(const std::vector<SimMessage>& messages)
    {
        std::vector<std::string> texts;
        for (const SimMessage& message : messages) {
            ParseResult decoded;
            size_t position = 0;
            EXPECT_EQ(dictionary.decode_next(message.data(), message.size(), position, decoded), DecodeStatus::Ok);
            texts.push_back(dictionary.format_command_text(decoded));
        }
        return texts;
    }
    std::string pin(const std::string& name) const { return std::to_string(dictionary.pin_number(name)); }

    MessageDictionary dictionary;
    std::unique_ptr<FirmwareHandler> handler;
};
