// A printer host with the G-code dispatcher, the G-code move state and arcs in
// front of a recording tool head, started like the real host.
#pragma once

#include "host/config_file.h"
#include "host/gcode_arcs.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "tests/support/case_name.h"
#include "tests/support/host_core.h"
#include "tests/host/recording_toolhead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct GCodeMoveFixture : ::testing::Test {
    RecordingToolHead toolhead;
    ConfigFile config{ConfigFile::USER_CONFIG};
    HostCore core;
    Printer& printer = core.printer;
    GCodeMove* move = nullptr;

    GCodeMoveFixture()
    {
        printer.set_configfile(&config);
        printer.set_toolhead(&toolhead);
        move = printer.create_module_as<GCodeMove>("gcode_move");
    }

    // Builds the arc module with the given resolution option ("" for none).
    ArcSupport* make_arcs(const std::string& resolution = "")
    {
        if (!resolution.empty())
            config.set("gcode_arcs", "resolution", resolution);
        return printer.create_module_as<ArcSupport>("gcode_arcs");
    }

    void start() { printer.emit_event("start"); }

    void run(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            printer.gcode()->run_gcode_text(line);
    }

    GCodeCommand command(const std::string& name, const GCodeCommand::Parameters& parameters)
    {
        return printer.gcode()->make_command(name, name, parameters);
    }

    std::vector<double> last_target() const
    {
        return toolhead.moves.empty() ? std::vector<double>{} : toolhead.moves.back().target;
    }
};

// The same host after the "start" event.
struct StartedGCodeMove : GCodeMoveFixture {
    StartedGCodeMove() { start(); }
};
