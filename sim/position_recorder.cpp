#include "sim/position_recorder.h"

void PositionRecorder::on_tick(double now)
{
    if (out_ == nullptr)
        return;
    std::fprintf(out_, "%.4f x=%.6f y=%.6f z=%.6f\n", now - start_time_, machine_.axis_position(0, now),
                 machine_.axis_position(1, now), machine_.axis_position(2, now));
    std::fflush(out_);
}
