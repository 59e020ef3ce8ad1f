// Writing files so that a power cut never leaves a half-written file behind:
// the new content goes to a temporary file beside the target, is forced to
// storage, renamed over the target, and the folder is forced to storage too.
// Paths are device paths (see device_path.h).
#pragma once

#include <cstddef>
#include <string>

// Who may read a file written: as before (a new file 0644), or its owner
// alone (0600, also for a file that was readable to others).
enum class DurableAccess { KeepMode, OwnerOnly };

// Replaces the file with the content; false (and the old file untouched) on any
// failure. The file keeps its mode unless asked for owner-only; through a
// symbolic link the link's target is replaced and the link stays.
bool durable_write_file(const std::string& path, const std::string& content,
                        DurableAccess access = DurableAccess::KeepMode);

// Replaces the file with the content the same way (whole or not at all,
// links resolved alike) but leaves it to the system when it reaches storage:
// for files written again at every start that need not outlive a power cut
// (those of "/tmp", which the device keeps in memory, or an empty database
// that a start recreates when it finds it missing or damaged), where forcing
// them would only wait on a busy storage.
bool replace_file_unforced(const std::string& path, const std::string& content,
                           DurableAccess access = DurableAccess::KeepMode);

// Writes all of the bytes to the descriptor, as often as short writes and
// interruptions need; false on an error.
bool write_all(int fd, const char* data, size_t size);

// Copies src over dst the same way; false when src cannot be read or dst not written.
bool durable_copy_file(const std::string& src, const std::string& dst);

// A file that is filled first and put in the target's place only once it is
// whole (a download, a copy): a new empty file beside the target, named
// "<path>.tmp-" and six characters (of the name's first bytes when the whole
// name leaves no room for them), created exclusively (never through a
// link), mode 0644. Its device path, or "" when it cannot be made.
std::string durable_create_temporary(const std::string& path);

// Puts such a file in the target's place: forced to storage and renamed over
// the target (a link of that name is replaced, never followed), the folder
// forced too. False, and nothing changed, when it cannot be done.
bool durable_replace_with(const std::string& temporary, const std::string& path);

// Removes the temporary files a cut write left in the folder (names ending in
// ".tmp-" and six characters); the number removed.
int durable_remove_stale_temporaries(const std::string& folder);

// Forces the folder holding the path to storage.
void durable_sync_parent(const std::string& path);

// Test hook standing in for a power cut: the next durable write stops with a
// failure after this many bytes of content. Negative turns the fault off.
void durable_file_inject_fault_after(long bytes);
