// The printer's module loader table: every module kind of every folder, in
// the order the loader checks them.
#pragma once

class Printer;
struct ModuleLoader;

const ModuleLoader& printer_module_loader();
// The same table followed by the dormant modules' (dormant/modules.h).
const ModuleLoader& printer_module_loader_with_dormant();
// Chosen by the process entry before the host is built: only a test fixture
// asks for the dormant modules (the option --dormant-modules).
void use_dormant_modules(bool wanted);
// The API socket server, built only when the printer program is started with
// --api-server (or a dormant-module configuration has its section): the
// table then also builds "api_server" after the other modules.
void use_api_server(bool wanted);
const ModuleLoader& printer_module_loader_with_api_server(bool with_dormant);
// Lets the printer build its modules from the table (before Printer::setup).
void use_printer_modules(Printer& printer);
