// The module loader's shape: an ordered table of rows, one a module kind (the
// first word of a configuration section -> its factory), and the modules that
// exist before the sections are read. The process entry owns the table (it
// knows every folder); the Printer only walks it.
#pragma once

#include <string>
#include <vector>

class Printer;

// Constructs the module of the section, stores it in its typed pointer and
// returns it; the loader registers it under the section name.
using ModuleFactory = void* (*)(Printer& printer, const std::string& section);

struct ModuleLoaderEntry {
    const char* first_word;
    ModuleFactory create;
};

struct ModuleLoader {
    // Checked in this order against the first word of a section name.
    std::vector<ModuleLoaderEntry> entries;
    // Builds what the sections need before any of them is loaded (the
    // configuration files, the pin registry, the MCUs), in that order.
    void (*load_before_sections)(Printer& printer);
};
