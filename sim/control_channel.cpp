/*
 * Serves text commands over a Unix stream socket from the caller's own poll loop, without a
 * thread. Each round, collect_poll lists the sockets and on_poll serves those that woke, then
 * accepts at most one new client. serve gathers bytes into lines and sends back one line from
 * handler_ for each. A client whose fd is -1 has been closed and is waiting for on_poll to remove
 * it.
 */
#include "sim/control_channel.h"

#include "platform/device_path.h"
#include "sim/unix_line_request.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Commands are short; a client that sends more without a newline is dropped.
constexpr size_t MAX_LINE = 4096;
constexpr size_t MAX_CLIENTS = 8;

bool make_address(const std::string& path, sockaddr_un* address)
{
    // The length must leave room for the terminating zero: with the 108-byte sun_path of Linux,
    // 107 characters still fit.
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

ControlChannel::~ControlChannel()
{
    for (Client& client : clients_)
        ::close(client.fd);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(path_.c_str());
    }
}

bool ControlChannel::open(std::string* error)
{
    device_make_dirs("/run");
    path_ = device_path(SIM_CONTROL_SOCKET);
    sockaddr_un address;
    if (!make_address(path_, &address)) {
        *error = "control socket path too long: " + path_;
        return false;
    }
    ::unlink(path_.c_str());
    // Any socket file left at this path has just been removed, as bind fails when the name exists.
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
        *error = "cannot make the control socket " + path_ + ": " + std::strerror(errno);
        // The error text is built before this close, which could change errno.
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    return true;
}

// on_poll finds sockets by position, so these entries must be first in the vector and clients_
// must not change in between.
void ControlChannel::collect_poll(std::vector<struct pollfd>* fds)
{
    fds->push_back({listen_fd_, POLLIN, 0});
    for (const Client& client : clients_)
        fds->push_back({client.fd, POLLIN, 0});
}

void ControlChannel::on_poll(const std::vector<struct pollfd>& fds, double now)
{
    // Entries follow collect_poll: the listener, then the clients in order.
    for (size_t i = clients_.size(); i-- > 0;) {
        if (i + 1 < fds.size() && fds[i + 1].revents != 0)
            serve(clients_[i], now);
        if (clients_[i].fd < 0)
            clients_.erase(clients_.begin() + static_cast<long>(i));
    }
    // Accepting comes last because a new client has no entry in fds yet.
    if (!fds.empty() && (fds[0].revents & POLLIN) != 0) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0 && clients_.size() >= MAX_CLIENTS)
            ::close(fd);
        else if (fd >= 0)
            clients_.push_back(Client{fd, ""});
    }
}

void ControlChannel::serve(Client& client, double now)
{
    char buffer[1024];
    ssize_t n = ::read(client.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // End of input or an error; an unfinished line is discarded unanswered.
    if (n <= 0) {
        ::close(client.fd);
        client.fd = -1;
        return;
    }
    client.pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = client.pending.find('\n')) != std::string::npos) {
        std::string line = client.pending.substr(0, end);
        client.pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string answer = handler_(line, now) + "\n";
        // Answers are one short line: the socket buffer takes it whole.
        if (::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) {
            ::close(client.fd);
            client.fd = -1;
            return;
        }
    }
    // Checked after whole lines are taken out, so only the unfinished rest counts against the
    // limit.
    if (client.pending.size() > MAX_LINE) {
        ::close(client.fd);
        client.fd = -1;
    }
}

std::string sim_control_request(const std::string& command, int timeout_ms)
{
    return unix_line_request(device_path(SIM_CONTROL_SOCKET), command, timeout_ms);
}
