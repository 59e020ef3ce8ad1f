// A tool head that queues nothing and only reports where its queue ends: the
// stand-in of fixtures whose modules time their work at the end of the
// queued moves (fans, drivers).
#pragma once

#include "host/toolhead_interface.h"

#include <string>
#include <vector>

// Queues nothing; its queue ends at end_time, and it counts the questions.
class QueueEndToolHead : public ToolHeadInterface {
public:
    double end_time = 0.0;
    int end_time_asked = 0;

    void create_kinematics(const std::string&) override {}
    void dwell(double) override {}
    std::vector<double> get_position() const override { return {0.0, 0.0, 0.0, 0.0}; }
    bool move(const std::vector<double>&, double) override { return false; }
    double queued_end_time() override
    {
        ++end_time_asked;
        return end_time;
    }
    std::string stats(double) override { return ""; }
    void wait_until_idle() override {}
};
