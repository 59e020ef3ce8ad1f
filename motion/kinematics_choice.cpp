#include "motion/kinematics_choice.h"

#include "host/config_error.h"
#include "host/printer.h"
#include "motion/kinematics_cartesian.h"
#include "motion/kinematics_corexy.h"

Kinematics* build_kinematics(Printer& printer, ToolHead& toolhead, const std::string& section,
                             const std::string& name)
{
    if (name.empty())
        return nullptr;
    if (name == "cartesian")
        return printer.make<CartKinematics>(printer, toolhead, section);
    if (name == "corexy")
        return printer.make<CoreXYKinematics>(printer, toolhead, section);
    if (name == "corexz")
        return printer.make<CoreXZKinematics>(printer, toolhead, section);
    // Without a kinematics object every move would find none.
    if (name == "delta")
        throw ConfigError(section, "kinematics",
                          config_error_text(section, "kinematics", name + " is not supported by this printer yet"));
    throw ConfigError(section, "kinematics", config_error_text(section, "kinematics", "unknown value: " + name));
}
