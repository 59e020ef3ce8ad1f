// What the MCU gives the modules that own objects on it: object ids, its
// configuration, command queues, response handlers and time conversion.
#include "mcu/mcu.h"

#include "mcu/clock_sync.h"
#include "mcu/clock_ticks.h"
#include "platform/clock.h"

#include <cmath>

int MCU::new_object_id()
{
    // The old count is handed out, so object_count_ is also the number of ids given: 3 after ids
    // 0, 1 and 2.
    return object_count_++;
}

void MCU::add_config_callback(ConfigCallback callback)
{
    config_callbacks_.push_back(std::move(callback));
}

void MCU::add_setup_command(const std::string& text, bool restart, bool initial)
{
    // The text converts to an McuCommand without byte strings.
    if (restart)
        restart_cmds_.push_back(text);
    else if (initial)
        init_cmds_.push_back(text);
    else
        config_cmds_.push_back(text);
}

void MCU::reserve_move_slot()
{
    ++reserved_move_slots_;
}

void MCU::add_step_queue(stepcompress* queue)
{
    // Only the pointer is kept, so the queue must stay alive for as long as the MCU uses it.
    step_queues_.push_back(queue);
}

commandqueue* MCU::new_command_queue()
{
    return link_->create_command_queue();
}

void MCU::set_response_handler(SerialLink::ResponseHandler handler, const std::string& name, int object_id)
{
    link_->set_response_handler(std::move(handler), name, object_id);
}

uint64_t MCU::duration_to_ticks(double seconds) const
{
    // This scales by the frequency alone and so suits lengths of time; points in time go through
    // the clock sync below.
    return ticks_toward_zero(static_cast<double>(clock_freq_.load()) * seconds);
}

uint64_t MCU::clock_at_print_time(double print_time) const
{
    return clock_sync_.clock_at_print_time(print_time);
}

double MCU::print_time_at_clock(uint64_t clock) const
{
    return clock_sync_.print_time_at_clock(clock);
}

double MCU::print_time_at_host_time(double host_time) const
{
    return clock_sync_.print_time_at_host_time(host_time);
}

uint64_t MCU::extend_clock32(uint32_t clock32) const
{
    return clock_sync_.extend_clock32(clock32);
}

uint64_t MCU::first_query_clock(int n) const
{
    // Truncation puts the start on a whole second: print time 10.2 gives 11, and 10.6 gives 12.
    double start = std::trunc(print_time_at_host_time(monotonic_seconds()) + 1.5);
    // Different n stagger the queries: n = 3 starts 30 ms after the whole second.
    return clock_at_print_time(start) + duration_to_ticks(n * 0.01);
}
