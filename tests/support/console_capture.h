// Collects what the console replies write while it lives (into a temporary
// file), and puts the previous console back when it ends.
#pragma once

#include "host/console_reply.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Swaps the console descriptor for a temporary file, which text() reads back and clear() empties
// while the object lives. Nested captures must end in reverse order, since each one restores the
// descriptor it found.
class ConsoleCapture {
public:
    ConsoleCapture()
    {
        char path[] = "/tmp/console-XXXXXX";
        fd_ = mkstemp(path);
        if (fd_ >= 0)
            unlink(path);
        old_fd_ = console_fd();
        console_set_fd(fd_);
    }
    ~ConsoleCapture()
    {
        console_set_fd(old_fd_);
        if (fd_ >= 0)
            close(fd_);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const
    {
        std::string all;
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            // pread leaves the file offset alone, so later replies still land after the earlier
            // ones.
            ssize_t got = pread(fd_, buffer, sizeof(buffer), offset);
            if (got <= 0)
                break;
            all.append(buffer, static_cast<size_t>(got));
            offset += got;
        }
        return all;
    }
    void clear()
    {
        // Without the rewind the next reply would be written at the old offset, behind a gap of
        // zero bytes.
        if (ftruncate(fd_, 0) == 0)
            lseek(fd_, 0, SEEK_SET);
    }

private:
    int fd_ = -1;
    int old_fd_ = 0;
};
