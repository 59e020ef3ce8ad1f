// Loaders of the homing and probing modules.
#pragma once

#include <string>

class ModuleRef;
class Printer;
class AutoLeveling;
class BedMesh;
class ManualProbe;
class PrinterHoming;
class PrinterProbe;
class QueryEndstops;
class SafeZHoming;

ModuleRef load_homing(Printer& printer, const std::string& section);
ModuleRef load_query_endstops(Printer& printer, const std::string& section);
ModuleRef load_safe_z_home(Printer& printer, const std::string& section);
// "probe" and "bed_mesh_probe": the probe's endstop wrapper, then its module.
ModuleRef load_probe(Printer& printer, const std::string& section);
// "bed_mesh": the bed-mesh module with its calibration, profiles and move transform.
ModuleRef load_bed_mesh(Printer& printer, const std::string& section);
// The manual probe module (the tool head makes it, section or not).
ModuleRef load_manual_probe(Printer& printer, const std::string& section);
// The automatic levelling sequence ("G29").
ModuleRef load_auto_leveling(Printer& printer, const std::string& section);

// The modules of this folder as others find them; null while one does not exist.
PrinterHoming* find_homing(const Printer& printer);
PrinterProbe* find_probe(const Printer& printer);
PrinterProbe* find_bed_mesh_probe(const Printer& printer);
BedMesh* find_bed_mesh(const Printer& printer);
QueryEndstops* find_query_endstops(const Printer& printer);
ManualProbe* find_manual_probe(const Printer& printer);
AutoLeveling* find_auto_leveling(const Printer& printer);
SafeZHoming* find_safe_z_home(const Printer& printer);
