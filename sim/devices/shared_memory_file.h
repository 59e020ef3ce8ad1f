// The shared pages of the DSP link's stand-ins (the shared windows, the ring
// buffer) live in memory, not on the disk: each is a file in /dev/shm, and
// the device path under the root is a link to it.
//
// A shared mapping of a file on the disk makes its writers wait on the disk:
// on a crowded machine the kernel writes the dirty pages back, and the next
// write to such a page waits until the page is free again (seconds behind a
// build folder's copy). The firmware simulator stands in for a DSP whose
// memory never waits, and the printer's link writes into the same pages.
#pragma once

#include <cstddef>
#include <string>

// Creates the memory file of the device, at least `size` bytes long (all
// zero when `fresh`; else what it holds is kept, so that a mapping of it stays
// valid), and links the device path to it. False with *error when /dev/shm
// takes no file: the caller then makes a plain file under the root.
bool sim_shared_memory_publish(const std::string& device, size_t size, bool fresh, std::string* error);
// True when the device path is a link to a memory file made here.
bool sim_shared_memory_published(const std::string& device);
// Removes the device path and its memory file.
void sim_shared_memory_remove(const std::string& device);
