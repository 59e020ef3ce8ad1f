// The delayed G-code timer of a "delayed_gcode <name>" section: one reactor
// timer per section, first armed at "start" from initial_duration and
// re-armed, or disarmed with 0, by UPDATE_DELAYED_GCODE ID=<name>. Each
// section answers the lines that name it. Host thread only.
#pragma once

#include <string>

class GCodeCommand;
class Printer;
struct ReactorTimer;

class DelayedGcode {
public:
    // The DURATION of a line that gives none (or a negative one): the timer
    // then fires at the next reactor pass.
    static constexpr double NO_DURATION = -2147483648.0;

    DelayedGcode(Printer& printer, const std::string& section);
    DelayedGcode(const DelayedGcode&) = delete;
    DelayedGcode& operator=(const DelayedGcode&) = delete;

    void handle_ready();
    // Throws until "start" has made the timer.
    void cmd_UPDATE_DELAYED_GCODE(GCodeCommand& command);
    double gcode_timer_event(double eventtime);

    const std::string& section() const { return section_; }
    double duration() const { return duration_; }
    // The timer's wake time; Reactor::NEVER when idle or not made yet.
    double waketime() const;
    bool has_timer() const { return timer_ != nullptr; }
    int firings() const { return firings_; }

private:
    Printer& printer_;
    std::string section_;
    double duration_ = 0.0;
    ReactorTimer* timer_ = nullptr;
    bool inside_timer_ = false;
    bool repeat_ = false;
    int firings_ = 0;
};
