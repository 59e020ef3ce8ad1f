// The simulator's answer to a step query ("steps stepper_x" on its control
// channel, "poke steps stepper_x" through the operator channel): the
// stepper's step count and the position of its axis; zeros when the answer
// holds no numbers.
#pragma once

#include <sstream>
#include <string>
#include <utility>

inline std::pair<long long, double> parse_steps_answer(const std::string& text)
{
    std::istringstream answer(text);
    long long count = 0;
    double position = 0;
    answer >> count >> position;
    return {count, position};
}
