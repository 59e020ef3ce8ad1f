// A printer host core with the two configuration files under a temporary
// root, a scripted probing machine and the probe listener table recorded:
// the probe modules, the manual probe and the probe-point runner are built
// on it one by one.
#pragma once

#include "host/config_file.h"
#include "host/printer.h"
#include "probing/probe_endstop_wrapper.h"
#include "probing/probe_listeners.h"
#include "tests/probing/scripted_probing_machine.h"
#include "host/gcode_dispatch.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A fixed probe that counts its deployments.
struct CountingWrapper : ProbeEndstopWrapper {
    CountingWrapper(const ConfigFile& config, const std::string& section) : ProbeEndstopWrapper(config, section) {}
    void lower_probe() override { ++lowered; }
    void raise_probe() override { ++raised; }
    int lowered = 0;
    int raised = 0;
};

// The printer with its reactor and dispatcher, as the host's setup wires them.
struct ProbeHost {
    Printer printer;
    GCodeDispatch* gcode = nullptr;

    ProbeHost()
    {
        printer.make_reactor();
        gcode = printer.set_gcode(printer.make<GCodeDispatch>(printer));
    }
};

struct ProbeFixture : ::testing::Test {
    TempDeviceRoot root;
    LogCapture log;
    ProbeHost core;
    ScriptedProbingMachine machine;
    std::unique_ptr<ConfigFile> config;
    std::unique_ptr<ConfigFile> protected_config;
    std::vector<unsigned> codes;

    ProbeFixture()
    {
        probe_clear_listeners();
        probe_register_listener([this](unsigned code) { codes.push_back(code); });
    }
    ~ProbeFixture() override { probe_clear_listeners(); }

    void configure(const std::string& user, const std::string& protected_text = "")
    {
        root.write_file(ConfigFile::USER_CONFIG, user);
        root.write_file(ConfigFile::PROTECTED_CONFIG, protected_text);
        config = std::make_unique<ConfigFile>(ConfigFile::USER_CONFIG);
        ASSERT_TRUE(config->read());
        protected_config = std::make_unique<ConfigFile>(ConfigFile::PROTECTED_CONFIG);
        ASSERT_TRUE(protected_config->read());
        core.printer.set_configfile(config.get());
        core.printer.set_unmodifiable(protected_config.get());
    }
    void ready() { core.printer.emit_event("start"); }
    void run(const std::string& line) { core.gcode->execute_lines({line}, false); }
    std::vector<std::string> messages(const std::string& tag) { return log.messages(tag); }
};
