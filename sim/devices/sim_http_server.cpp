/*
 * Answers HTTP requests on a loopback port chosen by the system, one connection at a time on its
 * own thread, and records each request's path. start() opens the port before it launches serve();
 * stop() ends that thread before it closes the sockets. The reply follows status_, read anew for
 * each request, while the paths and the held connections are shared under mutex_.
 */
#include "sim/devices/sim_http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SimHttpServer::~SimHttpServer()
{
    stop();
}

bool SimHttpServer::start()
{
    if (running_.load())
        return true;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return false;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 at bind(), which lets the system choose; getsockname() then reads back
    // the real one.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 32) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    port_.store(ntohs(address.sin_port));
    // Must be set before the thread starts, or serve() could see false and end at once.
    running_.store(true);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void SimHttpServer::stop()
{
    if (!running_.exchange(false))
        return;
    // The thread still polls listener_, so it has to finish before the descriptor is closed.
    thread_.join();
    ::close(listener_);
    listener_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : held_)
        ::close(fd);
    held_.clear();
}

std::vector<std::string> SimHttpServer::paths()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
}

void SimHttpServer::serve()
{
    while (running_.load()) {
        pollfd pfd = {listener_, POLLIN, 0};
        // The short timeout lets the loop notice stop() when nobody connects.
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            answer(client);
    }
}

void SimHttpServer::answer(int client)
{
    // The request head; the checks send nothing more.
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
        pollfd pfd = {client, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0)
            break;
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<size_t>(n));
    }
    size_t start = request.find(' ');
    // The path lies between the first two spaces: "GET /a HTTP/1.1" gives "/a". A broken request
    // is recorded with an empty path.
    size_t end = start == std::string::npos ? std::string::npos : request.find(' ', start + 1);
    std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    requests_.fetch_add(1);
    int status = status_.load();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
        // The connection stays open without a reply until stop() closes it, so the client is left
        // waiting.
        if (status == -1) {
            held_.push_back(client);
            return;
        }
    }
    if (status == 0)
        status = path.find("generate_204") != std::string::npos ? 204 : 200;
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: 0\r\n";
    if (status == 301)
        reply += "Location: http://127.0.0.1/portal\r\n";
    reply += "Connection: close\r\n\r\n";
    ssize_t written = ::write(client, reply.data(), reply.size());
    (void)written;
    ::close(client);
}
