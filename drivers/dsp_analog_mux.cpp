/*
 * Compares each level with the one last sent; the initial -1 makes a first 0 or 1 go out.
 */
#include "drivers/dsp_analog_mux.h"

void DSP_analog_mux::activate(const std::vector<int>& select_values)
{
    for (size_t i = 0; i < select_values.size() && i < values_.size(); ++i) {
        if (select_values[i] == values_[i])
            continue;
        wire_.set_select(i, select_values[i]);
        values_[i] = select_values[i];
    }
}
