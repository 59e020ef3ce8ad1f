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
// Lets the printer build its modules from the table (before Printer::setup).
void use_printer_modules(Printer& printer);
