// Factories of the printer parameter commands.
#pragma once

class Printer;

// The `Printer_para` module, which opens both configuration files and
// registers them as "configfile" and "unmodifiable".
void load_printer_para(Printer& printer);
