// The firmware-update requests of the operator channel: what the cloud's
// update offer and the firmware-update page would do, and what the page shows.
//   update offer URL MD5 SIZE   store the offer and start the cloud update
//   update status               "stage=... percent=N code=N notice=..."
//   update script STEP;STEP...  the simulated updater's progress script
//                               (sim/devices/sim_installer.h)
#pragma once

#include <string>

std::string operator_update_request(const std::string& request);
