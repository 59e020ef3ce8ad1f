// The status display's message and progress (section "display_status"):
// M117 sets the message; an M73 progress holds for five seconds, and after
// that only while the printer prints; without one the print file's progress
// is reported. Host thread only.
#pragma once

#include <string>

class GCodeCommand;
class Printer;

struct DisplayStatusInfo {
    double progress = 0.0;  // 0 to 1
    std::string message;
};

class DisplayStatus {
public:
    // How long an M73 progress holds without a print running (s).
    static constexpr double PROGRESS_HOLD = 5.0;

    DisplayStatus(Printer& printer, const std::string& section);

    void cmd_M117(GCodeCommand& command);
    // P in percent; returns the time after which the progress counts as stale.
    double cmd_M73(GCodeCommand& command);
    DisplayStatusInfo get_status(double eventtime);

    const std::string& message() const { return message_; }

private:
    Printer& printer_;
    std::string message_;
    double progress_ = 0.0;
    double progress_expire_time_ = 0.0;
};
