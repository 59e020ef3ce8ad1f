/*
 * Formats heater readings and targets as display text; the overloads taking a heater look up its
 * range, then hand over to those taking a validity flag.
 */
#include "screens/ui_reading_text.h"

#include "screens/ui_printer_slots.h"
#include "screens/ui_widget_kit.h"

namespace {

bool within_range(UiHeater heater, double degrees)
{
    return heater == UiHeater::bed ? ui_api_bed_reading_valid(degrees) : ui_api_nozzle_reading_valid(degrees);
}

} // namespace

std::string ui_reading_text(double degrees, bool valid)
{
    // An invalid reading is never cast; a valid 209.9 gives "209".
    return valid ? std::to_string(static_cast<int>(degrees)) : std::string(ui_kit::NO_VALUE);
}

std::string ui_reading_text(UiHeater heater, double degrees)
{
    return ui_reading_text(degrees, within_range(heater, degrees));
}

std::string ui_reading_pair_text(double degrees, bool valid, double target)
{
    // Validity covers the reading alone, so the target shows even beside a blanked reading.
    return ui_reading_text(degrees, valid) + "/" + std::to_string(static_cast<int>(target));
}

std::string ui_reading_pair_text(UiHeater heater, double degrees, double target)
{
    return ui_reading_pair_text(degrees, within_range(heater, degrees), target);
}
