// The modules of this folder: how the others find them, and the table that
// builds them. The default module table never names them: the process entry
// adds this table only when a test fixture asks for it.
#pragma once

#include "host/module_loader.h"

#include <string>
#include <vector>

class Printer;
class BreakSave;
class ModuleRef;
class Net;
class SerialConsole;
class ServerSocket;
class WiFi;

ModuleRef load_break_save(Printer& printer, const std::string& section);
// The levelling helpers, move transforms and print-file commands.
ModuleRef load_exclude_object(Printer& printer, const std::string& section);
ModuleRef load_delayed_gcode(Printer& printer, const std::string& section);
ModuleRef load_sdcard_loop(Printer& printer, const std::string& section);
ModuleRef load_display_status(Printer& printer, const std::string& section);
// "skew_correction" only: the sections "skew_correction <profile>" are its profiles.
ModuleRef load_skew_correction(Printer& printer, const std::string& section);
ModuleRef load_z_tilt(Printer& printer, const std::string& section);
ModuleRef load_screws_tilt_adjust(Printer& printer, const std::string& section);
ModuleRef load_bed_tilt(Printer& printer, const std::string& section);
ModuleRef load_bed_screws(Printer& printer, const std::string& section);
ModuleRef load_api_server(Printer& printer, const std::string& section);
ModuleRef load_serial_console(Printer& printer, const std::string& section);
ModuleRef load_net(Printer& printer, const std::string& section);
ModuleRef load_wifi(Printer& printer, const std::string& section);
// "bltouch": the probe endstop and the probe module over it.
ModuleRef load_bltouch(Printer& printer, const std::string& section);
ModuleRef load_manual_stepper(Printer& printer, const std::string& section);
ModuleRef load_motion_report(Printer& printer, const std::string& section);
ModuleRef load_servo(Printer& printer, const std::string& section);
ModuleRef load_spi_digipot(Printer& printer, const std::string& section);
ModuleRef load_adc_scaled(Printer& printer, const std::string& section);
ModuleRef load_filament_width_sensor(Printer& printer, const std::string& section);

// The dormant modules by the first word of their section, for the loader.
const std::vector<ModuleLoaderEntry>& dormant_module_table();

// The modules of this folder as others find them; null while one does not exist.
BreakSave* find_break_save(const Printer& printer);
ServerSocket* find_api_server(const Printer& printer);
SerialConsole* find_serial_console(const Printer& printer);
Net* find_net(const Printer& printer);
WiFi* find_wifi(const Printer& printer);
