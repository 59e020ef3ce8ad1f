/*
 * Gives the printer's machines one checked way to the tool head, so a use without kinematics fails
 * with the message of the machine concerned.
 */
#include "probing/printer_machine_base.h"

#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "probing/homing_machine.h"
#include "probing/probing_machine.h"
#include "probing/safe_z_machine.h"

#include <stdexcept>

template <typename Machine>
std::vector<double> PrinterMachineBase<Machine>::get_position()
{
    return toolhead().get_position();
}

template <typename Machine>
ToolHead& PrinterMachineBase<Machine>::toolhead()
{
    auto* toolhead = find_toolhead(printer_);
    if (toolhead == nullptr || toolhead->kinematics() == nullptr)
        throw std::runtime_error(missing_);
    return *toolhead;
}

// The template bodies are in this source, so each interface used needs its instantiation here.
template class PrinterMachineBase<HomingMachine>;
template class PrinterMachineBase<ProbingMachine>;
template class PrinterMachineBase<SafeZMachine>;

void set_z_rail_endstop(Kinematics& kinematics, double position)
{
    // Rail 2 is taken as Z; with fewer than three rails nothing changes.
    if (kinematics.rails.size() > 2)
        kinematics.rails[2]->position_endstop = position;
}
