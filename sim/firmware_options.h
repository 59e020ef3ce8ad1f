// What the simulated firmware does beyond answering: where its clock starts,
// whether it reports load statistics, and the faults a test injects into its
// answers and state.
#pragma once

#include "sim/fault_plan.h"
#include "sim/tmc_fault.h"

#include <cstdint>
#include <vector>

struct FirmwareOptions {
    uint64_t clock_start = 0;       // the clock's first tick
    // Constants of the MCU (its link's transport descriptor): the full scale
    // of hardware PWM values and of one ADC sample.
    double pwm_scale = 2000000.0;
    double adc_max = 4095.0;
    // Slots of the move queue: step commands waiting for their first step.
    int move_slots = 1024;
    // Seconds a step command may arrive after its first step and still run
    // from its own clock, counted as late, instead of shutting down with
    // "timer too close"; an output value as late takes effect at its clock. A real MCU reads a message as it arrives; this
    // process may itself be scheduled late on a loaded test machine.
    double step_grace = 0.0;
    double stats_period = 0.0;      // seconds between "69" reports; 0: none
    // Faults, timed from the first "12" the firmware receives (a negative time: never).
    double mute_clock_after = -1.0; // then "40" is no longer answered
    double shutdown_after = -1.0;   // then the firmware shuts down and reports "68"
    double answer_delay = 0.0;      // seconds the chosen answers are held back
    FaultEvery answer_delay_every{1, 1};  // which answers (counted from 1) are held back
    bool claim_configured = false;  // "59" is answered as if configured until an "18" comes
    // What an injected shutdown (after shutdown_after, or asked by SIGUSR1)
    // reports in its "68": this tick and reason instead of the clock and the
    // injected reason (negative: those).
    int64_t shutdown_tick = -1;
    int shutdown_reason = -1;
    std::vector<SimTmcFault> tmc_faults;  // faults of the TMC2209 drivers on the firmware's UARTs
};
