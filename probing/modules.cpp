/*
 * Builds the homing and probing modules and finds them again. Each loader has the printer make the
 * object for a section and returns a reference to it; each finder asks the printer for a fixed
 * name and type. A loader that needs a helper object makes it first and passes it to the module's
 * constructor.
 */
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

ModuleRef load_homing(Printer& printer, const std::string& section)
{
    return printer.make<PrinterHoming>(printer, section);
}

ModuleRef load_query_endstops(Printer& printer, const std::string& section)
{
    return printer.make<QueryEndstops>(printer, section);
}

ModuleRef load_safe_z_home(Printer& printer, const std::string& section)
{
    return printer.make<SafeZHoming>(printer, section);
}

ModuleRef load_probe(Printer& printer, const std::string& section)
{
    // The wrapper comes first because the probe takes a pointer to it and a bare pointer to its
    // endstop; it must live as long as the probe uses them. Only the probe is returned as the
    // section's module.
    auto* wrapper = printer.make<ProbeEndstopWrapper>(printer, section);
    auto* probe =
        printer.make<PrinterProbe>(printer, section, wrapper, wrapper->endstop.get(), probing_machine_of(printer));
    return probe;
}

ModuleRef load_manual_probe(Printer& printer, const std::string& section)
{
    return printer.make<ManualProbe>(printer, section, probing_machine_of(printer));
}

ModuleRef load_bed_mesh(Printer& printer, const std::string& section)
{
    // Made through the printer and not as a local, since the bed mesh receives it by reference and
    // a local would be gone when this function returns.
    auto* toolhead = printer.make<PrinterMeshToolHead>(printer);
    return printer.make<BedMesh>(printer, section, probing_machine_of(printer), *toolhead);
}

ModuleRef load_auto_leveling(Printer& printer, const std::string& section)
{
    return printer.make<AutoLeveling>(printer, section);
}

PrinterHoming* find_homing(const Printer& printer)
{
    return printer.lookup_module<PrinterHoming>("homing");
}

PrinterProbe* find_probe(const Printer& printer)
{
    return printer.lookup_module<PrinterProbe>("probe");
}

// The same type as find_probe returns, told apart by the name alone, so asking for one does not
// find the other.
PrinterProbe* find_bed_mesh_probe(const Printer& printer)
{
    return printer.lookup_module<PrinterProbe>("bed_mesh_probe");
}

BedMesh* find_bed_mesh(const Printer& printer)
{
    return printer.lookup_module<BedMesh>("bed_mesh");
}

QueryEndstops* find_query_endstops(const Printer& printer)
{
    return printer.lookup_module<QueryEndstops>("query_endstops");
}

ManualProbe* find_manual_probe(const Printer& printer)
{
    return printer.lookup_module<ManualProbe>("manual_probe");
}

AutoLeveling* find_auto_leveling(const Printer& printer)
{
    return printer.lookup_module<AutoLeveling>("auto_leveling");
}

SafeZHoming* find_safe_z_home(const Printer& printer)
{
    return printer.lookup_module<SafeZHoming>("safe_z_home");
}
