// A printer host core with the parameter module on a temporary device root:
// factory copies of both configurations, the G-code dispatcher and input, and
// a stand-in print file whose lines the fixture runs on request.
#pragma once

#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/printer.h"
#include "params/printer_para.h"
#include "platform/device_path.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

constexpr const char* FACTORY_PRINTER_TEXT =
    "[system]\ndevice_cfg_version: 1.0.1\nlanguage: 1\n\n[mcu]\nmem_interface: /dev/dsp_debug\n\n"
    "[printer]\nkinematics: cartesian\nmax_velocity: 500\n\n[stepper_x]\nmicrosteps: 16\n\n"
    "[extruder]\nmicrosteps: 16\n";
constexpr const char* FACTORY_PROTECTED_TEXT = "[auto_leveling]\ntarget_spot_x: 60\n\n[probe]\nz_offset_adjust: 0.2\n";

class ParamsFixture : public ::testing::Test {
protected:
    TempDeviceRoot root;
    Printer printer;
    GCodeDispatch* gcode = nullptr;
    std::unique_ptr<Printer_para> para;

    ParamsFixture()
    {
        root.write_file(ConfigFile::FACTORY_USER_CONFIG, FACTORY_PRINTER_TEXT);
        root.write_file(ConfigFile::FACTORY_PROTECTED_CONFIG, FACTORY_PROTECTED_TEXT);
        device_make_dirs("/user");
    }

    // Builds the host core and the module, and makes the host ready.
    void start()
    {
        printer.make_reactor();
        gcode = printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_gcode_io(printer.make<GCodeIO>(printer));
        printer.register_module("virtual_sdcard", &print_file_stand_in_);
        gcode->set_file_command_probe([this] { return reading_file_; });
        para = std::make_unique<Printer_para>(printer);
        printer.emit_event("start");
    }

    ConfigFile& config() { return *printer.configfile(); }
    ConfigFile& protected_config() { return *printer.unmodifiable(); }
    std::string option(const std::string& section, const std::string& name)
    {
        return config().read_string(section, name, "<missing>");
    }

    // A line from the touch screen (or any source but the print file).
    void run(const std::string& line) { gcode->run_gcode_text(line); }
    // A line read from the file being printed.
    void run_from_file(const std::string& line)
    {
        reading_file_ = true;
        gcode->run_gcode_text(line);
        reading_file_ = false;
    }

private:
    bool reading_file_ = false;
    int print_file_stand_in_ = 0;
};
