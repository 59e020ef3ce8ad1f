// A tool head that plans nothing: it keeps a commanded position, refuses a
// move as short as the real one does (or every move, on request) and records
// every move it takes.
#pragma once

#include "host/toolhead_interface.h"

#include <cmath>
#include <string>
#include <vector>

struct RecordedMove {
    std::vector<double> target;
    double speed;
};

class RecordingToolHead : public ToolHeadInterface {
public:
    std::vector<double> position{0.0, 0.0, 0.0, 0.0};
    std::vector<RecordedMove> moves;
    bool refuse_moves = false;
    // What a refusal says, and how many there were.
    std::string refusal = "Must home axis first";
    uint64_t refusals = 0;

    void create_kinematics(const std::string& /*section*/) override {}
    void dwell(double /*delay*/) override {}
    std::vector<double> get_position() const override { return position; }
    double queued_end_time() override { return 0.0; }
    std::string stats(double /*eventtime*/) override { return ""; }
    void wait_until_idle() override {}
    uint64_t refused_moves() const override { return refusals; }
    std::string last_refusal() const override { return refusal; }

    bool move(const std::vector<double>& target, double speed) override
    {
        double dx = target[0] - position[0], dy = target[1] - position[1], dz = target[2] - position[2];
        double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (length == 0.0)
            length = std::fabs(target[3] - position[3]);
        if (length <= 1e-15)
            return false;
        if (refuse_moves) {
            ++refusals;
            return false;
        }
        moves.push_back({target, speed});
        position = target;
        return true;
    }
};
