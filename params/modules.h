// Factories of the printer parameter commands.
#pragma once

class Printer;
class Printer_para;

// The `Printer_para` module, which opens both configuration files and
// registers them as "configfile" and "unmodifiable".
void load_printer_para(Printer& printer);

// The modules of this folder as others find them; null while one does not exist.
Printer_para* find_printer_para(const Printer& printer);
