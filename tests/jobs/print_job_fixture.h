// A printer host core with the G-code move state in front of a recording tool
// head, the print statistics on a clock the test sets, and (on request) the
// file printer and the saved variables, under a temporary device root. The
// file printer's lines go to a recorder instead of the dispatcher.
#pragma once

#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "jobs/modules.h"
#include "jobs/print_stats.h"
#include "jobs/virtual_sd.h"
#include "platform/clock.h"
#include "tests/host/recording_toolhead.h"
#include "tests/support/host_core.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct PrintJobFixture : ::testing::Test {
    TempDeviceRoot root;
    LogCapture log;
    RecordingToolHead toolhead;
    ConfigFile config{ConfigFile::USER_CONFIG};
    HostCore core{true};
    Printer& printer = core.printer;
    GCodeMove* move = nullptr;
    PrintStats* stats = nullptr;
    VirtualSD* sd = nullptr;
    double clock = 100.0;
    // The lines the file printer handed on, in order.
    std::vector<std::string> dispatched;

    PrintJobFixture()
    {
        PrintStats::clear_callbacks();
        printer.set_configfile(&config);
        printer.set_toolhead(&toolhead);
        move = printer.create_module_as<GCodeMove>("gcode_move");
        load_print_stats(printer);
        stats = find_print_stats(printer);
        stats->set_clock([this] { return clock; });
    }
    ~PrintJobFixture() override { PrintStats::clear_callbacks(); }

    // Builds the file printer (its lines recorded, each also run when
    // `run_lines` is set) and the saved variables; then starts the host.
    void make_file_printer(bool run_lines = false)
    {
        sd = printer.create_module_as<VirtualSD>("virtual_sdcard");
        printer.create_module("save_variables");
        sd->set_line_runner([this, run_lines](const std::vector<std::string>& lines) {
            for (const std::string& line : lines) {
                dispatched.push_back(line);
                on_line(line);
            }
            if (run_lines)
                printer.gcode()->run_gcode(lines);
        });
    }
    void start() { printer.emit_event("start"); }
    void run(const std::string& line) { printer.gcode()->run_gcode_text(line); }
    // Runs host passes until done() holds (at most a few seconds).
    bool run_until(const std::function<bool()>& done, double timeout = 5.0)
    {
        double end = monotonic_seconds() + timeout;
        while (monotonic_seconds() < end) {
            printer.run_host_pass(monotonic_seconds());
            if (done())
                return true;
        }
        return false;
    }
    PrintStatsInfo snapshot() { return stats->get_status(clock); }

    // Called after each recorded line (a test may act between lines here).
    std::function<void(const std::string&)> on_line = [](const std::string&) {};
};
