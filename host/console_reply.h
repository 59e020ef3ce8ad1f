// Reply lines on the serial console: "[Info] ", "[Error] " or "[Debug] ",
// the text, then CR LF in a second write. Write errors are ignored.
#pragma once

#include <string>

void console_reply_info(const std::string& text);
void console_reply_error(const std::string& text);
void console_reply_debug(const std::string& text);

// The console descriptor: 0 (standard input) unless the serial console
// reader opened its device.
void console_set_fd(int fd);
int console_fd();
