// Applies one settings code to a command: reads every parameter its family
// asks for (a parameter that is no number throws before anything changes),
// then writes the option(s) into the configuration in memory. The forwarding
// family then runs its command so the running machine takes the value too.
#pragma once

#include "params/settings_code.h"

class ConfigFile;
class GCodeCommand;
class GCodeIO;

void apply_settings_code(const SettingsCode& row, GCodeCommand& command, ConfigFile& config, GCodeIO* gcode_io);

// The double as the int the settings keep: truncated toward zero, saturating
// at the int range (not-a-number gives 0).
int truncate_to_int(double value);
