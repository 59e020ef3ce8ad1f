#include "probing/modules.h"

#include "host/printer.h"
#include "probing/auto_leveling.h"
#include "probing/bed_mesh.h"
#include "probing/mesh_toolhead.h"
#include "probing/manual_probe.h"
#include "probing/printer_homing.h"
#include "probing/printer_probe.h"
#include "probing/printer_probing_machine.h"
#include "probing/probe_endstop_wrapper.h"
#include "probing/query_endstops.h"
#include "probing/safe_z_homing.h"

void* load_homing(Printer& printer, const std::string& section)
{
    auto* homing = printer.make<PrinterHoming>(printer, section);
    printer.modules.homing = homing;
    return homing;
}

void* load_query_endstops(Printer& printer, const std::string& section)
{
    return printer.modules.query_endstops = printer.make<QueryEndstops>(printer, section);
}

void* load_safe_z_home(Printer& printer, const std::string& section)
{
    return printer.modules.safe_z_home = printer.make<SafeZHoming>(printer, section);
}

void* load_probe(Printer& printer, const std::string& section)
{
    auto* wrapper = printer.make<ProbeEndstopWrapper>(printer, section);
    auto* probe =
        printer.make<PrinterProbe>(printer, section, wrapper, wrapper->endstop.get(), probing_machine_of(printer));
    if (section == "bed_mesh_probe")
        printer.modules.bed_mesh_probe = probe;
    else
        printer.modules.probe = probe;
    return probe;
}

void* load_manual_probe(Printer& printer, const std::string& section)
{
    return printer.modules.manual_probe = printer.make<ManualProbe>(printer, section, probing_machine_of(printer));
}

void* load_bed_mesh(Printer& printer, const std::string& section)
{
    auto* toolhead = printer.make<PrinterMeshToolHead>(printer);
    return printer.modules.bed_mesh = printer.make<BedMesh>(printer, section, probing_machine_of(printer), *toolhead);
}

void* load_auto_leveling(Printer& printer, const std::string& section)
{
    return printer.make<AutoLeveling>(printer, section);
}
