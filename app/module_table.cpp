/*
 * Builds the tables that tell a Printer which function loads which configuration section, in four
 * variants: the plain one, the plain one with the dormant rows, and each of these with the API
 * server. The other three are extended copies of the plain table; each is a static built on first
 * use, so its address stays valid. Two flags set at process entry pick the variant, and
 * use_printer_modules hands its address to the printer, which has to happen before Printer::setup.
 */
#include "app/module_table.h"
#include "app/stepper_enable_fans.h"

#include "dormant/modules.h"
#include "drivers/modules.h"
#include "heaters/modules.h"
#include "host/module_loader.h"
#include "host/modules.h"
#include "host/printer.h"
#include "jobs/modules.h"
#include "mcu/modules.h"
#include "motion/modules.h"
#include "params/modules.h"
#include "probing/modules.h"
#include "resonance/modules.h"

#include <string>

namespace {

// These loaders are called directly because the table below has no row for them: a module added
// here is built without depending on a row of that table.
void load_before_sections(Printer& printer)
{
    load_print_stats(printer);
    load_printer_para(printer);
    load_pins_and_mcus(printer);
}

} // namespace

const ModuleLoader& printer_module_loader()
{
    static const ModuleLoader loader = {
        {
            {"heater_bed", load_heater_bed},
            {"verify_heater", load_heater_check},
            {"gcode_move", load_gcode_move},
            {"heaters", load_heaters},
            {"fan", load_fan},
            {"heater_fan", load_heater_fan},
            {"fan_generic", load_fan_generic},
            {"controller_fan", load_controller_fan},
            {"pid_calibrate", load_pid_calibrate},
            {"query_adc", load_query_adc},
            {"canbus_ids", load_canbus_ids},
            {"gcode_arcs", load_gcode_arcs},
            {"command_controller", load_command_controller},
            {"tmc2209", load_tmc2209},
            {"homing", load_homing},
            {"query_endstops", load_query_endstops},
            {"safe_z_home", load_safe_z_home},
            {"force_move", load_force_move},
            {"virtual_sdcard", load_virtual_sdcard},
            {"save_variables", load_save_variables},
            {"pause_resume", load_pause_resume},
            {"idle_timeout", load_idle_timeout},
            {"tuning_tower", load_tuning_tower},
            {"statistics", load_statistics},
            {"system_stats", load_system_stats},
            {"probe", load_probe},
            {"bed_mesh_probe", load_probe},
            {"manual_probe", load_manual_probe},
            {"bed_mesh", load_bed_mesh},
            {"auto_leveling", load_auto_leveling},
            {"input_shaper", load_input_shaper},
            {"adxl345", load_adxl345},
            {"resonance_tester", load_resonance_tester},
        },
        load_before_sections,
        load_toolhead,
    };
    return loader;
}

namespace {

bool dormant_modules_wanted = false;
bool api_server_wanted = false;

// The table given (the plain one or its dormant extension, which share the
// plain table's step after the sections), with the server's row when it
// lacks it and the server built after the other modules whether or not a
// section names it.
ModuleLoader with_api_server(ModuleLoader loader)
{
    // The dormant rows may already bring "api_server"; adding it again would leave two rows for
    // one section. The std::string makes this a comparison of the text, not of two pointers.
    bool has_row = false;
    for (const ModuleLoaderEntry& entry : loader.entries)
        has_row = has_row || std::string(entry.first_word) == "api_server";
    if (!has_row)
        loader.entries.push_back({"api_server", load_api_server});
    // The lambda captures nothing, so it fetches the step it replaces from the plain table when it
    // runs. The tool head is therefore still loaded, and before the server is created.
    loader.load_after_sections = [](Printer& printer) {
        printer_module_loader().load_after_sections(printer);
        printer.create_module("api_server");
    };
    return loader;
}

} // namespace

const ModuleLoader& printer_module_loader_with_dormant()
{
    static const ModuleLoader loader = [] {
        // Extends a copy, so the plain table keeps its own rows. The dormant rows go behind the
        // plain ones, which the loader checks first.
        ModuleLoader extended = printer_module_loader();
        const std::vector<ModuleLoaderEntry>& dormant = dormant_module_table();
        extended.entries.insert(extended.entries.end(), dormant.begin(), dormant.end());
        return extended;
    }();
    return loader;
}

const ModuleLoader& printer_module_loader_with_api_server(bool with_dormant)
{
    static const ModuleLoader plain = with_api_server(printer_module_loader());
    static const ModuleLoader dormant = with_api_server(printer_module_loader_with_dormant());
    return with_dormant ? dormant : plain;
}

void use_dormant_modules(bool wanted)
{
    dormant_modules_wanted = wanted;
}

void use_api_server(bool wanted)
{
    api_server_wanted = wanted;
}

void use_printer_modules(Printer& printer)
{
    // With --dormant-modules alone this picks the dormant table; with --api-server as well, the
    // server's variant of it. The flags are plain bools, so they must be set before the host
    // thread starts.
    if (api_server_wanted)
        printer.set_module_loader(&printer_module_loader_with_api_server(dormant_modules_wanted));
    else
        printer.set_module_loader(dormant_modules_wanted ? &printer_module_loader_with_dormant()
                                                         : &printer_module_loader());
}
