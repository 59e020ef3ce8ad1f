/*
 * Turns what is typed on a serial port into G-code lines for the host. The constructor configures
 * the port, points the host's console at it and only then starts a thread, which waits in poll,
 * reads bytes and passes them to the line buffer; that echoes them and queues a finished line that
 * fits. The buffer has no lock because the reader alone fills it. A stop flag and a pipe end the
 * reader, which is joined before any descriptor it uses is closed.
 */
#include "dormant/serial_console.h"

#include "host/command_queues.h"
#include "host/config_error.h"
#include "host/config_file.h"
#include "host/console_reply.h"
#include "host/gcode_parser.h"
#include "host/printer.h"
#include "platform/device_io.h"
#include "platform/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const TAG = "serial_console";

// Nobody may be listening on the port: a failed write is not an error.
void write_ignoring_errors(int fd, const char* data, size_t length)
{
    // Holding the result quiets an unused-result warning; a short write is dropped like a failed
    // one.
    ssize_t ignored = ::write(fd, data, length);
    (void)ignored;
}

bool speed_constant(int rate, speed_t* speed)
{
    static const struct {
        int rate;
        speed_t speed;
    } rates[] = {{115200, B115200}, {38400, B38400}, {19200, B19200}, {9600, B9600},
                 {4800, B4800},     {2400, B2400},   {1200, B1200},   {300, B300}};
    // The output is written on a match only, so a caller must not use it after false.
    for (const auto& entry : rates) {
        if (entry.rate == rate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

} // namespace

int serial_console_open_port(const std::string& device)
{
    // Never the process's controlling terminal: a hang-up on the line must
    // not signal the printer.
    int fd = device_io().open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::printf("can't open (%s)\n", device.c_str());
        std::fflush(stdout);
    }
    return fd;
}

int serial_console_set_speed(int fd, int rate)
{
    speed_t speed;
    termios options;
    // The rate is looked up first: an unknown one returns before the port is touched.
    if (!speed_constant(rate, &speed) || tcgetattr(fd, &options) != 0)
        return -1;
    // Bytes received or still waiting under the old settings are dropped, here and again once the
    // new ones hold.
    tcflush(fd, TCIOFLUSH);
    cfsetispeed(&options, speed);
    cfsetospeed(&options, speed);
    // Without ICANON a read need not wait for a newline, and without ECHO the line code has to
    // echo by itself. With ISIG off, Ctrl-C arrives as a plain byte and raises no signal.
    options.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    // Output leaves unprocessed, so console text must carry its own \r before \n.
    options.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(fd, TCSANOW, &options) != 0) {
        std::printf("tcsetattrfd\n");
        std::fflush(stdout);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return 0;
}

int serial_console_set_format(int fd, int data_bits, int stop_bits, char parity)
{
    // The changes are made in a local copy; an unsupported value returns before tcsetattr and the
    // port keeps its settings.
    termios options;
    if (tcgetattr(fd, &options) != 0)
        return -1;
    // CSIZE is a mask of several bits: CS7 set over an old CS8 without this clearing would still
    // mean 8 bits.
    options.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    if (data_bits == 7) {
        options.c_cflag |= CS7;
    } else if (data_bits == 8) {
        options.c_cflag |= CS8;
    } else {
        std::fprintf(stderr, "Unsupporteddatasize\n");
        return -1;
    }
    switch (parity) {
    case 'e':
    case 'E':
        options.c_cflag |= PARENB;
        // PARODD selects odd parity while PARENB is on, so even parity has to clear it.
        options.c_cflag &= ~static_cast<tcflag_t>(PARODD);
        options.c_iflag |= INPCK;
        break;
    case 'n':
    case 'N':
        options.c_cflag &= ~static_cast<tcflag_t>(PARENB);
        options.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        break;
    case 'o':
    case 'O':
        options.c_cflag |= PARENB | PARODD;
        options.c_iflag |= INPCK;
        break;
    case 's':
    case 'S':
        options.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB);
        break;
    default:
        std::fprintf(stderr, "Unsupportedparity\n");
        return -1;
    }
    if (stop_bits == 1) {
        options.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    } else if (stop_bits == 2) {
        options.c_cflag |= CSTOPB;
    } else {
        std::fprintf(stderr, "Unsupportedstopbits\n");
        return -1;
    }
    if (parity != 'n')
        options.c_iflag |= INPCK;
    tcflush(fd, TCIFLUSH);
    // VTIME counts tenths of a second, so 150 is 15 s; with VMIN at 0 a read that gets nothing by
    // then returns 0.
    options.c_cc[VTIME] = 150;
    options.c_cc[VMIN] = 0;
    return tcsetattr(fd, TCSANOW, &options) == 0 ? 0 : -1;
}

