// The modules of this folder: how the others find them.
#pragma once

#include <string>

class Printer;
class BreakSave;

// The modules of this folder as others find them; null while one does not exist.
BreakSave* find_break_save(const Printer& printer);
