#include "app/stepper_enable_fans.h"

#include "heaters/controller_fan.h"
#include "heaters/printer_fan_generic.h"
#include "heaters/stepper_enable_reader.h"
#include "host/printer.h"
#include "motion/stepper_enable.h"

namespace {

// Reads the module as it is at each call: steppers register with it while
// the configuration is read, after the fans were built.
class StepperEnableModuleReader : public StepperEnableReader {
public:
    explicit StepperEnableModuleReader(Printer& printer) : printer_(printer) {}

    bool is_stepper_enabled(const std::string& name) const override
    {
        return stepper_enable_module(printer_).is_stepper_enabled(name);
    }
    std::vector<std::string> stepper_names() const override { return stepper_enable_module(printer_).get_steppers(); }

private:
    Printer& printer_;
};

}  // namespace

StepperEnableReader& stepper_enable_reader(Printer& printer)
{
    static const char* const NAME = "stepper_enable_reader";
    if (StepperEnableReader* found = printer.lookup_module<StepperEnableReader>(NAME))
        return *found;
    StepperEnableReader* made = printer.make<StepperEnableModuleReader>(printer);
    printer.register_module<StepperEnableReader>(NAME, made);
    return *made;
}

ModuleRef load_fan_generic(Printer& printer, const std::string& section)
{
    PrinterFanGeneric* fan = printer.make<PrinterFanGeneric>(printer, section, stepper_enable_reader(printer));
    return fan;
}

ModuleRef load_controller_fan(Printer& printer, const std::string& section)
{
    // Made here: the fan's own request for the module finds no table row.
    stepper_enable_module(printer);
    ControllerFan* fan = printer.make<ControllerFan>(printer, section, stepper_enable_reader(printer));
    return fan;
}
