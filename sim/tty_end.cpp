#include "sim/tty_end.h"

#include "platform/device_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t output_limit = 65536;

}  // namespace

TtyEnd::~TtyEnd()
{
    if (published_)
        device_remove(device());
    if (slave_fd_ >= 0)
        ::close(slave_fd_);
    if (master_fd_ >= 0)
        ::close(master_fd_);
}

bool TtyEnd::open(std::string* error)
{
    master_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_fd_ < 0 || ::grantpt(master_fd_) != 0 || ::unlockpt(master_fd_) != 0) {
        *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* slave = ::ptsname(master_fd_);
    slave_fd_ = slave == nullptr ? -1 : ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd_ < 0) {
        *error = "cannot open the pseudo-terminal's slave side";
        return false;
    }
    struct termios tio;
    if (::tcgetattr(slave_fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_fd_, TCSANOW, &tio);
    }
    if (!device_make_dirs("/dev")) {
        *error = "cannot create /dev under " + device_root();
        return false;
    }
    device_remove(device());
    if (::symlink(slave, device_path(device()).c_str()) != 0) {
        *error = "cannot publish " + device() + ": " + std::strerror(errno);
        return false;
    }
    published_ = true;
    return true;
}

void TtyEnd::collect_poll(std::vector<struct pollfd>* fds)
{
    short events = POLLIN;
    if (!output_.empty())
        events |= POLLOUT;
    fds->push_back({master_fd_, events, 0});
}

void TtyEnd::on_poll(const std::vector<struct pollfd>& fds, double now)
{
    for (const struct pollfd& entry : fds) {
        if (entry.fd != master_fd_ || entry.revents == 0)
            continue;
        if (entry.revents & POLLIN)
            read_input(now);
        if (entry.revents & POLLOUT)
            write_output();
    }
}

void TtyEnd::on_tick(double now)
{
    if (consumer_ != nullptr && !input_.empty()) {
        size_t taken = consumer_->consume(*this, input_.data(), input_.size(), now);
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(std::min(taken, input_.size())));
    }
    if (consumer_ != nullptr)
        consumer_->tick(*this, now);
    write_output();
}

void TtyEnd::send(const uint8_t* bytes, size_t length)
{
    output_.insert(output_.end(), bytes, bytes + length);
    write_output();
}

size_t TtyEnd::send_room() const
{
    return output_.size() < output_limit ? output_limit - output_.size() : 0;
}

void TtyEnd::read_input(double now)
{
    uint8_t bytes[4096];
    for (;;) {
        ssize_t n = ::read(master_fd_, bytes, sizeof(bytes));
        if (n <= 0)
            break;
        input_.insert(input_.end(), bytes, bytes + n);
    }
    if (consumer_ != nullptr && !input_.empty()) {
        size_t taken = consumer_->consume(*this, input_.data(), input_.size(), time_read(now));
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(std::min(taken, input_.size())));
    }
}

void TtyEnd::write_output()
{
    while (!output_.empty()) {
        ssize_t n = ::write(master_fd_, output_.data(), output_.size());
        if (n <= 0)
            return;
        output_.erase(output_.begin(), output_.begin() + n);
    }
}
