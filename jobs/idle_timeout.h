// Classifies the printer as "Printing" while moves are queued or running,
// "Ready" once they have drained, and "Idle" after it has stayed ready for
// the configured time. It follows the tool head through its print-time
// synchronisation event and one timer, and announces every change; becoming
// idle runs no G-code and turns nothing off.
#pragma once

#include "host/module_numbers.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class Printer;
class GCodeCommand;
struct ReactorTimer;

class IdleTimeout {
public:
    static constexpr int MODULE_NUMBER = MODULE_IDLE_TIMEOUT;
    // (print_time, est_print_time, lookahead_empty) at an event time.
    using BusyReader = std::function<std::vector<double>(double)>;
    using Clock = std::function<double()>;

    IdleTimeout(Printer& printer, const std::string& section);
    IdleTimeout(const IdleTimeout&) = delete;
    IdleTimeout& operator=(const IdleTimeout&) = delete;

    // Seams for tests: the tool head's busy values (the tool head's
    // check_busy otherwise) and the time SET_IDLE_TIMEOUT counts from
    // (monotonic_seconds otherwise).
    void set_busy_reader(BusyReader reader) { busy_reader_ = std::move(reader); }
    void set_clock(Clock clock) { clock_ = std::move(clock); }

    void handle_ready();
    void handle_sync_print_time(double curtime, double est_print_time, double print_time);
    double timeout_handler(double eventtime);
    void cmd_SET_IDLE_TIMEOUT(GCodeCommand& command);

    // (state text, event time of the last switch to "Printing").
    std::pair<std::string, double> get_status() const { return {idle_state, last_print_start_time}; }
    double timeout() const { return timeout_; }
    ReactorTimer* timer() const { return timeout_timer; }

private:
    std::vector<double> check_busy(double eventtime) const;
    bool dispatcher_busy() const;
    double is_idle_due(double eventtime);
    double enter_idle(double eventtime);

    Printer& printer_;
    double timeout_ = 600.0;
    std::string idle_state = "Idle";
    double last_print_start_time = 0.0;
    ReactorTimer* timeout_timer = nullptr;
    BusyReader busy_reader_;
    Clock clock_;
};
