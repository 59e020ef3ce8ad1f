// Inside the log facility: the writer's pass and access to the log stream,
// shared by the writer task and the log export.
#pragma once

#include <functional>

// Writes the buffered lines out: the flush buffer, then the active buffer
// after the roles change; then forces the file to storage.
void logger_flush_pass();

// Runs the action while nothing else writes the log file.
void logger_with_stream(const std::function<void()>& action);
