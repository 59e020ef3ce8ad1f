// Loaders of the homing and probing modules.
#pragma once

#include <string>

class Printer;

void* load_homing(Printer& printer, const std::string& section);
void* load_query_endstops(Printer& printer, const std::string& section);
void* load_safe_z_home(Printer& printer, const std::string& section);
// "probe" and "bed_mesh_probe": the probe's endstop wrapper, then its module.
void* load_probe(Printer& printer, const std::string& section);
// "bed_mesh": the bed-mesh module with its calibration, profiles and move transform.
void* load_bed_mesh(Printer& printer, const std::string& section);
// The manual probe module (the tool head makes it, section or not).
void* load_manual_probe(Printer& printer, const std::string& section);
// The automatic levelling sequence ("G29").
void* load_auto_leveling(Printer& printer, const std::string& section);
