#include "resonance/modules.h"

#include "host/printer.h"
#include "resonance/input_shaper.h"

ModuleRef load_input_shaper(Printer& printer, const std::string& section)
{
    return printer.make<InputShaper>(printer, section);
}

InputShaper* find_input_shaper(const Printer& printer)
{
    return printer.lookup_module<InputShaper>("input_shaper");
}
