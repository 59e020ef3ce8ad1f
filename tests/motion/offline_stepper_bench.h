// Steppers built from configuration sections on an MCU whose link is never
// opened: the configuration, the pin registry, a G-code dispatcher that is
// ready, and a tool head stand-in that records dwells and hands out the
// print time of the end of queued motion. Step generation runs for real on
// a trapezoid queue of the bench's own.
#pragma once

#include "host/gcode_dispatch.h"
#include "host/toolhead_interface.h"
#include "mcu/objects/dsp_motor.h"
#include "steps/trapq.h"
#include "tests/support/offline_mcu.h"

#include <memory>
#include <string>
#include <vector>

struct RecordingToolHead : ToolHeadInterface {
    std::vector<double> dwells;
    double end_time = 2.0;

    void create_kinematics(const std::string&) override {}
    void dwell(double seconds) override { dwells.push_back(seconds); }
    std::vector<double> get_position() const override { return {0, 0, 0, 0}; }
    bool move(const std::vector<double>&, double) override { return false; }
    double queued_end_time() override { return end_time; }
    std::string stats(double) override { return ""; }
    void wait_until_idle() override {}
};

struct OfflineStepperBench : OfflineMcu {
    RecordingToolHead toolhead;
    trapezoid_queue* queue = trapezoid_queue_alloc();
    std::vector<std::unique_ptr<DSP_motor>> steppers;
    stepcompress_sync* sync_group = nullptr;

    // Loads the text ("[mcu]" is added) and gives the printer a dispatcher
    // that runs the commands registered for the ready state.
    void start_with(const std::string& sections)
    {
        start("[mcu]\n\n" + sections);
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_toolhead(&toolhead);
    }
    void make_ready() { printer.emit_event("start"); }
    void run(const std::string& line) { printer.gcode()->run_gcode_text(line); }

    // A stepper of the bench, with an x solver on the bench's queue.
    DSP_motor& keep(std::unique_ptr<DSP_motor> owned)
    {
        DSP_motor* stepper = owned.get();
        steppers.push_back(std::move(owned));
        stepper->attach_axis_solver('x');
        stepper->set_motion_queue(queue);
        return *stepper;
    }

    // An x move of `distance` mm at `speed` mm/s starting at print time `start`.
    void queue_x_move(double start, double from, double distance, double speed)
    {
        trapezoid_queue_append(queue, start, 0.0, distance / speed, 0.0, from, 0.0, 0.0, 1.0, 0.0, 0.0, speed, speed,
                               0.0);
    }
    // After the MCU's configuration: the step queues get the MCU's clock, as
    // the MCU gives them when its link opens.
    void time_step_queues()
    {
        std::vector<stepcompress*> queues;
        for (auto& stepper : steppers)
            queues.push_back(stepper->step_queue());
        sync_group = stepcompress_sync_alloc(nullptr, queues.data(), static_cast<int>(queues.size()), 1024);
        stepcompress_sync_set_time(sync_group, 0.0, DSP_FREQ);
    }
    int make_steps(double flush_time)
    {
        int status = 0;
        for (auto& stepper : steppers)
            status |= stepper->make_steps(flush_time);
        return status;
    }

    ~OfflineStepperBench()
    {
        if (sync_group != nullptr)
            stepcompress_sync_free(sync_group);
        steppers.clear();
        trapezoid_queue_free(queue);
    }
};
