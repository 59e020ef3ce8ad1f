/*
 * Registers three print-file loop commands whose handlers repeat nothing; the dispatcher's
 * callbacks hold this object's address, so it must outlive them.
 */
#include "dormant/sdcard_loop.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"

#include <climits>

SDCardLoop::SDCardLoop(Printer& printer, const std::string& /*section*/)
{
    GCodeDispatch& gcode = *printer.gcode();
    gcode.register_command("SDCARD_LOOP_BEGIN", [this](GCodeCommand& c) { cmd_SDCARD_LOOP_BEGIN(c); });
    gcode.register_command("SDCARD_LOOP_END", [this](GCodeCommand& c) { cmd_SDCARD_LOOP_END(c); });
    gcode.register_command("SDCARD_LOOP_DESIST", [this](GCodeCommand& c) { cmd_SDCARD_LOOP_DESIST(c); });
}

void SDCardLoop::cmd_SDCARD_LOOP_BEGIN(GCodeCommand& command)
{
    // The result is dropped; the call only takes COUNT, with INT_MIN as default and 0 as minimum.
    command.get_int("COUNT", INT_MIN, 0);
}

void SDCardLoop::cmd_SDCARD_LOOP_END(GCodeCommand& /*command*/) {}

void SDCardLoop::cmd_SDCARD_LOOP_DESIST(GCodeCommand& /*command*/) {}
