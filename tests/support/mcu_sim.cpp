/*
 * Starts the simulator on the given tty with the current device root and the shared step grace,
 * placing the caller's extra arguments last.
 */
#include "tests/support/mcu_sim.h"

#include "platform/device_path.h"

std::unique_ptr<SimProcess> start_usb_mcu_sim(const std::string& sim_path, const std::string& tty,
                                              const std::vector<std::string>& extra_args)
{
    std::vector<std::string> args{"--root", device_root(), "--no-ring", "--tty", tty, "--step-grace", TEST_STEP_GRACE};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return std::make_unique<SimProcess>(sim_path, args);
}
