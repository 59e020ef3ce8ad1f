// Reply lines on the serial console: "[Info] ", "[Error] " or "[Debug] ",
// the text, then CR LF in a second write. Write errors are ignored.
#pragma once

#include <functional>
#include <string>

void console_reply_info(const std::string& text);
void console_reply_error(const std::string& text);
void console_reply_debug(const std::string& text);

// The console descriptor: 0 (standard input) unless the serial console
// reader opened its device.
void console_set_fd(int fd);
int console_fd();

// Watchers see each reply line ("[Info] text", without the line end) on the
// replying thread, beside the console: the operator channel shows a person
// the replies of the line it ran. A watcher must be quick and must not reply.
int console_add_watcher(std::function<void(const std::string& line)> watcher);
void console_remove_watcher(int id);
