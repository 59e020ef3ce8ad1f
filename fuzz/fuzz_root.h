// Fuzz targets that touch files work below one temporary device root, made
// on first use and kept for the life of the process.
#pragma once

#include <string>
#include <vector>

// Points PRINTER_ROOT at a fresh temporary folder (once); its host path.
const std::string& fuzz_device_root();

// The input's lines, empty ones included (a last line without its line end too).
std::vector<std::string> fuzz_lines(const std::string& text);

// Stops the fuzzer with a message when an invariant does not hold.
[[noreturn]] void fuzz_fail(const std::string& what);
#define FUZZ_CHECK(condition, what)                                                                        \
    do {                                                                                                   \
        if (!(condition))                                                                                  \
            fuzz_fail(what);                                                                               \
    } while (0)
