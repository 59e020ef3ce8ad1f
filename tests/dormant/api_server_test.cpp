// The API socket server on the host thread's reactor, with real sockets on
// the loopback: the greeting once the first message arrives (the host's
// timers run on meanwhile), how request lines are cut, the answers, the
// closing of a connection, the sending and its failures, the caps on lines
// and clients, the address it listens on, and that only an explicit choice
// builds it.
#include "dormant/api_server.h"

#include "app/module_table.h"
#include "dormant/modules.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"
#include "probing/modules.h"
#include "probing/query_endstops.h"
#include "tests/support/host_core.h"
#include "tests/support/queue_end_toolhead.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double API_DEADLINE_S = 10.0;

struct ApiServerTest : ::testing::Test {
    ConfigFile config{ConfigFile::USER_CONFIG};
    HostCore core;
    Printer& printer = core.printer;
    ServerSocket* server = nullptr;
    std::vector<std::string> echoed;
    std::vector<int> clients;
    // Added to the event time of every host pass: how a test lets time pass
    // for the server without waiting for it.
    double time_offset = 0.0;

    ApiServerTest() { printer.set_configfile(&config); }
    ~ApiServerTest() override
    {
        for (int fd : clients)
            ::close(fd);
    }

    void make_server(const std::string& options = "")
    {
        ASSERT_TRUE(config.parse_text("[api_server]\nport: 0\n" + options));
        printer.set_module_loader(&printer_module_loader_with_dormant());
        printer.create_module("api_server");
        server = find_api_server(printer);
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(server->listening());
        ApiEndpointRegistry& registry = api_endpoint_registry(printer);
        registry.add_endpoint("echo", [this](WebRequest* request) {
            echoed.push_back(request->get_str("v"));
            request->send(request->get_str("v"));
        });
        registry.add_endpoint("number", [](WebRequest* request) {
            request->send(std::to_string(request->get_int("n", 5)));
        });
        registry.add_endpoint("big", [](WebRequest* request) { request->send(std::string(4 << 20, 'b')); });
    }

    // Host passes until the condition holds; false at the deadline.
    bool pump_until(const std::function<bool()>& done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(API_DEADLINE_S);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            printer.run_host_pass(monotonic_seconds() + time_offset);
        }
        return true;
    }
    void pump(int passes = 20)
    {
        for (int i = 0; i < passes; ++i)
            printer.run_host_pass(monotonic_seconds() + time_offset);
    }

    int connect_to(const char* address, int port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &to.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        clients.push_back(fd);
        return fd;
    }
    // A client the server has accepted and greeted.
    int greeted_client()
    {
        int fd = connect_to("127.0.0.1", server->port());
        EXPECT_GE(fd, 0);
        size_t before = server->client_count();
        EXPECT_TRUE(pump_until([&] { return server->client_count() == before + 1; }));
        write_text(fd, "hi");
        EXPECT_EQ(read_text(fd, 19), "hello, im server \r\n");
        return fd;
    }
    void write_text(int fd, const std::string& text)
    {
        ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // Reads (running host passes meanwhile) until `count` bytes came or the
    // peer closed; what came.
    std::string read_text(int fd, size_t count, bool* closed = nullptr)
    {
        std::string text;
        bool ended = false;
        pump_until([&] {
            char buffer[4096];
            ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - text.size()), MSG_DONTWAIT);
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                ended = true;
            return ended || text.size() >= count;
        });
        if (closed != nullptr)
            *closed = ended;
        return text;
    }
    std::string read_line(int fd)
    {
        std::string line;
        while (line.empty() || line.back() != '\n') {
            std::string byte = read_text(fd, 1);
            if (byte.empty())
                break;
            line += byte;
        }
        return line;
    }
    // Whether the server closed this client (its reads end).
    bool closed_by_server(int fd)
    {
        bool closed = false;
        read_text(fd, static_cast<size_t>(1) << 30, &closed);
        return closed;
    }
};

} // namespace

