// A probing machine over a scripted bed: probing moves stop at the bed's
// height at the nozzle plus the next scripted deviation (or run to their
// target when the script says the probe misses); every move, probing speed
// and declared position is recorded. The kinematic position is the
// commanded one.
#pragma once

#include "probing/probing_machine.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

struct ScriptedProbingMachine : ProbingMachine {
    struct Move {
        std::vector<double> xyz;
        double speed;
    };

    std::vector<double> position{0.0, 0.0, 10.0, 0.0};
    std::function<double(double, double)> bed = [](double, double) { return 1.0; };
    std::vector<double> deviations;  // one per probing move, then 0
    std::vector<bool> misses;        // one per probing move, then false
    size_t probes = 0;
    std::vector<double> probe_speeds;
    std::vector<std::vector<double>> probe_spots;
    std::vector<Move> moves;
    std::vector<std::vector<double>> declared;
    std::vector<double> z_endstop_positions;
    int queue_flushes = 0;
    bool refuse_moves = false;  // manual moves fail as the tool head's refusal does

    std::vector<double> get_position() override { return position; }
    void set_position(const std::vector<double>& new_position) override
    {
        position = new_position;
        declared.push_back(new_position);
    }
    void manual_move(const std::vector<double>& xyz, double speed) override
    {
        if (refuse_moves)
            throw std::runtime_error("Must home axis first");
        std::vector<double> target = xyz;
        for (size_t i = 0; i < 3; ++i)
            if (target[i] == NOT_GIVEN)
                target[i] = position[i];
        moves.push_back({target, speed});
        for (size_t i = 0; i < 3; ++i)
            position[i] = target[i];
    }
    double queued_end_time() override
    {
        ++queue_flushes;
        return 0.0;
    }
    std::vector<double> kinematic_position() override { return {position[0], position[1], position[2]}; }
    std::vector<double> probe_to(DSP_limit*, const std::vector<double>& target, double speed,
                                 bool* triggered) override
    {
        size_t n = probes++;
        probe_speeds.push_back(speed);
        probe_spots.push_back({position[0], position[1]});
        bool miss = n < misses.size() && misses[n];
        *triggered = !miss;
        double deviation = n < deviations.size() ? deviations[n] : 0.0;
        position[2] = miss ? target[2] : bed(position[0], position[1]) + deviation;
        return position;
    }
    void set_z_endstop_position(double z) override { z_endstop_positions.push_back(z); }
};
