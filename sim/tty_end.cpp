#include "sim/tty_end.h"

#include "platform/device_path.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t output_limit = 65536;

}  // namespace

TtyEnd::~TtyEnd()
{
    if (published_)
        device_remove(device());
    if (frame_fd_ >= 0)
        ::close(frame_fd_);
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
    int packet_mode = 1;
    if (::ioctl(master_fd_, TIOCPKT, &packet_mode) != 0) {
        *error = std::string("cannot put the pseudo-terminal into packet mode: ") + std::strerror(errno);
        return false;
    }
    const char* slave = ::ptsname(master_fd_);
    slave_fd_ = slave == nullptr ? -1 : ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd_ < 0) {
        *error = "cannot open the pseudo-terminal's slave side";
        return false;
    }
    frame_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (frame_fd_ < 0) {
        *error = std::string("cannot create the line's frame timer: ") + std::strerror(errno);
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
    fds->push_back({master_fd_, POLLIN, 0});
    fds->push_back({frame_fd_, POLLIN, 0});
}

void TtyEnd::on_poll(const std::vector<struct pollfd>& fds, double now)
{
    for (const struct pollfd& entry : fds) {
        if (entry.revents == 0)
            continue;
        if (entry.fd == master_fd_)
            read_input(now);
        else if (entry.fd == frame_fd_)
            on_frame(now);
    }
}

void TtyEnd::on_tick(double now)
{
    // Bytes read in this turn were written before the tick's time: they reach
    // the firmware first, even ahead of their frame. A simulator kept off the
    // processor wakes with the host's step commands waiting and its tick
    // overdue; ticking first, it would sample an accelerometer on a head that
    // those steps had already moved.
    deliver_input(now);
    if (consumer_ != nullptr)
        consumer_->tick(*this, now);
}

void TtyEnd::send(const uint8_t* bytes, size_t length)
{
    output_.insert(output_.end(), bytes, bytes + length);
    arm_frame();
}

size_t TtyEnd::send_room() const
{
    return output_.size() < output_limit ? output_limit - output_.size() : 0;
}

// In packet mode each read starts with a status byte: TIOCPKT_DATA with the
// bytes the host wrote behind it, or the flags of a change of the line alone.
void TtyEnd::read_input(double now)
{
    uint8_t bytes[4096];
    for (;;) {
        ssize_t n = ::read(master_fd_, bytes, sizeof(bytes));
        if (n <= 0)
            break;
        if (bytes[0] == TIOCPKT_DATA) {
            input_.insert(input_.end(), bytes + 1, bytes + n);
        } else if ((bytes[0] & TIOCPKT_FLUSHREAD) != 0) {
            // The host opened the port: what it wrote before belongs to the
            // session it ended, and reaches the firmware first.
            deliver_input(now);
            if (consumer_ != nullptr)
                consumer_->host_opened(*this, time_read(now));
        }
    }
    if (!input_.empty())
        arm_frame();
}

// A frame: the bytes the host wrote before it reach the firmware, and what the
// firmware queued before leaves (its replies to them wait for the next frame).
void TtyEnd::on_frame(double now)
{
    uint64_t expirations = 0;
    if (::read(frame_fd_, &expirations, sizeof(expirations)) < 0 && errno == EAGAIN)
        return;
    frame_armed_ = false;
    write_output();
    deliver_input(now);
    // Bytes the consumer left (no room for its echo) are offered again.
    if (!output_.empty() || !input_.empty())
        arm_frame();
}

void TtyEnd::deliver_input(double now)
{
    if (consumer_ == nullptr || input_.empty())
        return;
    size_t taken = consumer_->consume(*this, input_.data(), input_.size(), time_read(now));
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(std::min(taken, input_.size())));
}

// Arms the frame timer for the next frame boundary, unless it is armed.
void TtyEnd::arm_frame()
{
    if (frame_armed_ || frame_fd_ < 0)
        return;
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const double now = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    const double boundary = (std::floor(now / USB_FRAME) + 1.0) * USB_FRAME;
    struct itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(boundary);
    when.it_value.tv_nsec = static_cast<long>((boundary - std::floor(boundary)) * 1e9);
    if (when.it_value.tv_nsec >= 1000000000L) {
        when.it_value.tv_sec += 1;
        when.it_value.tv_nsec -= 1000000000L;
    }
    if (::timerfd_settime(frame_fd_, TFD_TIMER_ABSTIME, &when, nullptr) == 0)
        frame_armed_ = true;
}

void TtyEnd::write_output()
{
    // A line that takes no more (the host reads nothing) keeps the rest for
    // the next frame.
    while (!output_.empty()) {
        ssize_t n = ::write(master_fd_, output_.data(), output_.size());
        if (n <= 0)
            return;
        output_.erase(output_.begin(), output_.begin() + n);
    }
}
