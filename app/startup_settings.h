// The settings the process entry needs at start-up, read once on the printer
// host thread before the host reports itself built, so the main thread never
// reads a configuration file the host thread may be writing.
#pragma once

#include "screens/ui_startup_settings.h"

#include <string>

class ConfigFile;

struct StartupSettings {
    int wifi;
    int language;
    int boot;
    std::string device_cfg_version;
    UiStartupSettings ui;
};

// user: the user configuration; factory_protected: the factory copy of the
// protected file (for the levelling target).
StartupSettings read_startup_settings(const ConfigFile& user, const ConfigFile& factory_protected);

// Cuts a text to fit a field of n bytes with its terminator.
void copy_to_field(const std::string& text, char* field, size_t n);