int serial_console_open(const std::string& device)
{
    int fd = serial_console_open_port(device);
    termios options;
    // The chain stops at the first failure. The settings are read back after the speed call so
    // that its rate and raw mode survive the second tcsetattr.
    bool ok = fd >= 0 && serial_console_set_speed(fd, 115200) == 0 && tcgetattr(fd, &options) == 0;
    if (ok) {
        options.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
        options.c_cflag |= CS8;
        options.c_iflag |= INPCK;
        tcflush(fd, TCIFLUSH);
        options.c_cc[VTIME] = 150;
        options.c_cc[VMIN] = 0;
        ok = tcsetattr(fd, TCSANOW, &options) == 0;
    }
    if (ok)
        return fd;
    // A console that cannot be set up is a failure its caller reports; the
    // process goes on (or ends with a failing status) as its caller decides.
    std::printf("SetParityError\n");
    std::fflush(stdout);
    if (fd >= 0)
        device_io().close(fd);
    return -1;
}

void serial_console_hex_dump(const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // A break comes before bytes 0, 10, 20 and so on: 12 bytes give a break, ten values, a
        // break, two values and the final break.
        if (i % 10 == 0)
            std::printf("\n");
        std::printf("!0x%02x", bytes[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
}

void SerialConsoleLine::input(int fd, const char* bytes, size_t count)
{
    const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', count));
    // For "G28\nM1" this is 4: the newline is kept and "M1" is dropped.
    size_t taken = newline != nullptr ? static_cast<size_t>(newline - bytes) + 1 : count;
    for (size_t i = 0; i < taken; ++i) {
        // One place stays free for the terminator. Byte 256 sets the flag, which lasts over later
        // reads until the newline comes.
        if (length_ < CAPACITY - 1)
            line_[length_++] = bytes[i];
        else
            overflowed_ = true;
    }
    line_[length_] = '\0';
    // An unfinished piece is echoed as received; the piece with the newline is answered by the
    // acknowledgement or the refusal in place of an echo.
    if (newline == nullptr) {
        write_ignoring_errors(fd, bytes, count);
        return;
    }
    if (overflowed_) {
        // A cut line could be another command than the one typed (a move to
        // X1 in place of X100): the whole line is refused.
        static const char refusal[] = "\r\nline too long\r\n";
        write_ignoring_errors(fd, refusal, sizeof refusal - 1);
        LOG_WARN(TAG, "console line of more than %zu bytes refused\n", CAPACITY - 1);
    } else {
        static const char ack[] = "\r\nok!\r\n";
        write_ignoring_errors(fd, ack, sizeof ack - 1);
        std::string line(line_, length_);
        // Only the logged copy loses its line ending; the queued line keeps its newline.
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
            shown.pop_back();
        LOG_INFO(TAG, "console line: %s\n", gcode_line_for_log(shown).c_str());
        serial_command_queue.post(line);
    }
    std::memset(line_, 0, sizeof line_);
    length_ = 0;
    overflowed_ = false;
}

SerialConsole::SerialConsole(Printer& printer, const std::string& section)
{
    std::string port = printer.configfile()->read_string(section, "port", "/dev/ttyS0");
    if (port.compare(0, 5, "/dev/") != 0)
        throw ConfigError(section, "port", config_error_text(section, "port", "must name a device under /dev/"));
    fd_ = serial_console_open(port);
    if (fd_ < 0)
        throw ConfigError(section, "port", config_error_text(section, "port", port + " cannot be set up"));
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        // A constructor that throws gets no destructor call, so the port is closed by hand.
        device_io().close(fd_);
        fd_ = -1;
        throw ConfigError(section, "port", config_error_text(section, "port", "no pipe for the reader"));
    }
    // The old console is kept for stop() to restore. The thread starts last because it uses the
    // port and the pipe at once.
    previous_console_ = console_fd();
    console_set_fd(fd_);
    thread_ = std::thread([this] { reader(); });
}

SerialConsole::~SerialConsole()
{
    stop();
}

void SerialConsole::stop()
{
    // A joined thread is no longer joinable, so the destructor's call after an explicit stop()
    // ends here.
    if (!thread_.joinable())
        return;
    // The flag is set before the byte is sent, so the woken reader finds it; joining before the
    // closes keeps it from polling a closed descriptor.
    stopping_ = true;
    write_ignoring_errors(wake_[1], "x", 1);
    thread_.join();
    console_set_fd(previous_console_);
    device_io().close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    fd_ = -1;
}

void SerialConsole::reader()
{
    std::printf("\r\nplease enter commend, enter \"M\" or \"G\" show command.\r\n");
    for (int i = 0; i < 2; ++i)
        std::printf("%s\r\n", std::string(74, '=').c_str());
    std::fflush(stdout);
    char buffer[SerialConsoleLine::CAPACITY];
    while (!stopping_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, 5000);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0) {
            std::printf("select(%s)return%d.[%d]:%s\n", "/dev/ttyS0", ready, errno, std::strerror(errno));
            std::fflush(stdout);
            continue;
        }
        // The pipe is never drained: any event on it means stop, and it is tested ahead of typed
        // input, which is then left unread.
        if (stopping_ || fds[1].revents != 0)
            break;
        if (fds[0].revents == 0)
            continue;
        std::memset(buffer, 0, sizeof buffer);
        // poll has just reported the port, so 0 bytes means the end of input and not the 15 s
        // limit of an idle line.
        ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count > 0) {
            line_.input(fd_, buffer, static_cast<size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            // The line hung up (a closed terminal): nothing more will come.
            LOG_WARN(TAG, "console port closed: %s\n", count == 0 ? "end of input" : std::strerror(errno));
            break;
        }
    }
}
