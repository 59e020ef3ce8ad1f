// The simulator's positions file ("--positions FILE"): one line per sample,
// "<seconds> x=<mm> y=<mm> z=<mm>", read by the tests that follow where the
// simulated carriages went.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

struct SimPosition {
    double seconds, x, y, z;
};

inline std::vector<SimPosition> read_sim_positions(const std::string& path)
{
    std::vector<SimPosition> samples;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        SimPosition sample{};
        if (std::sscanf(line.c_str(), "%lf x=%lf y=%lf z=%lf", &sample.seconds, &sample.x, &sample.y, &sample.z) == 4)
            samples.push_back(sample);
    }
    return samples;
}