TEST_F(ApiServerTest, GreetsAfterTheFirstMessageWhileTheHostRunsOn)
{
    make_server();
    // Stands for the heater checks: a timer that must keep its pace.
    int ticks = 0;
    printer.reactor()->add_timer(
        [&ticks](double eventtime) {
            ++ticks;
            return eventtime + 0.001;
        },
        "heater_check", Reactor::NOW);
    int fd = connect_to("127.0.0.1", server->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pump_until([&] { return server->client_count() == 1; }));
    // The client says nothing yet: the host goes on, and nothing is sent.
    int before = ticks;
    ASSERT_TRUE(pump_until([&] { return ticks >= before + 50; }));
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1);
    write_text(fd, "any first message");
    EXPECT_EQ(read_text(fd, 19), "hello, im server \r\n");
    // The first message is not a request.
    write_text(fd, "1 echo v=after\n");
    EXPECT_EQ(read_line(fd), "1 result after\n");
    EXPECT_EQ(echoed, std::vector<std::string>{"after"});
}

TEST_F(ApiServerTest, RequestLinesAreCutAtNewlines)
{
    const struct {
        const char* name;
        std::vector<std::string> writes;  // one write each, host passes between
        std::vector<std::string> requests;
        std::string replies;
    } cases[] = {
        {"a line in two reads", {"5 echo v=abc", "def\n"}, {"abcdef"}, "5 result abcdef\n"},
        {"two lines in one read", {"1 echo v=a\n2 echo v=b\n"}, {"a", "b"}, "1 result a\n2 result b\n"},
        {"an empty line between", {"1 echo v=a\n\n2 echo v=b\n"}, {"a", "b"}, "1 result a\n2 result b\n"},
        {"no newline yet", {"1 echo v=a"}, {}, ""},
        {"no id", {"- echo v=z\n", "echo v=y\n"}, {"z", "y"}, "-1 result\n-1 result\n"},
        {"carriage return and blanks", {"  7   echo   v=q \r\n"}, {"q"}, "7 result q\n"},
    };
    make_server("max_clients: 16\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        echoed.clear();
        int fd = greeted_client();
        ClientConnection* connection = server->client(static_cast<int>(server->client_count()) - 1);  // ids count up; none closed here
        ASSERT_NE(connection, nullptr);
        size_t sent = connection->bytes_received();
        for (const std::string& text : c.writes) {
            write_text(fd, text);
            sent += text.size();
            // The server has read it all before the next part is written.
            ASSERT_TRUE(pump_until([&] { return connection->bytes_received() == sent; }));
        }
        EXPECT_EQ(echoed, c.requests);
        EXPECT_EQ(read_text(fd, c.replies.size()), c.replies);
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1);  // nothing more
    }
}

TEST_F(ApiServerTest, AnswersUnknownPathsAndHandlerErrors)
{
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {"3 nowhere\n", "3 error unknown path: nowhere\n"},
        {"4\n", "4 error unknown path: \n"},
        {"5 number n=abc\n", "5 error stoi\n"},
        {"6 number n=12abc\n", "6 result 12\n"},
        {"7 number\n", "7 result 5\n"},
        {"- nowhere\n", "-1 error\n"},
    };
    make_server();
    int fd = greeted_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        write_text(fd, c.line);
        EXPECT_EQ(read_line(fd), c.reply);
    }
    EXPECT_EQ(server->client_count(), 1u);  // none of it closes the connection
}

