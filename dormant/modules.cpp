#include "dormant/modules.h"

#include "dormant/adc_scaled.h"
#include "dormant/bltouch.h"
#include "dormant/break_save.h"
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

ModuleRef load_break_save(Printer& printer, const std::string& section)
{
    // Registered as the print jobs' interface: they reach it by that type.
    PowerLossSnapshots* module = printer.make<BreakSave>(printer, section);
    return module;
}

ModuleRef load_bltouch(Printer& printer, const std::string& section)
{
    auto* wrapper = printer.make<BLTouchEndstopWrapper>(printer, section);
    auto* probe =
        printer.make<PrinterProbe>(printer, section, wrapper, wrapper->endstop(), probing_machine_of(printer));
    // The BLTouch is the probe PROBE and QUERY_PROBE use: its section comes
    // after the fixed probe's, so these registrations replace that probe's.
    GCodeDispatch* gcode = printer.gcode();
    if (gcode != nullptr) {
        gcode->register_command("PROBE", [probe](GCodeCommand& command) { probe->cmd_PROBE(command); });
        gcode->register_command("QUERY_PROBE", [probe](GCodeCommand& command) { probe->cmd_QUERY_PROBE(command); });
        gcode->register_command("PROBE_ACCURACY",
                                [probe](GCodeCommand& command) { probe->cmd_PROBE_ACCURACY(command); });
    }
    return probe;
}

ModuleRef load_manual_stepper(Printer& printer, const std::string& section)
{
    return printer.make<ManualStepper>(printer, section);
}

ModuleRef load_motion_report(Printer& printer, const std::string&)
{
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
    return printer.make<FilamentWidthSensor>(printer, section);
}

const std::vector<ModuleLoaderEntry>& dormant_module_table()
{
    static const std::vector<ModuleLoaderEntry> table = {
        {"break_save", load_break_save},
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
    return dynamic_cast<BreakSave*>(find_power_loss_snapshots(printer));
}
