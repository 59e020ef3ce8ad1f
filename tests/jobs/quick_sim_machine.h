// The simulated machine of the print tests that run against mcu-sim:
// carriages near their switches, a nozzle that warms quickly.
#pragma once

inline const char* const QUICK_SIM_MACHINE = "[stepper_x]\nstart_position: 20\nswitch_offset: 0.3\n"
                                             "[stepper_y]\nstart_position: 15\n"
                                             "[stepper_z]\nstart_position: 4\nswitch_offset: 0.1\n"
                                             "[extruder]\nmax_rise: 100\ntime_constant: 4\n";
