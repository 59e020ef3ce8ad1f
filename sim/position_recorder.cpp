/*
 * Each tick writes the present positions, after filling in the periods skipped since the last
 * line.
 */
#include "sim/position_recorder.h"

#include <algorithm>

void PositionRecorder::on_tick(double now)
{
    if (out_ == nullptr)
        return;
    if (last_ >= 0.0) {
        double missed = std::max(last_ + PERIOD, now - MOST_MISSED);
        // From 1.000 to 1.030 this adds 1.010 and 1.020; the half period prevents a near-duplicate
        // of now.
        for (; missed < now - PERIOD / 2; missed += PERIOD)
            write(missed);
    }
    write(now);
    last_ = now;
    std::fflush(out_);
}

void PositionRecorder::write(double time)
{
    std::fprintf(out_, "%.4f x=%.6f y=%.6f z=%.6f\n", time - start_time_, machine_.axis_position(0, time),
                 machine_.axis_position(1, time), machine_.axis_position(2, time));
}
