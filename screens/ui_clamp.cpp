/*
 * Bounds an integer with two early returns; with reversed bounds, upper 5 and lower 10, a value of
 * 7 gives 5.
 */
#include "screens/ui_clamp.h"

int ui_clamp_int(int value, int upper, int lower)
{
    if (value > upper)
        return upper;
    if (value < lower)
        return lower;
    return value;
}
