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
            char c;
            pollfd pfd{fd, POLLIN, 0};
            while (::poll(&pfd, 1, timeout_ms) > 0 && ::read(fd, &c, 1) == 1) {
                if (c == '\n') {
                    whole = true;
                    break;
                }
                *answer += c;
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
