// Factories of the motion modules.
#pragma once

#include <string>

class ModuleRef;
class Printer;
class ForceMove;
class PrinterExtruder;
class PrinterStepperEnable;

// The tool head of the section "printer", registered as "toolhead", with its
// kinematics and the extruders; built after the modules of the sections. A
// tool head the printer already holds (a test's stand-in) is kept.
void load_toolhead(Printer& printer);
// The module of "force_move" (made on first use).
ModuleRef load_force_move(Printer& printer, const std::string& section);

// The modules of this folder as others find them; null while one does not exist.
PrinterExtruder* find_extruder(const Printer& printer);
PrinterStepperEnable* find_stepper_enable(const Printer& printer);
ForceMove* find_force_move(const Printer& printer);
class ToolHead;
// The tool head, when the printer's is the motion planner's own (not a
// test's stand-in).
ToolHead* find_toolhead(const Printer& printer);
