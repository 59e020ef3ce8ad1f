// The machine kinematics named by the "kinematics" option of the printer
// section, built for the tool head.
#pragma once

#include <string>

class Kinematics;
class Printer;
class ToolHead;

// The kinematics the printer owns; null when the option is empty (such a
// printer refuses every move with xyz motion). A value that names no
// kinematics this printer can build is a ConfigError naming it.
Kinematics* build_kinematics(Printer& printer, ToolHead& toolhead, const std::string& section,
                             const std::string& name);
