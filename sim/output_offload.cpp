/*
 * Copies the program's output to its files from a separate thread: a route pairs the read end of a
 * pipe with the descriptor its bytes go to, and run polls the read ends and forwards what arrives.
 * Routes are added first, then start launches the thread, which reads routes_ without a lock, so
 * the list must not change until finish has joined it. finish also runs from the destructor, and
 * its flag makes a second call do nothing.
 */
#include "sim/output_offload.h"

#include "platform/durable_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int PIPE_BYTES = 1 << 20;

}  // namespace

OutputOffload::~OutputOffload()
{
    finish();
}

bool OutputOffload::make_route(int to, int* write_end, std::string* error)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = std::string("no pipe to the output thread: ") + std::strerror(errno);
        return false;
    }
    // A smaller pipe (a lower limit of the system) only holds less back.
    ::fcntl(ends[1], F_SETPIPE_SZ, PIPE_BYTES);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    // Only the read end is non-blocking: forward can empty the pipe and return, while a writer
    // still waits when it is full. From here on finish closes both descriptors of the route.
    routes_.push_back(Route{ends[0], to});
    *write_end = ends[1];
    return true;
}

FILE* OutputOffload::open_file(const std::string& path, std::string* error)
{
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    int write_end = -1;
    if (!make_route(file, &write_end, error)) {
        ::close(file);
        return nullptr;
    }
    FILE* stream = ::fdopen(write_end, "we");
    if (stream == nullptr) {
        *error = std::strerror(errno);
        ::close(write_end);
    }
    return stream;
}

bool OutputOffload::take_standard_streams(std::string* error)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // The copies are numbered from 3 up, so they cannot land on a standard stream's own number.
    saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_out_ < 0 || saved_err_ < 0) {
        *error = std::string("cannot keep the standard streams: ") + std::strerror(errno);
        return false;
    }
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        int write_end = -1;
        if (!make_route(stream == STDOUT_FILENO ? saved_out_ : saved_err_, &write_end, error))
            return false;
        ::dup2(write_end, stream);
        ::close(write_end);
    }
    return true;
}

bool OutputOffload::start(std::string* error)
{
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        *error = std::string("cannot make the output thread's stop pipe: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread(&OutputOffload::run, this);
    return true;
}

bool OutputOffload::forward(Route& route)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(route.from, buffer, sizeof buffer);
        if (n > 0) {
            // A file that takes nothing more (a full disk) loses the rest,
            // as a direct write would; the loop never hears of it.
            write_all(route.to, buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // True means the pipe is empty for now; a read of 0 (every write end closed) or another
        // error retires the route.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void OutputOffload::run()
{
    std::vector<struct pollfd> fds;
    std::vector<bool> live(routes_.size(), true);
    for (;;) {
        fds.clear();
        fds.push_back({stop_pipe_[0], POLLIN, 0});
        // An ended route is passed as -1, which poll skips, so that route i stays at fds[i + 1].
        for (size_t i = 0; i < routes_.size(); ++i)
            fds.push_back({live[i] ? routes_[i].from : -1, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < routes_.size(); ++i) {
            if (live[i] && fds[i + 1].revents != 0)
                live[i] = forward(routes_[i]);
        }
        if (fds[0].revents != 0)
            break;
    }
    // Asked to end: what the pipes still hold goes out.
    for (size_t i = 0; i < routes_.size(); ++i) {
        if (live[i])
            forward(routes_[i]);
    }
}

void OutputOffload::finish()
{
    if (finished_)
        return;
    finished_ = true;
    // Flushed while the streams still lead into the pipes and before the stop byte, so the
    // thread's last pass finds these bytes too.
    std::fflush(stdout);
    std::fflush(stderr);
    if (thread_.joinable()) {
        char byte = 's';
        if (::write(stop_pipe_[1], &byte, 1) != 1)
            std::fprintf(stderr, "mcu-sim: cannot stop the output thread\n");
        thread_.join();
    }
    if (saved_out_ >= 0) {
        ::dup2(saved_out_, STDOUT_FILENO);
        ::close(saved_out_);
    }
    if (saved_err_ >= 0) {
        ::dup2(saved_err_, STDERR_FILENO);
        ::close(saved_err_);
    }
    for (Route& route : routes_) {
        ::close(route.from);
        // A route to a saved stream had its descriptor closed above; closing that number again
        // could hit a descriptor opened since.
        if (route.to != saved_out_ && route.to != saved_err_)
            ::close(route.to);
    }
    routes_.clear();
    for (int& end : stop_pipe_) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}