// The endstop query module offers its path as the printer builds it, and
// a client of the server gets the endstops' states read at the end of the
// queued moves.
TEST_F(ApiServerTest, AClientReadsTheEndstopStates)
{
    make_server("[query_endstops]\n");
    printer.create_module("query_endstops");
    ASSERT_NE(find_query_endstops(printer), nullptr);
    EXPECT_NE(api_endpoint_registry(printer).find_endpoint("query_endstops/status"), nullptr);
    QueueEndToolHead toolhead;
    toolhead.end_time = 4.25;
    printer.set_toolhead(&toolhead);
    int fd = greeted_client();
    // The module as built has no endstops to read.
    write_text(fd, "1 query_endstops/status\n");
    EXPECT_EQ(read_line(fd), "1 result\n");
    EXPECT_EQ(toolhead.end_time_asked, 1);

    // Two endstops (stand-ins read through the module's reader).
    int a = 0, b = 0;
    DSP_limit* x_switch = reinterpret_cast<DSP_limit*>(&a);
    DSP_limit* y_switch = reinterpret_cast<DSP_limit*>(&b);
    std::map<DSP_limit*, int> levels{{x_switch, 1}, {y_switch, 0}};
    std::vector<double> read_times;
    QueryEndstops query(printer, "query_endstops", [&](DSP_limit* endstop, double time) {
        read_times.push_back(time);
        return levels[endstop];
    });
    query.add_endstop(y_switch, "y");
    query.add_endstop(x_switch, "x");
    const struct {
        int x, y;
        const char* reply;
    } cases[] = {{1, 0, "2 result x:1 y:0\n"}, {0, 1, "2 result x:0 y:1\n"}, {1, 1, "2 result x:1 y:1\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        levels = {{x_switch, c.x}, {y_switch, c.y}};
        read_times.clear();
        write_text(fd, "2 query_endstops/status\n");
        EXPECT_EQ(read_line(fd), c.reply);
        EXPECT_EQ(read_times, (std::vector<double>{4.25, 4.25}));
    }
    EXPECT_EQ(query.last_states, (std::map<std::string, int>{{"x", 1}, {"y", 1}}));

    // A printer without a tool head cannot place the read: an error, and the
    // connection stays.
    printer.set_toolhead(nullptr);
    write_text(fd, "3 query_endstops/status\n");
    EXPECT_EQ(read_line(fd), "3 error query_endstops/status: the printer has no tool head\n");
    EXPECT_EQ(server->client_count(), 1u);
}

TEST(WebRequest, GettersAndResponse)
{
    WebRequest request(nullptr);
    EXPECT_EQ(request.get_int("missing", 9), 9);
    EXPECT_EQ(request.parameters.count("missing"), 1u);
    EXPECT_EQ(request.parameters["missing"], "");
    request.parameters["a"] = "12abc";
    EXPECT_EQ(request.get_int("a", 0), 12);
    request.parameters["b"] = "abc";
    try {
        request.get_int("b", 0);
        ADD_FAILURE() << "no error for abc";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "stoi");
    }
    request.parameters["c"] = " 2.5x";
    EXPECT_DOUBLE_EQ(request.get_float("c", 0.0), 2.5);
    request.parameters["d"] = "99999999999999999999";
    EXPECT_THROW(request.get_int("d", 0), std::out_of_range);
    EXPECT_EQ(request.get_str("e", "dflt"), "dflt");

    EXPECT_EQ(request.build_response(), std::vector<std::string>{"-1"});
    request.id = 7;
    request.send("ok");
    EXPECT_EQ(request.build_response(), (std::vector<std::string>{"7", "ok"}));
    request.set_error("bad");
    EXPECT_TRUE(request.is_error());
    EXPECT_EQ(request.build_response(), (std::vector<std::string>{"7", "bad"}));
}

TEST_F(ApiServerTest, AClientThatLeavesIsClosedOnceAndForgotten)
{
    make_server();
    int fd = greeted_client();
    ASSERT_EQ(server->client_count(), 1u);
    ClientConnection* connection = server->client(0);
    ASSERT_NE(connection, nullptr);
    ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return server->client_count() == 0; }));
    EXPECT_TRUE(connection->is_closed());
    connection->close();  // a second close does nothing
    EXPECT_EQ(server->client_count(), 0u);

    // The printer's "close" closes every client.
    int first = greeted_client();
    int second = greeted_client();
    printer.emit_event("close");
    EXPECT_EQ(server->client_count(), 0u);
    EXPECT_TRUE(closed_by_server(first));
    EXPECT_TRUE(closed_by_server(second));
}

