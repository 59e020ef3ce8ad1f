/*
 * Reduces the positions of repeated probes to one position or to accuracy figures. Only Z decides
 * the order, the weighting and the spread; X and Y are carried along or averaged. Each position
 * must hold at least three numbers, and an empty list is answered before anything is divided or
 * indexed.
 */
#include "probing/probe_results.h"

#include <algorithm>
#include <cmath>

ProbePosition average_position(const std::vector<ProbePosition>& positions)
{
    ProbePosition mean(3, 0.0);
    if (positions.empty())
        return mean;
    for (const ProbePosition& position : positions)
        for (size_t i = 0; i < 3; ++i)
            mean[i] += position[i];
    for (double& value : mean)
        value /= static_cast<double>(positions.size());
    return mean;
}

ProbePosition median_position(const std::vector<ProbePosition>& positions)
{
    if (positions.empty())
        return ProbePosition(3, 0.0);
    std::vector<ProbePosition> sorted = positions;
    // Whole positions are sorted by Z in a copy, so an odd count returns the X and Y of the very
    // sample chosen.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ProbePosition& a, const ProbePosition& b) { return a[2] < b[2]; });
    size_t middle = sorted.size() / 2;
    if (sorted.size() % 2 == 1)
        return ProbePosition(sorted[middle].begin(), sorted[middle].begin() + 3);
    // For an even count the two middle samples are averaged: Z values 1.0, 1.2, 1.3 and 1.9 give
    // 1.25.
    return average_position({sorted[middle - 1], sorted[middle]});
}

ProbePosition weighted_position(const std::vector<ProbePosition>& positions)
{
    ProbePosition result = average_position(positions);
    // The second of two samples weighs more, 0.6 against 0.4: Z 1.0 then 1.1 gives about 1.06.
    // Other counts keep the plain average.
    if (positions.size() == 2)
        result[2] = (2.0 * positions[0][2] + 3.0 * positions[1][2]) * static_cast<double>(0.2f);
    return result;
}

ProbePosition samples_result(const std::string& kind, const std::vector<ProbePosition>& positions)
{
    if (kind == "median")
        return median_position(positions);
    if (kind == "weighted")
        return weighted_position(positions);
    // Any other kind, an unknown word included, gives the average.
    return average_position(positions);
}

ProbeAccuracy probe_accuracy(const std::vector<ProbePosition>& positions)
{
    ProbeAccuracy accuracy;
    if (positions.empty())
        return accuracy;
    // Starting from a real sample keeps the extremes right when all Z values are negative.
    accuracy.maximum = positions.front()[2];
    accuracy.minimum = positions.front()[2];
    for (const ProbePosition& position : positions) {
        accuracy.maximum = std::max(accuracy.maximum, position[2]);
        accuracy.minimum = std::min(accuracy.minimum, position[2]);
    }
    accuracy.range = accuracy.maximum - accuracy.minimum;
    accuracy.average = average_position(positions)[2];
    accuracy.median = median_position(positions)[2];
    double sum = 0.0;
    for (const ProbePosition& position : positions)
        sum += (position[2] - accuracy.average) * (position[2] - accuracy.average);
    // Divides by the full count, not one less. Z values 1.0 and 1.2 have squares summing to 0.02,
    // so the result is 0.1, and a single sample gives 0.
    accuracy.standard_deviation = std::sqrt(sum / static_cast<double>(positions.size()));
    return accuracy;
}
