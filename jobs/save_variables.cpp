/*
 * Builds a map of names to text while the object is constructed. The file name has to be settled
 * first, because load reads from it, and the command is registered once the map is complete.
 */
#include "jobs/save_variables.h"

#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/clock.h"

#include <cstdio>

SaveVariables::SaveVariables(Printer& printer, const std::string& section) : printer_(printer)
{
    filename_ = printer_.configfile() != nullptr
                    ? printer_.configfile()->read_string(section, "filename", DEFAULT_FILENAME)
                    : std::string(DEFAULT_FILENAME);
    load();
    char now[64];
    std::snprintf(now, sizeof(now), "%f", monotonic_seconds());
    // Set after load, so an entry of the same name in the file is replaced by this run's clock
    // reading.
    variables_["start_time"] = now;
    printer_.gcode()->register_command("SAVE_VARIABLE", [this](GCodeCommand& c) { cmd_SAVE_VARIABLE(c); });
}

void SaveVariables::load()
{
    ConfigFile file(filename_);
    file.read();
    // Without the section the map gets nothing from the file.
    if (!file.has_section("Variables"))
        return;
    for (const std::string& name : file.get_option_names("Variables"))
        variables_[name] = file.read_string("Variables", name, "");
}

void SaveVariables::cmd_SAVE_VARIABLE(GCodeCommand&)
{
    // Accepted and dropped: the variables are read-only in this system.
}
