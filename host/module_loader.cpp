// The module loader: configuration sections become module objects, and the
// build sequence of the printer host.
#include "host/printer.h"

#include "heaters/fan.h"
#include "heaters/heater_check.h"
#include "heaters/printer_heater_bed.h"
#include "heaters/printer_heaters.h"
#include "host/command_controller.h"
#include "host/config_file.h"
#include "host/gcode_arcs.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/gcode_move.h"
#include "host/reactor.h"
#include "host/string_helpers.h"
#include "mcu/canbus_ids.h"
#include "mcu/mcu.h"
#include "mcu/objects/pin_registry.h"
#include "params/printer_para.h"

namespace {

struct ModuleLoaderEntry {
    const char* first_word;
    // Constructs the module of the section, stores it in its typed pointer and
    // returns it; the loader registers it under the section name.
    void* (*create)(Printer& printer, const std::string& section);
};

// Checked in this order against the first word of a section name.
const std::vector<ModuleLoaderEntry>& loader_entries()
{
    static const std::vector<ModuleLoaderEntry> entries = {
        {"gcode_move",
         [](Printer& printer, const std::string& section) -> void* {
             return printer.modules.gcode_move = printer.adopt(new GCodeMove(printer, section));
         }},
        {"fan",
         [](Printer& printer, const std::string& section) -> void* {
             return printer.modules.fan = printer.adopt(new PrinterFan(printer, section));
         }},
        {"heaters",
         [](Printer& printer, const std::string&) -> void* {
             return printer.modules.heaters = printer.adopt(new PrinterHeaters(printer));
         }},
        {"heater_bed",
         [](Printer& printer, const std::string& section) -> void* {
             return printer.modules.heater_bed = printer.adopt(new PrinterHeaterBed(printer, section));
         }},
        {"verify_heater",
         [](Printer& printer, const std::string& section) -> void* {
             return printer.modules.heater_checks[section] = printer.adopt(new HeaterCheck(printer, section));
         }},
        {"canbus_ids",
         [](Printer& printer, const std::string& section) -> void* {
             return printer.modules.canbus_ids = printer.adopt(new CanbusIds(printer, section));
         }},
        {"gcode_arcs",
         [](Printer& printer, const std::string& section) -> void* {
             return printer.modules.gcode_arcs = printer.adopt(new ArcSupport(printer, section));
         }},
        {"command_controller",
         [](Printer& printer, const std::string& section) -> void* {
             return printer.modules.command_controller = printer.adopt(new CommandController(printer, section));
         }},
    };
    return entries;
}

} // namespace

void* Printer::create_module(const std::string& section)
{
    if (void* existing = find_module(section))
        return existing;
    std::vector<std::string> words = string_split(section, " ");
    if (words.empty())
        return nullptr;
    for (const ModuleLoaderEntry& entry : loader_entries()) {
        if (words[0] != entry.first_word)
            continue;
        void* module = entry.create(*this, section);
        register_module(section, module);
        return module;
    }
    return nullptr;
}

void Printer::load_config_modules()
{
    modules.printer_para = adopt(new Printer_para(*this));
    register_module("configfile", modules.configfile);
    register_module("unmodifiable", modules.unmodifiable);
    // Chips register with the pin registry as they are built, the MCUs first.
    modules.pins = adopt(new PrinterPins());
    register_module("pins", modules.pins);
    create_mcus(*this);
    for (const std::string& section : modules.configfile->sections_with_prefix(""))
        create_module(section);
}

void Printer::setup()
{
    modules.reactor = adopt(new Reactor());
    modules.gcode = adopt(new GCodeDispatch(*this));
    modules.gcode_io = adopt(new GCodeIO(*this));
    register_module("gcode", modules.gcode);
    register_module("gcode_io", modules.gcode_io);
    load_config_modules();
    // Arcs exist whether or not the configuration has their section.
    create_module("gcode_arcs");
    emit_event("found");
    emit_event("open");
    emit_event("start");
    create_module("command_controller");
}
