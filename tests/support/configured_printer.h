// A Printer with a user configuration read from a text and a pin registry,
// for tests of objects built from configuration sections without the whole
// host. Header only: the test programs that use it link the host.
#pragma once

#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/objects/pin_registry.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

struct ConfiguredPrinter {
    TempDeviceRoot root;
    Printer printer;
    PrinterPins pins;
    std::unique_ptr<ConfigFile> config;

    // Writes the text as the user configuration under the root, reads it and
    // gives it and the pin registry to the printer.
    void load(const std::string& text)
    {
        root.write_file(ConfigFile::USER_CONFIG, text);
        config = std::make_unique<ConfigFile>(ConfigFile::USER_CONFIG);
        ASSERT_TRUE(config->read());
        printer.set_configfile(config.get());
        printer.register_module("pins", &pins);
    }
};
