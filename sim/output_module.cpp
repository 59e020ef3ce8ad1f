/*
 * Plays the part of a microcontroller's output pins: it turns decoded commands into pin values
 * between 0.0 and 1.0, at the clock they are meant for. Commands configure an output, set it at
 * once or queue a value; on_tick applies the queued values that have come due, and apply hands
 * every change to the simulated machine and to the timeline. An output held away from its shutdown
 * value for too long puts the firmware into shutdown, where on_shutdown brings the outputs to
 * their shutdown values.
 */
#include "sim/output_module.h"

#include <algorithm>
#include <cstdio>

namespace {

// A parameter missing from the message reads as 0, so a message without an "id" addresses object
// 0.
uint32_t param(const ParseResult& message, const char* name)
{
    auto found = message.int_params.find(name);
    return found == message.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

double level(uint32_t value)
{
    return value != 0 ? 1.0 : 0.0;
}

}  // namespace

// Registers a handler for each command under its number. The handlers capture `this`, so the
// module must outlive the table.
void OutputModule::add_commands(FirmwareCommandTable& table)
{
    // A digital output: start and shutdown values become 0.0 or 1.0, and parameter 5 is the
    // longest hold in clock ticks, 0 for no limit.
    table["21"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       configure(static_cast<uint8_t>(param(message, "id")), firmware.pin_name(param(message, "2")),
                                 level(param(message, "3")), level(param(message, "4")), param(message, "5"),
                                 firmware);
                   },
                   false};
    // Sets the cycle length that command 63 measures its on-time against. It must follow the
    // configuration, which replaces the whole object.
    table["43"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       if (Output* output = find(message, firmware))
                           output->cycle_ticks = param(message, "2");
                   },
                   false};
    // Takes effect at the current clock and passes by the queue; values already queued stay there
    // and are applied later.
    table["62"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       if (Output* output = find(message, firmware))
                           apply(*output, static_cast<int>(param(message, "id")), firmware.clock(),
                                 level(param(message, "2")), false, firmware);
                   },
                   false};
    table["63"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       Output* output = find(message, firmware);
                       if (output == nullptr)
                           return;
                       // With a cycle of 1000 ticks, 250 gives 0.25, 1000 or more gives 1.0 and 0
                       // gives 0.0. Without a cycle any value but 0 gives 1.0.
                       uint32_t on_ticks = param(message, "3");
                       // Without a cycle the value is a level; with one, the on-time of each cycle.
                       double value = output->cycle_ticks == 0 || on_ticks >= output->cycle_ticks
                                          ? level(on_ticks)
                                          : static_cast<double>(on_ticks) / output->cycle_ticks;
                       queue(*output, static_cast<int>(param(message, "id")),
                             firmware.extend_clock32(param(message, "2")), value, firmware);
                   },
                   false};
    table["90"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       // The scale is the number that means fully on: with a scale of 255, 51
                       // gives 0.2. Larger numbers are capped at 1.0.
                       double scale = firmware.pwm_scale();
                       configure(static_cast<uint8_t>(param(message, "id")), firmware.pin_name(param(message, "2")),
                                 std::min(1.0, param(message, "4") / scale), std::min(1.0, param(message, "5") / scale),
                                 param(message, "6"), firmware);
                   },
                   false};
    table["91"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       if (Output* output = find(message, firmware))
                           queue(*output, static_cast<int>(param(message, "id")),
                                 firmware.extend_clock32(param(message, "2")),
                                 std::min(1.0, param(message, "3") / firmware.pwm_scale()), firmware);
                   },
                   false};
    // Pins set once, without an object: no queue, no hold time, no shutdown value.
    table["06"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       // A temporary that outputs_ never holds, so neither on_tick nor on_shutdown
                       // will touch this pin; the timeline shows it with the id -1.
                       Output pin_only;
                       pin_only.pin = firmware.pin_name(param(message, "1"));
                       apply(pin_only, -1, firmware.clock(), level(param(message, "2")), false, firmware);
                   },
                   false};
    table["89"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       Output pin_only;
                       pin_only.pin = firmware.pin_name(param(message, "1"));
                       apply(pin_only, -1, firmware.clock(), std::min(1.0, param(message, "3") / firmware.pwm_scale()),
                             false, firmware);
                   },
                   false};
}

// Gives null for an id that was never configured and counts it; the handlers then do nothing.
OutputModule::Output* OutputModule::find(const ParseResult& message, FirmwareContext& firmware)
{
    auto found = outputs_.find(static_cast<int>(param(message, "id")));
    if (found != outputs_.end())
        return &found->second;
    // An object the configuration never made: nothing to drive (link tests
    // send such commands to see them on the wire).
    (void)firmware;
    ++unknown_objects_;
    return nullptr;
}

