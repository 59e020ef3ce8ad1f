/*
 * Sends each kind of console reply into a pipe and compares the bytes, then checks that replying
 * without a console does no harm. The console descriptor is shared state, so the previous one is
 * put back.
 */
#include "host/console_reply.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(ConsoleReply, PrefixTextAndCrLf)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int previous = console_fd();
    console_set_fd(fds[1]);
    struct Case {
        void (*writer)(const std::string&);
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {console_reply_error, "Move out of range", "[Error] Move out of range\r\n"},
        {console_reply_info, "Must home axis first", "[Info] Must home axis first\r\n"},
        {console_reply_debug, "", "[Debug] \r\n"},
    };
    for (const Case& c : cases) {
        c.writer(c.text);
        char buffer[128];
        // The writer has returned by now, so the line is already waiting in the pipe.
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.expected);
    }
    console_set_fd(previous);
    ::close(fds[0]);
    ::close(fds[1]);
    // A console nobody listens on is not an error.
    console_set_fd(-1);
    console_reply_info("lost");
    console_set_fd(previous);
}
