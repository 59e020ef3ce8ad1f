// The API socket server in the printer program, started with --api-server:
// the host loop serves its sockets while the printer runs, on the loopback,
// and the modules' paths answer through it.
#include "tests/app/print_machine_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct ApiServerProcessTest : PrintMachineFixture<::testing::Test> {
    int client = -1;

    void TearDown() override
    {
        if (client >= 0)
            ::close(client);
        PrintMachineFixture<::testing::Test>::TearDown();
    }

    // The port the log says the server listens on; 0 while it says none.
    int logged_port()
    {
        const std::string marker = "listening on 127.0.0.1:";
        std::string log = root.read_file("/mnt/UDISK/log");
        size_t at = log.find(marker);
        return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + marker.size());
    }
    // A client connected to the port on the loopback; -1 when it cannot be.
    static int open_client(int port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    bool connect_to(int port)
    {
        client = open_client(port);
        return client >= 0;
    }
    // Whether the server has closed this client's connection.
    static bool closed_by_server(int fd)
    {
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // Reads until the text ends with a newline or 10 s passed.
    std::string read_line()
    {
        std::string text;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((text.empty() || text.back() != '\n') && std::chrono::steady_clock::now() < end) {
            pollfd ready = {client, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char byte;
            if (::recv(client, &byte, 1, 0) != 1)
                break;
            text += byte;
        }
        return text;
    }
};

} // namespace

TEST_F(ApiServerProcessTest, TheHostLoopServesTheServerWhileThePrinterRuns)
{
    // Any free port (the section's), so that runs side by side do not meet.
    printer_options = {"--api-server"};
    start_machine("\n[api_server]\nport: 0\n");
    int port = 0;
    ASSERT_TRUE(wait_until([&] { return (port = logged_port()) != 0; }, 30.0, 20));
    ASSERT_TRUE(connect_to(port)) << std::strerror(errno);
    ASSERT_EQ(::send(client, "hello", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(read_line(), "hello, im server \r\n");
    // No path is registered by the server itself.
    ASSERT_EQ(::send(client, "1 gcode/script\n", 15, MSG_NOSIGNAL), 15);
    EXPECT_EQ(read_line(), "1 error unknown path: gcode/script\n");
    // The endstop query module of the machine offers its path; it is given
    // no endstops, so the read at the end of the queued moves answers none.
    ASSERT_EQ(::send(client, "2 query_endstops/status\n", 24, MSG_NOSIGNAL), 24);
    EXPECT_EQ(read_line(), "2 result\n");
    // The printer goes on answering its operator meanwhile.
    EXPECT_NE(operator_request("status").find("mcu=ready"), std::string::npos);
}

TEST_F(ApiServerProcessTest, ClientsThatNeverSpeakDoNotLockOthersOut)
{
    printer_options = {"--api-server"};
    start_machine("\n[api_server]\nport: 0\n");
    int port = 0;
    ASSERT_TRUE(wait_until([&] { return (port = logged_port()) != 0; }, 30.0, 20));
    // Four clients connect and say nothing: every place is taken.
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(open_client(port));
        ASSERT_GE(silent.back(), 0) << std::strerror(errno);
    }
    // Each is closed once its greeting time is over, and a newcomer is
    // served.
    for (int fd : silent) {
        EXPECT_TRUE(wait_until([&] { return closed_by_server(fd); }, 60.0, 20));
        ::close(fd);
    }
    ASSERT_TRUE(connect_to(port)) << std::strerror(errno);
    ASSERT_EQ(::send(client, "hello", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(read_line(), "hello, im server \r\n");
}
