/*
 * Registers the handlers for clock queries, the configuration handshake and the emergency stop.
 * They work on the firmware context passed to them; the module itself remembers only whether a
 * configuration has begun and how many clock queries it left unanswered. The options can make it
 * fall silent or claim to be configured.
 */
#include "sim/base_commands.h"

#include <string>

namespace {

uint32_t int_param(const ParseResult& message, const char* name)
{
    auto found = message.int_params.find(name);
    return found == message.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

// Keeps the low 32 bits, so a clock of 4294967301 is sent as 5.
std::string low_word(uint64_t clock)
{
    return std::to_string(static_cast<uint32_t>(clock));
}

}  // namespace

void BaseCommands::add_commands(FirmwareCommandTable& table)
{
    table["12"] = {[this](const ParseResult&, FirmwareContext& firmware) {
                       firmware.answer("70 1=0 2=" + low_word(firmware.clock()));
                   },
                   true};
    table["40"] = {[this](const ParseResult&, FirmwareContext& firmware) {
                       // A negative limit turns the muting off. With 5, queries are answered until
                       // the session time reaches 5, then only counted; "12" still answers.
                       if (options_.mute_clock_after >= 0 && firmware.session_time() >= options_.mute_clock_after) {
                           ++ignored_;
                           return;
                       }
                       firmware.answer("71 1=" + low_word(firmware.clock()));
                   },
                   true};
    table["59"] = {[this](const ParseResult&, FirmwareContext& firmware) {
                       bool configured = firmware.configured();
                       // Claimed until the host sends a configuration of its own:
                       // a retried "59" must get the same answer.
                       if (options_.claim_configured && !configuration_received_)
                           configured = true;
                       // The claim changes only the first value; the checksum is still the
                       // firmware's own.
                       firmware.answer("72 1=" + std::to_string(configured ? 1 : 0) + " 2=" +
                                       std::to_string(firmware.config_checksum()) + " 3=0 4=0");
                   },
                   true};
    table["18"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       // From here on "59" gives the firmware's real state, as no handler clears
                       // the flag again.
                       configuration_received_ = true;
                       firmware.begin_configuration(int_param(message, "1"));
                   },
                   false};
    table["02"] = {[](const ParseResult& message, FirmwareContext& firmware) {
                       firmware.finish_configuration(int_param(message, "1"));
                   },
                   false};
    table["36"] = {[](const ParseResult&, FirmwareContext& firmware) {
                       // The handler checks neither configuration nor an earlier shutdown first.
                       firmware.enter_shutdown(SIM_SHUTDOWN_EMERGENCY_STOP, false);
                   },
                   true};
}
