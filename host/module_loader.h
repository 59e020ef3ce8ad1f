// The module loader's shape: an ordered table of rows, one a module kind (the
// first word of a configuration section -> its factory), and the modules that
// exist before the sections are read. The process entry owns the table (it
// knows every folder); the Printer only walks it.
#pragma once

#include <string>
#include <vector>

class Printer;
class ModuleRef;

// Constructs the module of the section and returns it with its type; the
// loader registers it under the section name.
using ModuleFactory = ModuleRef (*)(Printer& printer, const std::string& section);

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
    // Builds what comes after the modules of the sections (the tool head
    // with its kinematics); may be null.
    void (*load_after_sections)(Printer& printer) = nullptr;
};
