// Allocation and node helpers shared by the JSON tree, parser and printer.
#pragma once

#include "platform/json.h"

#include <cstddef>
#include <cstdint>

// A zeroed node, or null.
json_item_t* json_new_item();
// A copy of the text through the JSON allocator, or null.
char* json_strdup(const char* text);
// Grows a block: the C library's realloc when the default functions are in
// place, null otherwise (the caller then copies into a new block).
void* json_realloc_if_default(void* pointer, size_t size);
// The 32-bit view of a double: truncated toward zero, clamped, 0 for NaN.
int32_t json_int_view(double value);
