// Factories of the motion modules.
#pragma once

#include <string>

class Printer;

// The tool head of the section "printer", registered as "toolhead", with its
// kinematics and the extruders; built after the modules of the sections. A
// tool head the printer already holds (a test's stand-in) is kept.
void load_toolhead(Printer& printer);
