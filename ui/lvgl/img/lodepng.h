// The PNG file loader and decoder the process entry uses for the boot
// frames, with lodepng's names and error convention (0 on success, a
// non-zero code otherwise). Both hand back a buffer from malloc that the
// caller frees with free().
#pragma once

#include <cstddef>

// Reads a whole file named on a drive ("S:/app/resources/images/loading_0.png").
// 78: the file cannot be opened or read.
unsigned lodepng_load_file(unsigned char** out, size_t* outsize, const char* filename);

// Decodes PNG bytes into w x h pixels of four bytes each, in the order red,
// green, blue, alpha (the entry exchanges red and blue for the display).
// 1: not a PNG (or damaged); 83: out of memory.
unsigned lodepng_decode32(unsigned char** out, unsigned* w, unsigned* h, const unsigned char* in, size_t insize);
