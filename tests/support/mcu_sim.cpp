#include "tests/support/mcu_sim.h"

#include "platform/device_path.h"

std::unique_ptr<SimProcess> start_usb_mcu_sim(const std::string& sim_path, const std::string& tty,
                                              const std::vector<std::string>& extra_args)
{
    // The test machine may be loaded (two cores, sanitizers, tests side by
    // side), so the simulator itself can read a step command late; a grace of
    // half a second keeps that from passing for a host that sent it late.
    std::vector<std::string> args{"--root", device_root(), "--no-ring", "--tty", tty, "--step-grace", "0.5"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return std::make_unique<SimProcess>(sim_path, args);
}
