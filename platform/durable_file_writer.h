// Durable writes handed to a writer thread of their own, for loops that must
// keep answering (the screen's): forcing a file to storage can take seconds
// where the storage is busy, and the loop would stand still meanwhile. A
// file handed over again before its write began is written once, with the
// newest content. Paths are device paths (see device_path.h).
#pragma once

#include <string>

// Writes the content to the file as durable_write_file does, on the writer
// thread; a failure is logged with the file's path.
void durable_write_file_later(const std::string& path, std::string content);

// Waits until every write handed over so far has ended, done or failed:
// before the process stops, and before anything removes or reads back such a
// file.
void durable_writes_settle();