TEST_F(ApiServerTest, SendFailuresCloseTheConnectionAfterTheirRetries)
{
    const struct {
        const char* name;
        std::vector<int> outcomes;  // per attempt: an errno, 0 (nothing sent) or -1 (the real send)
        int attempts;
        bool closed;
    } cases[] = {
        {"an ordinary error keeps failing", std::vector<int>(20, EAGAIN), 11, true},
        {"a broken pipe", {EPIPE}, 1, true},
        {"a bad descriptor", {EBADF}, 1, true},
        {"nothing sent", {0}, 1, true},
        {"a failure, then the send goes through", {ENOBUFS, ENOBUFS, -1}, 3, false},
    };
    make_server("max_clients: 16\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = greeted_client();
        std::vector<int> flags;
        server->set_send_function([&](int to, const void* data, size_t length, int how) -> ssize_t {
            flags.push_back(how);
            int outcome = c.outcomes.at(flags.size() - 1);
            if (outcome == -1)
                return ::send(to, data, length, how);
            if (outcome == 0)
                return 0;
            errno = outcome;
            return -1;
        });
        size_t open = server->client_count();
        write_text(fd, "1 echo v=x\n");
        ASSERT_TRUE(pump_until([&] { return !flags.empty(); }));
        pump();
        EXPECT_EQ(static_cast<int>(flags.size()), c.attempts);
        for (int how : flags)
            EXPECT_TRUE(how & MSG_NOSIGNAL);
        EXPECT_EQ(server->client_count(), c.closed ? open - 1 : open);
        if (c.closed)
            EXPECT_TRUE(closed_by_server(fd));
        else
            EXPECT_EQ(read_line(fd), "1 result x\n");
        server->set_send_function(
            [](int to, const void* data, size_t length, int how) { return ::send(to, data, length, how); });
    }
}

TEST_F(ApiServerTest, AFlushStopsWhenItsConnectionIsClosedMeanwhile)
{
    make_server();
    int fd = greeted_client();
    int attempts = 0;
    bool armed = false;
    server->set_send_function([&](int, const void*, size_t, int) -> ssize_t {
        ++attempts;
        armed = true;
        errno = EAGAIN;
        return -1;
    });
    // The retry lets due timers run: this one then closes every client.
    printer.reactor()->add_timer(
        [&](double) {
            if (armed)
                printer.emit_event("close");
            return Reactor::NOW;
        },
        "closer", Reactor::NOW);
    write_text(fd, "1 echo v=x\n");
    ASSERT_TRUE(pump_until([&] { return attempts > 0; }));
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(server->client_count(), 0u);
}

TEST_F(ApiServerTest, AClientGoneAwayDoesNotEndTheProcess)
{
    make_server();
    int fd = greeted_client();
    // The answer is far larger than the socket buffers: sending goes on
    // after the client has gone, into a reset connection (a send without
    // MSG_NOSIGNAL would raise SIGPIPE and end this test program).
    write_text(fd, "1 big\n");
    ::close(fd);
    clients.clear();
    ASSERT_TRUE(pump_until([&] { return server->client_count() == 0; }));
}

TEST_F(ApiServerTest, ALineBeyondTheCapClosesTheConnection)
{
    const struct {
        size_t length;
        bool closed;
    } cases[] = {{40 * 1024, false}, {ClientConnection::MAX_LINE + 10, true}, {200 * 1024, true}};
    make_server();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        int fd = greeted_client();
        size_t open = server->client_count();
        std::string line = "1 echo v=" + std::string(c.length - 9, 'x');
        // Once the server has closed, the rest of the writes may fail.
        for (size_t at = 0; at < line.size(); at += 8192) {
            (void)::send(fd, line.data() + at, std::min<size_t>(8192, line.size() - at), MSG_NOSIGNAL);
            pump(3);
        }
        (void)::send(fd, "\n", 1, MSG_NOSIGNAL);
        if (c.closed) {
            EXPECT_TRUE(closed_by_server(fd));
            EXPECT_EQ(server->client_count(), open - 1);
        } else {
            EXPECT_EQ(read_line(fd).size(), c.length - 9 + 10);
            EXPECT_EQ(server->client_count(), open);
        }
    }
}

TEST_F(ApiServerTest, ClientsAreCapped)
{
    make_server("max_clients: 2\n");
    greeted_client();
    greeted_client();
    int third = connect_to("127.0.0.1", server->port());
    ASSERT_GE(third, 0);
    EXPECT_TRUE(closed_by_server(third));
    EXPECT_EQ(server->client_count(), 2u);
}

