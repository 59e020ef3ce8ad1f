// Numbers from the cloud as integers: a JSON number is a double of any size,
// and converting one that the target type cannot hold is undefined. Every
// number a command carries goes through here before it is converted.
#pragma once

#include "platform/json.h"

// The item as a T: false, and out untouched, when it is no number or its
// value (truncated toward zero) lies outside [low, high].
template <typename T>
bool bx_number_in(const json_item_t* item, T low, T high, T* out)
{
    if (!json_is_number(item))
        return false;
    double value = json_get_number(item);
    // high + 1 is a power of two for the full ranges, exact as a double.
    if (!(value >= static_cast<double>(low) && value < static_cast<double>(high) + 1.0))
        return false;
    *out = static_cast<T>(value);
    return true;
}
