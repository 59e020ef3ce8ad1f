// The resonance tester's surroundings without motion or firmware: a
// shared-memory MCU without a link (so accelerometers are read over the
// simulated spidev, whose sampler thread the tests leave off: a start stays
// pending and its stop gives an empty record), a dispatcher and G-code input,
// and a tool head that only records. Everything the tester does, in order,
// goes into one event list: each move, dwell and wait for idle, and each
// line run through the dispatcher of the commands the tool head, homing and
// the input shaper would own.
#pragma once

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"

#include <functional>
#include "resonance/adxl345.h"
#include "resonance/resonance_tester.h"
#include "sim/devices/spidev_stand_in.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class RecordingToolHead : public ToolHeadInterface {
public:
    explicit RecordingToolHead(std::vector<std::string>& events) : events_(events) {}

    std::vector<double> position{0.0, 0.0, 0.0, 0.0};
    std::string homed_axes;
    std::vector<std::pair<std::vector<double>, double>> moves;  // target, speed

    void create_kinematics(const std::string&) override {}
    void dwell(double seconds) override { events_.push_back("dwell " + number(seconds)); }
    std::vector<double> get_position() const override { return position; }
    bool move(const std::vector<double>& target, double speed) override
    {
        moves.emplace_back(target, speed);
        // Sweep moves are many: only the other moves are events.
        if (speed == mark_speed)
            events_.push_back("move " + number(target[0]) + "," + number(target[1]) + "," + number(target[2]));
        position = target;
        return true;
    }
    double queued_end_time() override { return 0.0; }
    std::string stats(double) override { return ""; }
    void wait_until_idle() override
    {
        events_.push_back("idle");
        if (on_idle)
            on_idle();
    }
    std::function<void()> on_idle;  // runs at every wait, after it is recorded
    std::map<std::string, std::string> get_status(double) override
    {
        return {{"max_accel", "3000.000000"}, {"max_accel_to_decel", "1500.000000"}, {"homed_axes", homed_axes}};
    }
    static std::string number(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    double mark_speed = 50.0;  // moves at this speed are listed as events

private:
    std::vector<std::string>& events_;
};

struct ResonanceBench {
    OfflineMcu bench;
    std::vector<std::string> events;
    std::unique_ptr<RecordingToolHead> toolhead;
    GCodeDispatch* gcode = nullptr;
    std::unique_ptr<GCodeIO> io;
    std::vector<std::unique_ptr<ADXL345>> chips;
    std::unique_ptr<ResonanceTester> tester;
    // G28 homes x, y and z unless this is false.
    bool homing_works = true;

    ResonanceBench() { sim_spidev_reset(); }
    ~ResonanceBench()
    {
        tester.reset();
        chips.clear();
        sim_spidev_reset();
        ResonanceTester::clear_callbacks();
    }

    // The configuration after the MCU's section; the accelerometer sections
    // named are made (their chips answer on spidev bus 0 and 1 in turn).
    // `probe_points`, when given, is the tester's option of several lines,
    // which only a program writes (a file's option is one line).
    void build(const std::string& sections, const std::vector<std::string>& accelerometers = {},
               const std::string& probe_points = "")
    {
        bench.start("[mcu]\nmem_interface: /dev/dsp_debug\n" + sections, OfflineMcu::DSP_FREQ);
        if (!probe_points.empty())
            bench.config->set("resonance_tester", "probe_points", probe_points);
        bench.printer.make_reactor();
        gcode = bench.printer.set_gcode(bench.printer.make<GCodeDispatch>(bench.printer));
        io = std::make_unique<GCodeIO>(bench.printer);
        bench.printer.set_gcode_io(io.get());
        toolhead = std::make_unique<RecordingToolHead>(events);
        bench.printer.set_toolhead(toolhead.get());
        for (const char* name : {"SET_VELOCITY_LIMIT", "M204", "SET_INPUT_SHAPER"})
            gcode->register_command(name, [this](GCodeCommand& c) { events.push_back(c.command_line()); });
        gcode->register_command("G28", [this](GCodeCommand& c) {
            events.push_back(c.command_line());
            if (homing_works)
                toolhead->homed_axes = "xyz";
        });
        testing::internal::CaptureStdout();
        try {
            for (size_t i = 0; i < accelerometers.size(); ++i) {
                sim_spidev_set_source(static_cast<int>(i), chip_source());
                chips.push_back(std::make_unique<ADXL345>(bench.printer, accelerometers[i]));
                bench.printer.register_module(accelerometers[i], chips.back().get());
            }
            tester = std::make_unique<ResonanceTester>(bench.printer, "resonance_tester");
        } catch (...) {
            output = testing::internal::GetCapturedStdout();
            throw;
        }
        bench.printer.emit_event("start");
        tester->handle_connect();
        output = testing::internal::GetCapturedStdout();
    }
    static SimSpidevSource chip_source()
    {
        SimSpidevSource source;
        source.type = 1;
        source.samples = [](double, double, int count, int16_t* out) {
            for (int i = 0; i < 3 * count; ++i)
                out[i] = static_cast<int16_t>(i % 7);
            return true;
        };
        return source;
    }
    // Runs the line as received G-code; the output it printed goes to `output`.
    void run(const std::string& line)
    {
        testing::internal::CaptureStdout();
        io->run_gcode(line);
        output = testing::internal::GetCapturedStdout();
    }
    GCodeCommand command(const std::string& name, const GCodeCommand::Parameters& parameters = {})
    {
        return gcode->make_command(name, name, parameters);
    }
    // The events that are lines starting with the prefix.
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& event : events)
            if (event.rfind(prefix, 0) == 0)
                found.push_back(event);
        return found;
    }

    std::string output;
};
