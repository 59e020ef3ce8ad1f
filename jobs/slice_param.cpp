/*
 * Bounded copy into a record's text field, where a null text gives an empty one.
 */
#include "jobs/slice_param.h"

#include <cstring>

void slice_param_set_text(char (&field)[SLICE_PARAM_TEXT_SIZE], const char* text)
{
    size_t length = text == nullptr ? 0 : std::strlen(text);
    // Keeps a byte for the terminator: 70 bytes are cut to 63.
    if (length > SLICE_PARAM_TEXT_SIZE - 1)
        length = SLICE_PARAM_TEXT_SIZE - 1;
    if (length > 0)
        std::memcpy(field, text, length);
    field[length] = '\0';
}
