// Arbitrary bytes as what a client sends the API socket server over a
// connected socket: the first byte says how long its first message is (1 to
// 256 bytes, which only open the conversation), the second how the rest is
// cut into reads (1 to 256 bytes each). The server has one path, "echo",
// whose handler reads its parameters as a number and a text.
// Invariants: the greeting comes first; each non-empty line is answered
// with one line "<id> result|error [text]" carrying the line's id (-1 when
// it has none); the handler runs once for each line whose path is "echo"
// and for no other line.
#include "dormant/api_server.h"
#include "fuzz/fuzz_root.h"
#include "host/printer.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string GREETING = "hello, im server \r\n";

struct Server {
    Printer printer;
    ApiEndpointRegistry registry;
    std::unique_ptr<ServerSocket> socket;
    int echoes = 0;
    Server()
    {
        fuzz_device_root();
        printer.make_reactor();
        ApiServerOptions options;
        options.port = 0;
        socket = std::make_unique<ServerSocket>(printer, registry, options);
        registry.add_endpoint("echo", [this](WebRequest* request) {
            ++echoes;
            (void)request->get_int("n", 0);
            (void)request->get_float("f", 0.0);
            request->send(request->get_str("v"));
        });
    }
};

std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(" \t\r", at)) != std::string::npos) {
        size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// The id the answer must carry and whether the line asks for "echo".
std::string expected_id(const std::vector<std::string>& words, bool* echo)
{
    bool has_id = !words.empty() && (words[0] == "-" || (words[0].size() <= 9 && !words[0].empty() &&
                                                         words[0].find_first_not_of("0123456789") == std::string::npos));
    size_t method = has_id ? 1 : 0;
    *echo = method < words.size() && words[method] == "echo";
    if (!has_id || words[0] == "-")
        return "-1";
    return std::to_string(std::stoi(words[0]));
}

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server* server = new Server();
    if (size < 3)
        return 0;
    const size_t first = std::min<size_t>(1 + data[0], size - 2);
    const size_t read_size = 1 + data[1];
    const std::string opening(reinterpret_cast<const char*>(data) + 2, first);
    const std::string rest(reinterpret_cast<const char*>(data) + 2 + first, size - 2 - first);

    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
    const double now = 1000.0;
    auto connection = std::make_unique<ClientConnection>(*server->socket, ends[0], now);
    FUZZ_CHECK(::send(ends[1], opening.data(), opening.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(first),
               "the first message was not sent");
    connection->on_readable(now);
    std::string answers = drain(ends[1]);
    FUZZ_CHECK(answers == GREETING, "no greeting after the first message");
    answers.clear();
    server->echoes = 0;
    for (size_t at = 0; at < rest.size() && !connection->is_closed(); at += read_size) {
        size_t piece = std::min(read_size, rest.size() - at);
        FUZZ_CHECK(::send(ends[1], rest.data() + at, piece, MSG_NOSIGNAL) == static_cast<ssize_t>(piece),
                   "a piece was not sent");
        connection->on_readable(now);
        answers += drain(ends[1]);
    }
    const bool closed = connection->is_closed();
    connection.reset();
    ::close(ends[1]);

    // The lines the server took: each complete one, the empty ones skipped.
    std::vector<std::string> expected;
    int echoes = 0;
    size_t start = 0;
    for (size_t end = rest.find('\n'); end != std::string::npos; end = rest.find('\n', start)) {
        std::string line = rest.substr(start, end - start);
        start = end + 1;
        if (line.size() > ClientConnection::MAX_LINE)
            break;
        if (line.empty())
            continue;
        bool echo = false;
        expected.push_back(expected_id(words_of(line), &echo));
        echoes += echo ? 1 : 0;
    }
    if (!closed) {
        FUZZ_CHECK(server->echoes == echoes, "the handler ran " + std::to_string(server->echoes) + " times for " +
                                                 std::to_string(echoes) + " echo lines");
    } else {
        FUZZ_CHECK(server->echoes <= echoes, "the handler ran for a line that is not echo");
    }
    size_t answer = 0;
    size_t at = 0;
    while (at < answers.size()) {
        size_t end = answers.find('\n', at);
        FUZZ_CHECK(end != std::string::npos, "an answer without its line end");
        std::string line = answers.substr(at, end - at);
        at = end + 1;
        FUZZ_CHECK(answer < expected.size(), "more answers than lines");
        FUZZ_CHECK(line.find('\r') == std::string::npos, "an answer holds a carriage return");
        const std::string& id = expected[answer++];
        FUZZ_CHECK(line.compare(0, id.size() + 7, id + " result") == 0 || line.compare(0, id.size() + 6, id + " error") == 0,
                   "an answer of another form or id: " + line);
    }
    FUZZ_CHECK(closed || answer == expected.size(), "a line went unanswered");
    return 0;
}
