/*
 * Decides when the probe is lowered and raised around probing moves. With
 * deactivate_on_each_sample set, series_state stays "OFF" and each probing move lowers and raises
 * the probe itself. Without it, begin_series arms the state, the first before_probe lowers the
 * probe, and it stays down until end_series. Both actions are empty here, so the sequence takes
 * effect through derived classes that override them.
 */
#include "probing/probe_endstop_wrapper.h"

#include "host/config_file.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "mcu/objects/pin_registry.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/toolhead.h"

#include <cfloat>

ProbeEndstopWrapper::ProbeEndstopWrapper(const ConfigFile& config, const std::string& section)
{
    // The no-limit default is the smallest positive double, which single
    // precision turns into 0.
    z_offset = static_cast<float>(config.read_float(section, "z_offset", DBL_MIN));
    deactivate_on_each_sample = config.read_bool(section, "deactivate_on_each_sample", true);
    series_state = "OFF";
}

ProbeEndstopWrapper::ProbeEndstopWrapper(Printer& printer, const std::string& section)
    : ProbeEndstopWrapper(*printer.configfile(), section)
{
    printer_ = &printer;
    std::string pin = printer.configfile()->read_string(section, "pin", "");
    const PinParams& params = find_pins(printer)->resolve(pin, true, true, PIN_SHARE_TYPE, section, "pin");
    // The switch is wired to the main MCU whatever chip its description names.
    endstop = std::make_unique<DSP_limit>(*find_mcu(printer), params);
    // The two sections listen for differently named events. The callback holds a bare this
    // pointer, so the wrapper must still exist when the event is sent.
    printer.on_event(section == "bed_mesh_probe" ? "found:29" : "found", [this] { attach_z_steppers(); });
    series_state = "OFF";
}

ProbeEndstopWrapper::~ProbeEndstopWrapper() = default;

void ProbeEndstopWrapper::attach_z_steppers()
{
    // An object built from the options alone has neither printer nor endstop, so there is nothing
    // to attach.
    if (printer_ == nullptr || endstop == nullptr)
        return;
    auto* toolhead = find_toolhead(*printer_);
    if (toolhead == nullptr || toolhead->kinematics() == nullptr)
        return;
    for (const std::vector<StepperMotor*>& rail : toolhead->kinematics()->get_steppers())
        for (StepperMotor* stepper : rail) {
            // Steppers of another class, and motors that do not move Z, are skipped. The endstop
            // gets just the motors that take part in a Z move.
            auto* motor = dynamic_cast<DSP_motor*>(stepper);
            if (motor != nullptr && motor->moves_axis('z'))
                endstop->attach_stepper(motor);
        }
}

void ProbeEndstopWrapper::begin_series()
{
    if (!deactivate_on_each_sample)
        series_state = "FIRST";
}

void ProbeEndstopWrapper::end_series()
{
    if (deactivate_on_each_sample)
        return;
    // This runs even when the series saw no probing move and the state is still "FIRST", so an
    // override must cope with raising a probe that was not lowered.
    raise_probe();
    series_state = "OFF";
}

void ProbeEndstopWrapper::before_probe(HomingMove* /*move*/)
{
    if (series_state == "OFF" || series_state == "FIRST")
        lower_probe();
    // The change must follow the test above, which needs to see "FIRST" to lower the probe. "OFF"
    // is left alone so that after_probe raises the probe again.
    if (series_state == "FIRST")
        series_state = "ON";
}

void ProbeEndstopWrapper::after_probe(HomingMove* /*move*/)
{
    if (series_state == "OFF")
        raise_probe();
}
