#include "dormant/modules.h"

#include "dormant/bed_screws.h"
#include "dormant/bed_tilt.h"
#include "dormant/break_save.h"
#include "dormant/delayed_gcode.h"
#include "dormant/display_status.h"
#include "dormant/exclude_object.h"
#include "dormant/screws_tilt_adjust.h"
#include "dormant/sdcard_loop.h"
#include "dormant/skew_correction.h"
#include "dormant/z_tilt.h"
#include "dormant/api_server.h"
#include "dormant/network_gcodes.h"
#include "dormant/serial_console.h"
#include "host/printer.h"
#include "jobs/modules.h"

ModuleRef load_break_save(Printer& printer, const std::string& section)
{
    // Registered as the print jobs' interface: they reach it by that type.
    PowerLossSnapshots* module = printer.make<BreakSave>(printer, section);
    return module;
}

ModuleRef load_exclude_object(Printer& printer, const std::string& section)
{
    return printer.make<ExcludeObject>(printer, section);
}

ModuleRef load_delayed_gcode(Printer& printer, const std::string& section)
{
    return printer.make<DelayedGcode>(printer, section);
}

ModuleRef load_sdcard_loop(Printer& printer, const std::string& section)
{
    return printer.make<SDCardLoop>(printer, section);
}

ModuleRef load_display_status(Printer& printer, const std::string& section)
{
    return printer.make<DisplayStatus>(printer, section);
}

ModuleRef load_skew_correction(Printer& printer, const std::string& section)
{
    if (section != "skew_correction")
        return nullptr;
    return printer.make<SkewCorrection>(printer, section);
}

ModuleRef load_z_tilt(Printer& printer, const std::string& section)
{
    return printer.make<ZTilt>(printer, section);
}

ModuleRef load_screws_tilt_adjust(Printer& printer, const std::string& section)
{
    return printer.make<ScrewsTiltAdjust>(printer, section);
}

ModuleRef load_bed_tilt(Printer& printer, const std::string& section)
{
    return printer.make<BedTilt>(printer, section);
}

ModuleRef load_bed_screws(Printer& printer, const std::string& section)
{
    return printer.make<BedScrews>(printer, section);
}

ModuleRef load_api_server(Printer& printer, const std::string& section)
{
    return make_api_server(printer, section);
}

ModuleRef load_serial_console(Printer& printer, const std::string& section)
{
    return printer.make<SerialConsole>(printer, section);
}

ModuleRef load_net(Printer& printer, const std::string& section)
{
    return printer.make<Net>(printer, section);
}

ModuleRef load_wifi(Printer& printer, const std::string& section)
{
    return printer.make<WiFi>(printer, section);
}

const std::vector<ModuleLoaderEntry>& dormant_module_table()
{
    static const std::vector<ModuleLoaderEntry> table = {
        {"break_save", load_break_save},
        {"exclude_object", load_exclude_object},
        {"delayed_gcode", load_delayed_gcode},
        {"sdcard_loop", load_sdcard_loop},
        {"display_status", load_display_status},
        {"skew_correction", load_skew_correction},
        {"z_tilt", load_z_tilt},
        {"screws_tilt_adjust", load_screws_tilt_adjust},
        {"bed_tilt", load_bed_tilt},
        {"bed_screws", load_bed_screws},
        {"api_server", load_api_server},
        {"serial_console", load_serial_console},
        {"net", load_net},
        {"wifi", load_wifi},
    };
    return table;
}

BreakSave* find_break_save(const Printer& printer)
{
    return dynamic_cast<BreakSave*>(find_power_loss_snapshots(printer));
}

ServerSocket* find_api_server(const Printer& printer)
{
    return printer.lookup_module<ServerSocket>("api_server");
}

SerialConsole* find_serial_console(const Printer& printer)
{
    return printer.lookup_module<SerialConsole>("serial_console");
}

Net* find_net(const Printer& printer)
{
    return printer.lookup_module<Net>("net");
}

WiFi* find_wifi(const Printer& printer)
{
    return printer.lookup_module<WiFi>("wifi");
}
