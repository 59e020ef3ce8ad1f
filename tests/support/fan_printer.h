// A printer host with the G-code dispatcher, a reactor and a tool head that
// only reports the end of its queue, whose fans are built on fake fan pins
// from a configuration text: the fixture of the fan tests. Header only: the
// test programs that use it link the heaters.
#pragma once

#include "heaters/fan_speed_listeners.h"
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"
#include "tests/support/fake_fan_pins.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Queues nothing; its queue ends at end_time.
class QueueEndToolHead : public ToolHeadInterface {
public:
    double end_time = 0.0;
    int end_time_asked = 0;

    void create_kinematics(const std::string&) override {}
    void dwell(double) override {}
    std::vector<double> get_position() const override { return {0.0, 0.0, 0.0, 0.0}; }
    bool move(const std::vector<double>&, double) override { return false; }
    double queued_end_time() override
    {
        ++end_time_asked;
        return end_time;
    }
    std::string stats(double) override { return ""; }
    void wait_until_idle() override {}
};

struct FanPrinter {
    TempDeviceRoot root;
    std::unique_ptr<ConfigFile> config;
    FakeFanPins pins;
    QueueEndToolHead toolhead;
    Printer printer;

    FanPrinter() { fan_clear_speed_listeners(); }
    ~FanPrinter() { fan_clear_speed_listeners(); }

    void load(const std::string& text)
    {
        root.write_file(ConfigFile::USER_CONFIG, text);
        config = std::make_unique<ConfigFile>(ConfigFile::USER_CONFIG);
        ASSERT_TRUE(config->read());
        printer.set_configfile(config.get());
        printer.set_reactor(printer.make<Reactor>());
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_toolhead(&toolhead);
    }

    void start()
    {
        printer.emit_event("open");
        printer.emit_event("start");
    }
    void run(const std::string& line) { printer.gcode()->run_gcode_text(line); }
    FakeFanPwm& pwm(size_t index = 0) { return *pins.pwms.at(index); }
};
