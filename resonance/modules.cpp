/*
 * Has the printer construct the resonance modules and finds them again by section name. The
 * sampler thread is started separately, and only for a main MCU without an external link.
 */
#include "resonance/modules.h"

#include "host/module_loader.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "resonance/accel_sampler.h"
#include "resonance/adxl345.h"
#include "resonance/input_shaper.h"
#include "resonance/resonance_tester.h"

ModuleRef load_input_shaper(Printer& printer, const std::string& section)
{
    return printer.make<InputShaper>(printer, section);
}

ModuleRef load_adxl345(Printer& printer, const std::string& section)
{
    return printer.make<ADXL345>(printer, section);
}

ModuleRef load_resonance_tester(Printer& printer, const std::string& section)
{
    return printer.make<ResonanceTester>(printer, section);
}

ResonanceTester* find_resonance_tester(const Printer& printer)
{
    return printer.lookup_module<ResonanceTester>("resonance_tester");
}

InputShaper* find_input_shaper(const Printer& printer)
{
    return printer.lookup_module<InputShaper>("input_shaper");
}

ADXL345* find_accelerometer(const Printer& printer, const std::string& section)
{
    // rfind with position 0 is a prefix test: "adxl345 hotend" goes on to the lookup, while
    // "hotend adxl345" gives null without one.
    if (section.rfind("adxl345", 0) != 0)
        return nullptr;
    return printer.lookup_module<ADXL345>(section);
}

std::vector<std::pair<std::string, ADXL345*>> find_accelerometers(const Printer& printer)
{
    return printer.lookup_modules<ADXL345>("adxl345");
}

bool start_accel_sampler_for(const Printer& printer)
{
    const MCU* mcu = find_mcu(printer);
    // No MCU, or one with a nonzero external link, leaves the thread unstarted and gives false.
    if (mcu == nullptr || mcu->external_link() != 0)
        return false;
    start_accel_sample_thread();
    return true;
}
