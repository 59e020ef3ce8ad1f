/*
 * Simulates pulse counters that run on the firmware's clock. The commands fill a map keyed by the
 * counter's id, and on_tick walks that map and runs the polls that have come due. Each poll moves
 * a counter's wave forward, compares the pin's level with the one before, and reports when a
 * report is due. A counter must be configured before it is queried, since a query of an id not in
 * the map only raises a tally.
 */
#include "sim/counter_module.h"

#include <cmath>

namespace {

// A parameter missing from the message reads as 0, so a query without "poll_ticks" leaves its
// counter stopped.
uint32_t param(const ParseResult& message, const char* name)
{
    auto found = message.int_params.find(name);
    return found == message.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

} // namespace

void CounterModule::add_commands(FirmwareCommandTable& table)
{
    table["config_counter"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                                   Counter& counter = counters_[static_cast<int>(param(message, "id"))];
                                   // Configuring an id again starts it from scratch: the count and
                                   // phase go back to 0 and it stays stopped until the next query.
                                   counter = Counter();
                                   counter.pin = firmware.pin_name(param(message, "pin"));
                               },
                               false};
    table["query_counter"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                                  auto found = counters_.find(static_cast<int>(param(message, "id")));
                                  if (found == counters_.end()) {
                                      ++unknown_objects_;
                                      return;
                                  }
                                  Counter& counter = found->second;
                                  // A second query restarts the timing only; count and phase carry
                                  // on from where they were.
                                  counter.next_poll = firmware.extend_clock32(param(message, "clock"));
                                  counter.poll_ticks = param(message, "poll_ticks");
                                  counter.sample_ticks = param(message, "sample_ticks");
                                  counter.next_report = counter.next_poll;
                                  counter.count_clock = counter.next_poll;
                                  counter.level = counter.phase < 0.5;  // a steady pin counts nothing
                                  // Without a poll or report interval the counter stays quiet.
                                  counter.running = counter.poll_ticks != 0 && counter.sample_ticks != 0;
                              },
                              false};
}

void CounterModule::poll(int oid, Counter& counter, FirmwareContext& firmware)
{
    double rate = 0.0;
    if (firmware.machine().tachometer_rate(firmware.chip(), counter.pin, &rate)) {
        // With a rate of 100 and polls a thousandth of a second apart the phase grows by 0.1, so
        // ten polls make one full wave and one rising edge.
        counter.phase += rate * counter.poll_ticks / firmware.clock_freq();
        counter.phase -= std::floor(counter.phase);  // only the position in the wave matters
    }
    bool level = counter.phase < 0.5;
    if (level && !counter.level) {
        ++counter.count;  // wraps at 2^32 as the chip's counter does
        counter.count_clock = counter.next_poll;
    }
    counter.level = level;
    // Checked after the edge is counted, so a report includes the poll that sends it.
    if (counter.next_poll >= counter.next_report) {
        ++reports_;
        firmware.report("counter_state id=" + std::to_string(oid) +
                        " next_clock=" + std::to_string(static_cast<uint32_t>(counter.next_poll + counter.poll_ticks)) +
                        " count=" + std::to_string(counter.count) +
                        " count_clock=" + std::to_string(static_cast<uint32_t>(counter.count_clock)));
        // Steps from the time the report was due, not from the poll that sent it, so late polls do
        // not make the reports drift.
        counter.next_report += counter.sample_ticks;
    }
    counter.next_poll += counter.poll_ticks;
}

void CounterModule::on_tick(FirmwareContext& firmware)
{
    if (firmware.is_shutdown())
        return;
    uint64_t now = firmware.clock();
    for (auto& entry : counters_) {
        Counter& counter = entry.second;
        if (!counter.running)
            continue;
        for (int i = 0; i < CATCH_UP && counter.next_poll <= now; ++i)
            poll(entry.first, counter, firmware);
        if (counter.next_poll <= now) {
            // Too far behind: the polls between are lost, as a stalled chip loses them.
            uint64_t missed = (now - counter.next_poll) / counter.poll_ticks + 1;
            // Lands on the first poll after now while keeping the original spacing: with next_poll
            // 1000, poll_ticks 100 and now 1250, missed is 250 / 100 + 1 = 3 and the next poll is
            // at 1300. The division relies on running being set only when poll_ticks is not 0.
            counter.next_poll += missed * counter.poll_ticks;
            // Reports that fell due in the gap are dropped, not sent in a burst.
            while (counter.next_report < counter.next_poll)
                counter.next_report += counter.sample_ticks;
        }
    }
}

void CounterModule::on_new_configuration(FirmwareContext& firmware)
{
    (void)firmware;
    counters_.clear();
}

std::string CounterModule::summary() const
{
    return std::to_string(reports_) + " counter reports, " + std::to_string(unknown_objects_) +
           " queries of unknown counters";
}
