// Factories of the resonance modules (input shaping) and their accessors.
#pragma once

#include <string>

class ModuleRef;
class Printer;
class InputShaper;

// "input_shaper": shaping of the X and Y steppers' steps.
ModuleRef load_input_shaper(Printer& printer, const std::string& section);

// The modules of this folder as others find them; null while one does not exist.
InputShaper* find_input_shaper(const Printer& printer);
