/*
 * Builds the optional modules: dormant_module_table pairs a section name with the loader that
 * creates its object through the printer and returns it as a ModuleRef. The constructors do the
 * real work, such as registering commands and events, so calling a loader already changes the
 * printer. After loading, the find_ functions give other code typed access to some of the modules.
 * Their names and types have to agree with the table and the loaders.
 */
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
#include "dormant/adc_scaled.h"
#include "dormant/bltouch.h"
#include "dormant/filament_width.h"
#include "dormant/manual_stepper.h"
#include "dormant/motion_report.h"
#include "dormant/servo.h"
#include "dormant/spi_digipot.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "jobs/modules.h"
#include "probing/printer_probe.h"
#include "probing/printer_probing_machine.h"

// The conversion to the interface pointer has to happen before the ModuleRef is made; returning a
// BreakSave pointer directly would register the module under the wrong type.
ModuleRef load_break_save(Printer& printer, const std::string& section)
{
    // Registered as the print jobs' interface: they reach it by that type.
    PowerLossSnapshots* module = printer.make<BreakSave>(printer, section);
    return module;
}

ModuleRef load_exclude_object(Printer& printer, const std::string& section)
{
    // Loading registers the commands and the file reset event only; the move chain stays untouched
    // until an object is first excluded.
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
    // The constructor registers M117 straight away, so the printer's G-code dispatch has to exist
    // by now.
    return printer.make<DisplayStatus>(printer, section);
}

ModuleRef load_skew_correction(Printer& printer, const std::string& section)
{
    // Only the bare section name makes a module. For a longer one, such as "skew_correction part",
    // nothing is built and the result is null.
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
    // Built by a function of its own instead of printer.make here; find_api_server looks the
    // result up as a ServerSocket.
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

ModuleRef load_bltouch(Printer& printer, const std::string& section)
{
    // The wrapper comes first because the probe is built on it and on its endstop. Only the probe
    // is returned, so the section stands for the probe and not for the wrapper.
    auto* wrapper = printer.make<BLTouchEndstopWrapper>(printer, section);
    auto* probe =
        printer.make<PrinterProbe>(printer, section, wrapper, wrapper->endstop(), probing_machine_of(printer));
    // The BLTouch is the probe PROBE and QUERY_PROBE use: its section comes
    // after the fixed probe's, so these registrations replace that probe's.
    GCodeDispatch* gcode = printer.gcode();
    // Without a dispatch the probe is still built and returned, just without commands.
    if (gcode != nullptr) {
        // The handlers keep a plain pointer to the probe, so it has to live as long as they can be
        // called.
        gcode->register_command("PROBE", [probe](GCodeCommand& command) { probe->cmd_PROBE(command); });
        gcode->register_command("QUERY_PROBE", [probe](GCodeCommand& command) { probe->cmd_QUERY_PROBE(command); });
        gcode->register_command("PROBE_ACCURACY",
                                [probe](GCodeCommand& command) { probe->cmd_PROBE_ACCURACY(command); });
    }
    return probe;
}

ModuleRef load_manual_stepper(Printer& printer, const std::string& section)
{
    // Each call makes a separate stepper. The full section name is passed on, since the
    // constructor reads its settings under it and takes the STEPPER key from its last word.
    return printer.make<ManualStepper>(printer, section);
}

ModuleRef load_motion_report(Printer& printer, const std::string&)
{
    // The section name is dropped: this module is built from the printer alone.
    return printer.make<PrinterMotionReport>(printer);
}

ModuleRef load_servo(Printer& printer, const std::string& section)
{
    return printer.make<PrinterServo>(printer, section);
}

ModuleRef load_spi_digipot(Printer& printer, const std::string& section)
{
    return printer.make<SPIDigipot>(printer, section);
}

ModuleRef load_adc_scaled(Printer& printer, const std::string& section)
{
    return printer.make<PrinterADCScaled>(printer, section);
}

ModuleRef load_filament_width_sensor(Printer& printer, const std::string& section)
{
    // The constructor creates the sensor's input pin, a reactor timer and four commands, so the
    // pins, the reactor and the dispatch must be in place before this section is loaded.
    return printer.make<FilamentWidthSensor>(printer, section);
}

// The table is built at the first call and lives until the program ends, so callers may keep the
// reference. A new module needs a row here as well as its loader; the string is the section name,
// which can differ from the class name, as "filament_width_sensor" does.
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
        {"bltouch", load_bltouch},
        {"manual_stepper", load_manual_stepper},
        {"motion_report", load_motion_report},
        {"servo", load_servo},
        {"spi_digipot", load_spi_digipot},
        {"adc_scaled", load_adc_scaled},
        {"filament_width_sensor", load_filament_width_sensor},
    };
    return table;
}

BreakSave* find_break_save(const Printer& printer)
{
    // The module is registered as PowerLossSnapshots, so it is found by that type and cast back.
    // The result is null when there is none, or when the interface is implemented by another
    // class.
    return dynamic_cast<BreakSave*>(find_power_loss_snapshots(printer));
}

ServerSocket* find_api_server(const Printer& printer)
{
    return printer.lookup_module<ServerSocket>("api_server");
}

SerialConsole* find_serial_console(const Printer& printer)
{
    // The string must stay the same as the table's row, and the type the one load_serial_console
    // makes; changing either in one place alone breaks the lookup.
    return printer.lookup_module<SerialConsole>("serial_console");
}

Net* find_net(const Printer& printer)
{
    return printer.lookup_module<Net>("net");
}

WiFi* find_wifi(const Printer& printer)
{
    // Network and wireless are separate modules with their own rows, so finding one says nothing
    // about the other.
    return printer.lookup_module<WiFi>("wifi");
}
