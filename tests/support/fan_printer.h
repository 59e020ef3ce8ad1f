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
#include "tests/support/fake_fan_pins.h"
#include "tests/support/queue_end_toolhead.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
