// What the tools pages take from screen modules that are not in this tree
// yet, under the names those modules give them. Each goes once its module
// is here.
#pragma once

#include <atomic>

// Set while a print the interface started (or the host reported) runs. The
// operator's stand-in for the print pages sets it from its own thread.
extern std::atomic<int> ui_print_started;
