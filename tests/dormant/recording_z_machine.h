// A Z adjust machine that records what the helper asks of it and how far each
// Z stepper travels: a move carries the steppers attached at the time.
#pragma once

#include "dormant/z_adjust_helper.h"

#include <cstdio>
#include <string>
#include <vector>

struct RecordingZMachine : ZAdjustMachine {
    std::vector<std::string> names{"A", "B", "C"};
    std::vector<double> position{10.0, 20.0, 5.0, 0.0};
    std::vector<bool> attached;
    std::vector<double> travel;
    std::vector<std::string> calls;
    // The move with this index (from 0) is refused.
    int refuse_move = -1;
    int moves = 0;

    size_t find_z_steppers() override
    {
        attached.assign(names.size(), true);
        travel.assign(names.size(), 0.0);
        return names.size();
    }
    std::string stepper_name(size_t index) const override { return names.at(index); }
    std::vector<double> get_position() override { return position; }
    void flush_all_steps() override {}
    void attach(size_t index, bool on) override
    {
        attached.at(index) = on;
        calls.push_back((on ? "attach " : "detach ") + names[index]);
    }
    bool move(const std::vector<double>& target, double) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "move %.2f", target[2]);
        calls.push_back(text);
        if (moves++ == refuse_move)
            return false;
        for (size_t i = 0; i < names.size(); ++i)
            if (attached[i])
                travel[i] += target[2] - position[2];
        position = target;
        return true;
    }
    void set_position(const std::vector<double>& target) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "set %.2f", target[2]);
        calls.push_back(text);
        position = target;
    }
    bool all_attached() const
    {
        for (bool on : attached)
            if (!on)
                return false;
        return true;
    }
};
