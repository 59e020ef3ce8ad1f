#include "screens/ui_pending_links.h"

#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/printer.h"

namespace {

Heater::Status heater_status(const char* name)
{
    Printer* printer = get_printer();
    PrinterHeaters* heaters = printer != nullptr ? find_heaters(*printer) : nullptr;
    Heater* heater = heaters != nullptr ? heaters->heater_by_name(name) : nullptr;
    return heater != nullptr ? heater->get_status() : Heater::Status{0, 0, 0};
}

} // namespace

void ui_api_get_nozzle_temp(double* out)
{
    *out = heater_status("extruder").temperature;
}

void ui_api_get_bed_temp(double* out)
{
    *out = heater_status("heater_bed").temperature;
}

void ui_api_get_nozzle_target(double* out)
{
    *out = heater_status("extruder").target;
}

void ui_api_get_bed_target(double* out)
{
    *out = heater_status("heater_bed").target;
}
