/*
 * Turns the text of the kinematics option into a kinematics object that the printer makes and
 * keeps, so the caller must not delete the returned pointer.
 */
#include "motion/kinematics_choice.h"

#include "host/config_error.h"
#include "host/printer.h"
#include "motion/kinematics_cartesian.h"
#include "motion/kinematics_corexy.h"
#include "motion/kinematics_delta.h"

Kinematics* build_kinematics(Printer& printer, ToolHead& toolhead, const std::string& section,
                             const std::string& name)
{
    if (name.empty())
        return nullptr;
    // Names must match exactly, including case: "Cartesian" ends at the ConfigError below. The
    // constructors read further options and can throw as well.
    if (name == "cartesian")
        return printer.make<CartKinematics>(printer, toolhead, section);
    if (name == "corexy")
        return printer.make<CoreXYKinematics>(printer, toolhead, section);
    if (name == "corexz")
        return printer.make<CoreXZKinematics>(printer, toolhead, section);
    if (name == "delta")
        return printer.make<DeltaKinematics>(printer, toolhead, section);
    throw ConfigError(section, "kinematics", config_error_text(section, "kinematics", "unknown value: " + name));
}
