#include "motion/kinematics_choice.h"

#include "host/config_error.h"
#include "host/printer.h"
#include "motion/kinematics_cartesian.h"

Kinematics* build_kinematics(Printer& printer, ToolHead& toolhead, const std::string& section,
                             const std::string& name)
{
    if (name.empty())
        return nullptr;
    if (name == "cartesian")
        return printer.make<CartKinematics>(printer, toolhead, section);
    // Without a kinematics object every move would find none.
    if (name == "corexy" || name == "corexz" || name == "delta")
        throw ConfigError(section, "kinematics",
                          config_error_text(section, "kinematics", name + " is not supported by this printer yet"));
    throw ConfigError(section, "kinematics", config_error_text(section, "kinematics", "unknown value: " + name));
}
