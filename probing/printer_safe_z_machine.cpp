/*
 * Gives the safe Z homing code its view of the machine: moves and homed state from the tool head,
 * endstops from the kinematics' rails, and live endstop levels asked from the MCU. Refused moves
 * and unanswered queries come back as return values, so the caller decides how to go on.
 */
#include "probing/printer_safe_z_machine.h"

#include "motion/modules.h"
#include "motion/printer_extruder.h"

#include "host/part_fan.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/parse_result.h"
#include "mcu/serial_link.h"
#include "motion/kinematics.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/clock.h"

#include <stdexcept>

bool state_reply_reads_pressed(const ParseResult& reply, int invert)
{
    auto level = reply.int_params.find("4");
    if (level == reply.int_params.end())
        return false;
    // Both sides are reduced to 0 or 1 before they are compared, so any nonzero value counts as 1.
    // Level 1 with invert 0 reads pressed; level 1 with invert 1 does not, while level 0 with
    // invert 1 does.
    return ((level->second != 0) ? 1 : 0) != (invert != 0 ? 1 : 0);
}

void PrinterSafeZMachine::set_position(const std::vector<double>& position, const std::vector<int>& homing_axes)
{
    toolhead().set_position(position, homing_axes);
}

bool PrinterSafeZMachine::manual_move(const std::vector<double>& xyz, double speed)
{
    // A refused move is reported as false here, not thrown as the probing machine does, so the
    // result has to be checked.
    return toolhead().manual_move(xyz, speed);
}

std::string PrinterSafeZMachine::homed_axes()
{
    std::map<std::string, std::string> status = toolhead().get_status(monotonic_seconds());
    auto found = status.find("homed_axes");
    // A status without the entry gives an empty string, which names no axis as homed.
    return found == status.end() ? std::string() : found->second;
}

void PrinterSafeZMachine::clear_z_homed()
{
    toolhead().kinematics()->clear_z_homed();
}

std::vector<SafeZMachine::NamedEndstop> PrinterSafeZMachine::rail_endstops()
{
    std::vector<NamedEndstop> endstops;
    for (PrinterRail* rail : toolhead().kinematics()->rails) {
        for (size_t i = 0; i < rail->endstop_list.size(); ++i) {
            // The name list may be shorter than the endstop list. An endstop beyond its end is
            // still returned, with an empty name.
            std::string name = i < rail->endstop_names.size() ? rail->endstop_names[i] : std::string();
            endstops.push_back({name, rail->endstop_list[i]});
        }
    }
    return endstops;
}

std::optional<bool> PrinterSafeZMachine::endstop_pressed(DSP_limit* endstop, std::string& why_not)
{
    // The object id is the endstop's on its own MCU, so the query goes there.
    try {
        ParseResult reply = endstop->get_mcu().link().send_and_wait("08 id=" + std::to_string(endstop->get_oid()),
                                                                    "76", endstop->event().command_queue(),
                                                                    endstop->get_oid());
        return state_reply_reads_pressed(reply, endstop->invert());
    } catch (const SerialLinkError& error) {
        // No value means the state is unknown, which differs from false for not pressed. Only link
        // errors are turned into this answer; other exceptions pass through, and why_not is
        // written only here.
        why_not = error.what();
        return std::nullopt;
    }
}

void PrinterSafeZMachine::reset_model_fan()
{
    // The model-fan rule stops and the part fan goes off with the homing; a
    // printer without an extruder still switches its part fan off.
    if (find_extruder(printer_) != nullptr)
        find_extruder(printer_)->reset_model_fan();
    else if (printer_.part_fan() != nullptr)
        printer_.part_fan()->set_speed_now(0.0);
}
