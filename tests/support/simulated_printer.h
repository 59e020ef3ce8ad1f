// A simulated printer from configuration text: a temporary device root with
// the two configuration files, the firmware simulator as the main MCU on
// "/dev/ttyACM0", and the whole host built by Printer::setup from the
// printer's module table, with the log captured. Header only: the test
// programs that use it link the app library and define MCU_SIM_PATH.
#pragma once

#include "app/module_table.h"
#include "host/printer.h"
#include "tests/support/log_capture.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct SimulatedPrinter {
    TempDeviceRoot root;
    LogCapture log;
    std::unique_ptr<SimProcess> mcu;
    std::unique_ptr<Printer> printer;

    // Writes the configuration files and starts the simulator (with its
    // extra options); the host is built by setup(), so a test may register
    // with the Printer first.
    void configure(const std::string& user_config, const std::string& protected_config = "",
                   const std::vector<std::string>& sim_args = {})
    {
        root.write_file("/user/printer_pelk.cfg", user_config);
        root.write_file("/user/unmodifiable_pelk.cfg", protected_config);
        mcu = start_usb_mcu_sim(MCU_SIM_PATH, "ttyACM0", sim_args);
        ASSERT_TRUE(mcu->ready()) << mcu->output();
        printer = std::make_unique<Printer>();
        use_printer_modules(*printer);
    }

    void setup() { printer->setup(); }

    // Both at once.
    void start(const std::string& user_config, const std::string& protected_config = "")
    {
        configure(user_config, protected_config);
        setup();
    }

    ~SimulatedPrinter()
    {
        // The links close first: their dispatch threads deliver readings into
        // modules (the heaters) that the printer destroys before its MCUs.
        if (printer != nullptr)
            printer->emit_event("close");
        printer.reset();  // before the simulator goes
    }
};
