// What a series of probe positions (X, Y, Z) comes to: the average, the
// median by Z, the weighted pair, and the repeatability statistics of
// PROBE_ACCURACY. Pure functions; every position holds at least X, Y, Z.
#pragma once

#include <string>
#include <vector>

using ProbePosition = std::vector<double>;

// The mean X, Y and Z.
ProbePosition average_position(const std::vector<ProbePosition>& positions);
// Sorted by Z: the middle position, or the mean of the two middle ones.
ProbePosition median_position(const std::vector<ProbePosition>& positions);
// Two positions: mean X and Y, Z = (2 z1 + 3 z2) x 0.2 in single precision;
// any other count: the average.
ProbePosition weighted_position(const std::vector<ProbePosition>& positions);
// "median", "weighted", or the average for any other name.
ProbePosition samples_result(const std::string& kind, const std::vector<ProbePosition>& positions);

struct ProbeAccuracy {
    double maximum = 0.0;
    double minimum = 0.0;
    double range = 0.0;
    double average = 0.0;
    double median = 0.0;
    double standard_deviation = 0.0;  // over the count, not the count less one
};

ProbeAccuracy probe_accuracy(const std::vector<ProbePosition>& positions);
