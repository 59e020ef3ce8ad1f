// The file explorer of the internal store and the USB disk.
#pragma once

#include <string>

void explorer_init();
void explorer_set_file(const std::string& path);
// 1 USB disk, 4 test-model folder, 0 internal store, 3 other.
int explorer_get_file_source(const std::string& path);
void explorer_print_file();
