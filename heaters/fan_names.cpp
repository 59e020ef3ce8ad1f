/*
 * Splits an option's text into names, then looks those names up as heaters; a name listed twice
 * yields its heater twice.
 */
#include "heaters/fan_names.h"

#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/printer.h"
#include "platform/string_helpers.h"

std::vector<std::string> split_fan_names(const std::string& text)
{
    std::vector<std::string> names;
    for (const std::string& piece : string_split(text, ",")) {
        std::string name = string_strip(piece, " \t");
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

std::vector<Heater*> find_fan_heaters(Printer& printer, const std::vector<std::string>& names)
{
    std::vector<Heater*> heaters;
    // An empty result here also protects the loop below, which dereferences the same lookup for
    // each name.
    if (find_heaters(printer) == nullptr)
        return heaters;
    for (const std::string& name : names)
        if (Heater* heater = find_heaters(printer)->heater_by_name(name))
            heaters.push_back(heater);
    return heaters;
}
