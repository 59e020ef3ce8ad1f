/*
 * Forwards each call to the printer's tool head, looked up anew every time, so a missing one shows
 * as an exception from the call itself.
 */
#include "probing/mesh_toolhead.h"

#include "host/printer.h"
#include "motion/modules.h"
#include "motion/toolhead.h"

#include <stdexcept>

namespace {

ToolHead& toolhead_of(Printer& printer)
{
    auto* toolhead = find_toolhead(printer);
    if (toolhead == nullptr)
        throw std::runtime_error("bed_mesh: no tool head to move");
    return *toolhead;
}

} // namespace

bool PrinterMeshToolHead::move_coord(const Coord& target, double speed)
{
    return toolhead_of(printer_).move_coord(target, speed);
}

std::vector<double> PrinterMeshToolHead::get_position()
{
    return toolhead_of(printer_).get_position();
}

std::atomic<bool>& PrinterMeshToolHead::split_stop_flag()
{
    // This is the tool head's own flag, so the reference is valid only while that tool head
    // exists.
    return toolhead_of(printer_).split_stop_requested;
}
