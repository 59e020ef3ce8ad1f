#include "dormant/display_status.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "jobs/idle_timeout.h"
#include "jobs/modules.h"
#include "jobs/virtual_sd.h"
#include "platform/clock.h"

#include <algorithm>
#include <cctype>

DisplayStatus::DisplayStatus(Printer& printer, const std::string& /*section*/) : printer_(printer)
{
    printer_.gcode()->register_command("M117", [this](GCodeCommand& c) { cmd_M117(c); });
}

void DisplayStatus::cmd_M117(GCodeCommand& command)
{
    // The line as received: the message keeps its case. A console line
    // arrives with its line end ("\r\n" from a terminal), which is not part
    // of the message.
    std::string line = command.received_line();
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::string upper = line;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper.rfind("M117", 0) != 0) {
        // A line number before the command and a checksum after the text go.
        const size_t star = line.rfind('*');
        if (star != std::string::npos)
            line.erase(star);
        const size_t at = upper.find("M117");
        line.erase(0, at == std::string::npos ? line.size() : std::min(at, line.size()));
    }
    message_ = line.size() >= 6 ? line.substr(5) : std::string();
}

double DisplayStatus::cmd_M73(GCodeCommand& command)
{
    const double progress = command.get_float("P", 0.0) / 100.0;
    progress_ = std::min(1.0, std::max(0.0, progress));
    progress_expire_time_ = monotonic_seconds() + PROGRESS_HOLD;
    return progress_expire_time_;
}

DisplayStatusInfo DisplayStatus::get_status(double eventtime)
{
    double p = progress_;
    if (p != 0.0 && eventtime > progress_expire_time_) {
        // Without an idle timeout nothing tells that a print runs: the stale
        // progress goes.
        const IdleTimeout* idle = find_idle_timeout(printer_);
        if (idle == nullptr || idle->get_status().first != "Printing") {
            progress_ = 0.0;
            p = 0.0;
        }
    }
    if (p == 0.0) {
        const VirtualSD* sd = find_virtual_sdcard(printer_);
        p = sd != nullptr ? sd->get_status().progress : 0.0;
    }
    return {p, message_};
}
