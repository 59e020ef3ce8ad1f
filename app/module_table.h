// The printer's module loader table: every module kind of every folder, in
// the order the loader checks them.
#pragma once

class Printer;
struct ModuleLoader;

const ModuleLoader& printer_module_loader();
// Lets the printer build its modules from the table (before Printer::setup).
void use_printer_modules(Printer& printer);