TEST_F(ApiServerTest, ClientsThatNeverGreetAreClosedInTime)
{
    make_server();
    // Four clients that connect and say nothing fill the places.
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(connect_to("127.0.0.1", server->port()));
        ASSERT_GE(silent.back(), 0);
    }
    ASSERT_TRUE(pump_until([&] { return server->client_count() == 4; }));
    int early = connect_to("127.0.0.1", server->port());
    ASSERT_GE(early, 0);
    EXPECT_TRUE(closed_by_server(early));

    // Within the greeting time they stay; past it each is closed.
    time_offset = ServerSocket::GREETING_TIMEOUT_S - 1.0;
    pump();
    EXPECT_EQ(server->client_count(), 4u);
    time_offset = ServerSocket::GREETING_TIMEOUT_S + 1.0;
    ASSERT_TRUE(pump_until([&] { return server->client_count() == 0; }));
    for (int fd : silent)
        EXPECT_TRUE(closed_by_server(fd));
    int fd = greeted_client();
    write_text(fd, "1 echo v=in\n");
    EXPECT_EQ(read_line(fd), "1 result in\n");
    // A greeted client is not held to the greeting time.
    time_offset += 2 * ServerSocket::GREETING_TIMEOUT_S;
    pump();
    write_text(fd, "2 echo v=still\n");
    EXPECT_EQ(read_line(fd), "2 result still\n");
}

TEST_F(ApiServerTest, AClientIdleLongEnoughMakesRoomForANewOne)
{
    make_server("max_clients: 2\n");
    int first = greeted_client();
    int second = greeted_client();
    // The first speaks later than the second: the second is the idler.
    time_offset = ServerSocket::IDLE_TIMEOUT_S / 2;
    write_text(first, "1 echo v=busy\n");
    EXPECT_EQ(read_line(first), "1 result busy\n");

    // Not idle long enough: the newcomer is refused.
    int refused = connect_to("127.0.0.1", server->port());
    ASSERT_GE(refused, 0);
    EXPECT_TRUE(closed_by_server(refused));
    EXPECT_EQ(server->client_count(), 2u);

    // The second past the idle time, the first not: the second goes.
    time_offset = ServerSocket::IDLE_TIMEOUT_S + 1.0;
    int third = connect_to("127.0.0.1", server->port());
    ASSERT_GE(third, 0);
    write_text(third, "hi");
    EXPECT_EQ(read_text(third, 19), "hello, im server \r\n");
    EXPECT_TRUE(closed_by_server(second));
    EXPECT_EQ(server->client_count(), 2u);
    write_text(first, "2 echo v=kept\n");
    EXPECT_EQ(read_line(first), "2 result kept\n");
    write_text(third, "3 echo v=new\n");
    EXPECT_EQ(read_line(third), "3 result new\n");
}

TEST_F(ApiServerTest, ListensOnTheLoopbackOnlyUnlessConfigured)
{
    // 127.0.0.2 is this machine too, but not the address listened on.
    make_server();
    EXPECT_LT(connect_to("127.0.0.2", server->port()), 0);
    EXPECT_GE(connect_to("127.0.0.1", server->port()), 0);

    HostCore other;
    ConfigFile other_config{ConfigFile::USER_CONFIG};
    other.printer.set_configfile(&other_config);
    ASSERT_TRUE(other_config.parse_text("[api_server]\nport: 0\nbind: 0.0.0.0\n"));
    other.printer.set_module_loader(&printer_module_loader_with_dormant());
    other.printer.create_module("api_server");
    ASSERT_NE(find_api_server(other.printer), nullptr);
    EXPECT_GE(connect_to("127.0.0.2", find_api_server(other.printer)->port()), 0);
}

TEST(ApiServerChoice, OnlyAnExplicitChoiceBuildsTheServer)
{
    const struct {
        const char* name;
        bool dormant;
        bool api_server;
        bool built;
    } cases[] = {
        {"default", false, false, false},
        {"dormant modules", true, false, true},
        {"--api-server", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostCore core;
        ConfigFile config{ConfigFile::USER_CONFIG};
        core.printer.set_configfile(&config);
        ASSERT_TRUE(config.parse_text("[api_server]\nport: 0\n"));
        use_dormant_modules(c.dormant);
        use_api_server(c.api_server);
        use_printer_modules(core.printer);
        core.printer.create_module("api_server");
        EXPECT_EQ(find_api_server(core.printer) != nullptr, c.built);
        use_dormant_modules(false);
        use_api_server(false);
    }
    // With --api-server the table builds the server after the other modules
    // even without a section.
    const ModuleLoader& chosen = printer_module_loader_with_api_server(false);
    EXPECT_NE(chosen.load_after_sections, printer_module_loader().load_after_sections);
}