// Starts the object afresh, so configuring an id again drops its queue and cycle length. The
// shutdown value and the hold time must be stored before apply, which works out the deadline from
// them.
void OutputModule::configure(uint8_t oid, const std::string& pin, double start, double shutdown, uint64_t max_hold,
                             FirmwareContext& firmware)
{
    Output& output = outputs_[oid];
    output = Output();
    output.pin = pin;
    output.shutdown_value = shutdown;
    output.max_hold_ticks = max_hold;
    apply(output, oid, firmware.clock(), start, false, firmware);
}

// Accepts a value for a given clock. A value for the future waits in the queue; a late one is
// counted, and is applied at once if nothing is waiting.
void OutputModule::queue(Output& output, int oid, uint64_t clock, double value, FirmwareContext& firmware)
{
    uint64_t now = firmware.clock();
    bool late = clock <= now;
    if (late)
        ++late_;
    // Late within the grace: it takes effect at its own clock.
    uint64_t at = late && static_cast<double>(now - clock) > grace_ * firmware.clock_freq() ? now : clock;
    // A late value still goes behind those already waiting, so that values take effect in the
    // order they were sent.
    if (!output.queue.empty() || !late) {
        output.queue.push_back(Queued{late ? at : clock, value, late});
        return;
    }
    // The old value may have outlived its hold time before this one arrived; then the shutdown
    // wins and the new value is dropped.
    if (!hold_expired(output, at, firmware))
        apply(output, oid, at, value, true, firmware);
}

// The one place where an output changes: value, deadline, machine and timeline are kept in step
// here.
void OutputModule::apply(Output& output, int oid, uint64_t clock, double value, bool late, FirmwareContext& firmware)
{
    output.value = value;
    // Each change renews the deadline, and 0 means none. Set at clock 1000 with a hold of 500
    // ticks, the value may stay until 1500; the shutdown value may stay for ever.
    output.hold_deadline = output.max_hold_ticks != 0 && value != output.shutdown_value
                               ? clock + output.max_hold_ticks
                               : 0;
    firmware.machine().set_output(firmware.chip(), output.pin, value, firmware.time_at(clock));
    timeline_.record(OutputChange{clock, oid, output.pin, value, late});
}

bool OutputModule::hold_expired(const Output& output, uint64_t clock, FirmwareContext& firmware)
{
    // The deadline itself is still in time: with 1500, a clock of 1500 passes and 1501 shuts down.
    if (output.hold_deadline == 0 || clock <= output.hold_deadline)
        return false;
    // A heater's output outlives its hold time when the host stops renewing
    // it: the line tells which output, beside the printer's own "reason 3".
    if (!firmware.is_shutdown())
        std::fprintf(stderr, "mcu-sim: shutdown (reason %u): output %s held %.3f longer than its maximum hold time (%.2f s)\n",
                     static_cast<unsigned>(SIM_SHUTDOWN_MAX_HOLD), output.pin.c_str(), output.value,
                     static_cast<double>(output.max_hold_ticks) / firmware.clock_freq());
    firmware.enter_shutdown(SIM_SHUTDOWN_MAX_HOLD, true);
    return true;
}

void OutputModule::on_tick(FirmwareContext& firmware)
{
    if (firmware.is_shutdown())
        return;
    uint64_t now = firmware.clock();
    for (auto& entry : outputs_) {
        Output& output = entry.second;
        // Several values may have come due since the last tick; they are applied one by one, each
        // at its own clock, so the timeline does not depend on how often ticks come.
        while (!output.queue.empty() && output.queue.front().clock <= now) {
            Queued next = output.queue.front();
            output.queue.pop_front();
            // Checked against the clock of the next value, before apply renews the deadline: a
            // value for 1600 does not rescue an output whose hold ended at 1500.
            if (hold_expired(output, next.clock, firmware))
                return;
            apply(output, entry.first, next.clock, next.value, next.late, firmware);
        }
        // Catches an output for which no further value came at all.
        if (hold_expired(output, now, firmware))
            return;
    }
}

void OutputModule::on_shutdown(FirmwareContext& firmware)
{
    uint64_t now = firmware.clock();
    for (auto& entry : outputs_) {
        Output& output = entry.second;
        // The queue is emptied so that no value from before the shutdown can switch an output on
        // again later, and the hold limit goes too, so that a value set afterwards starts no new
        // deadline.
        output.queue.clear();
        output.max_hold_ticks = 0;
        if (output.value != output.shutdown_value)
            apply(output, entry.first, now, output.shutdown_value, false, firmware);
    }
}

void OutputModule::on_new_configuration(FirmwareContext& firmware)
{
    (void)firmware;
    // Forgets the objects without driving their pins; later commands for the old ids count as
    // unknown until they are configured again.
    outputs_.clear();
}

std::string OutputModule::summary() const
{
    return std::to_string(timeline_.changes().size()) + " output changes kept, " + std::to_string(late_) +
           " late, " + std::to_string(unknown_objects_) + " for unknown objects";
}
