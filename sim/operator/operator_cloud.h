// The cloud connection requests of the operator channel, standing in for the
// factory registration page and the network page until the screens exist:
//   cloud state        "state=N registered=0|1" (N: 0 idle, 1 connect requested,
//                      2 closed, 3 connecting, 4 connected)
//   cloud load         loads the registration (as at start-up or a region change)
//   cloud save DEVICE_ID DEVICE_KEY MACHINE_CODE CA_FILE CERT_FILE KEY_FILE
//                      saves a registration; the PEM texts are read from the
//                      files named (paths of this machine)
#pragma once

#include <string>

std::string operator_cloud_request(const std::string& request);
