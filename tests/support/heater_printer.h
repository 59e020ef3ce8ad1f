// A printer host with the G-code dispatcher, a reactor and the heater
// registry on fake heater pins, configured from a text: the fixture of the
// heater tests. Header only: the test programs that use it link the heaters.
#pragma once

#include "heaters/heater.h"
#include "heaters/listener_table.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/module_loader.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "tests/support/fake_heater_pins.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A heater section with a built-in thermistor and the given control lines.
inline std::string heater_section(const std::string& name, const std::string& control_lines,
                                  double min_temp = 0, double max_temp = 300)
{
    return "[" + name + "]\nheater_pin: PA1\nsensor_pin: PA2\nsensor_type: EPCOS 100K B57560G104F\n" +
           "min_temp: " + std::to_string(min_temp) + "\nmax_temp: " + std::to_string(max_temp) + "\n" +
           control_lines + "\n";
}

inline const char* const WATERMARK = "control: watermark\nmax_delta: 2\n";
inline const char* const PID = "control: pid\npid_Kp: 22.2\npid_Ki: 1.08\npid_Kd: 114\n";

// The rows of the heater modules, as the process entry's table has them.
inline const ModuleLoader& heater_module_loader()
{
    static const ModuleLoader loader = {
        {{"heaters", load_heaters}, {"heater_bed", load_heater_bed}, {"verify_heater", load_heater_check}},
        nullptr,
    };
    return loader;
}

struct HeaterPrinter {
    TempDeviceRoot root;
    std::unique_ptr<ConfigFile> config;
    FakeHeaterPins pins;
    Printer printer;
    PrinterHeaters* heaters = nullptr;

    HeaterPrinter()
    {
        heater_temperature_listeners().clear();
        heater_check_listeners().clear();
    }
    ~HeaterPrinter()
    {
        heater_temperature_listeners().clear();
        heater_check_listeners().clear();
    }

    // Reads the configuration and builds the registry on the fake pins.
    void load(const std::string& text)
    {
        root.write_file(ConfigFile::USER_CONFIG, text);
        config = std::make_unique<ConfigFile>(ConfigFile::USER_CONFIG);
        ASSERT_TRUE(config->read());
        printer.set_configfile(config.get());
        printer.set_module_loader(&heater_module_loader());
        printer.make_reactor();
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        heaters = printer.create_module_as<PrinterHeaters>("heaters");
        heaters->set_pins(&pins);
    }

    // The nozzle heater belongs to the extruder module; built here directly.
    Heater* extruder() { return heaters->create_heater("extruder", "T0"); }

    void start()
    {
        printer.emit_event("open");
        printer.emit_event("start");
    }
    void run(const std::string& line) { printer.gcode()->run_gcode_text(line); }
};
