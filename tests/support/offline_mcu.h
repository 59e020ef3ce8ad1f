// An MCU whose link is never opened, for tests of the peripheral objects
// built on it: a configuration read from a text, the pin registry, a main
// clock sync and the MCU clock frequency of a link kind (200 MHz: the
// shared-memory link; 84 MHz: USB serial), so that time conversions work.
// The objects' configuration callbacks run phase by phase and their command
// lists are read back; run-time sends go nowhere (the link is closed).
#pragma once

#include "mcu/main_clock_sync.h"
#include "mcu/mcu.h"
#include "tests/support/configured_printer.h"

#include <memory>
#include <string>
#include <vector>

struct OfflineMcu : ConfiguredPrinter {
    static constexpr double DSP_FREQ = 200000000.0;
    static constexpr double USB_FREQ = 84000000.0;

    ClockSyncMain sync;
    std::unique_ptr<MCU> mcu;

    // Loads the configuration text and builds the main MCU of section "mcu".
    void start(const std::string& text, double freq = DSP_FREQ)
    {
        load(text);
        sync.set_nominal_frequency(freq);
        mcu = std::make_unique<MCU>(printer, "mcu", sync);
        mcu->set_clock_frequency(static_cast<int64_t>(freq));
        printer.register_module("mcu", mcu.get());
    }

    // Runs the configuration callbacks as the MCU's configuration does.
    void configure()
    {
        for (int phase : {MCU::PHASE_CONFIG, MCU::PHASE_INITIAL, MCU::PHASE_RESTART})
            run_phase(phase);
    }
    void run_phase(int phase) { mcu->run_config_callbacks(phase); }

    static std::vector<std::string> texts(const std::vector<McuCommand>& commands)
    {
        std::vector<std::string> out;
        for (const McuCommand& command : commands)
            out.push_back(command.describe());
        return out;
    }
    std::vector<std::string> config_texts() const { return texts(mcu->config_commands()); }
    std::vector<std::string> initial_texts() const { return texts(mcu->initial_commands()); }
    std::vector<std::string> restart_texts() const { return texts(mcu->restart_commands()); }
};
