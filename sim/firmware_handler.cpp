#include "sim/firmware_handler.h"

#include <cinttypes>

FirmwareHandler::FirmwareHandler(const char* link, double clock_freq, double start_time, MessageTrace* trace)
    : link_(link), clock_freq_(clock_freq), start_time_(start_time), trace_(trace)
{
}

uint32_t FirmwareHandler::clock_at(double now) const
{
    double ticks = (now - start_time_) * clock_freq_;
    return static_cast<uint32_t>(static_cast<uint64_t>(ticks > 0 ? ticks : 0));
}

void FirmwareHandler::on_payload(const uint8_t* payload, size_t length, double now, std::vector<SimMessage>* replies)
{
    std::vector<ParseResult> messages;
    dictionary_.decode_payload(payload, length, messages);  // what cannot be decoded is counted and logged there
    for (const ParseResult& message : messages) {
        ++messages_;
        if (trace_ != nullptr)
            trace_->write(link_, "host", dictionary_.format_command_text(message));
        answer(message, now, replies);
    }
}

void FirmwareHandler::answer(const ParseResult& message, double now, std::vector<SimMessage>* replies)
{
    auto param = [&message](const char* name) {
        auto found = message.int_params.find(name);
        return found == message.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
    };
    const std::string clock = std::to_string(clock_at(now));
    if (message.name == "12") {
        reply("70 1=0 2=" + clock, replies);
    } else if (message.name == "40") {
        reply("71 1=" + clock, replies);
    } else if (message.name == "59") {
        reply("72 1=" + std::to_string(configured_ ? 1 : 0) + " 2=" + std::to_string(checksum_) + " 3=0 4=0",
              replies);
    } else if (message.name == "18") {
        configured_ = false;
    } else if (message.name == "02") {
        checksum_ = param("1");
        configured_ = true;
    }
}

void FirmwareHandler::reply(const std::string& text, std::vector<SimMessage>* replies)
{
    replies->push_back(dictionary_.encode_command(text));
    ++replies_;
    if (trace_ != nullptr)
        trace_->write(link_, "mcu", text);
}

void FirmwareHandler::print_summary(FILE* out, const char* link) const
{
    std::fprintf(out, "firmware on %s: %" PRIu64 " messages, %" PRIu64 " undecodable, %" PRIu64 " replies\n", link,
                 messages_, undecodable(), replies_);
}
