// The client side of the simulator's line sockets (the operator channel and
// the firmware simulator's control channel): one request line to a UNIX
// stream socket, and the answer line.
#pragma once

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Sends `request` and a line end to the socket at `host_path` and reads one
// answer line into `answer`; true when the whole line came (an empty line
// too), false when the socket cannot be reached or says nothing within
// `timeout_ms` between bytes.
inline bool unix_line_request(const std::string& host_path, const std::string& request, int timeout_ms,
                              std::string* answer)
{
    answer->clear();
    sockaddr_un address;
    if (host_path.empty() || host_path.size() >= sizeof address.sun_path)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, host_path.c_str(), host_path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool whole = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string line = request + "\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            // Read as it comes, not a byte a call: an answer may be long (a
            // batch of accelerometer samples). The server sends one line.
            char chunk[4096];
            pollfd pfd{fd, POLLIN, 0};
            ssize_t got = 0;
            while (!whole && ::poll(&pfd, 1, timeout_ms) > 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0) {
                const char* end = static_cast<const char*>(std::memchr(chunk, '\n', static_cast<size_t>(got)));
                whole = end != nullptr;
                answer->append(chunk, whole ? static_cast<size_t>(end - chunk) : static_cast<size_t>(got));
            }
        }
    }
    ::close(fd);
    return whole;
}

// The answer line alone; "" also when the request failed.
inline std::string unix_line_request(const std::string& host_path, const std::string& request, int timeout_ms)
{
    std::string answer;
    unix_line_request(host_path, request, timeout_ms, &answer);
    return answer;
}
