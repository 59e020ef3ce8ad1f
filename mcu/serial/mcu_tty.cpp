/*
 * Opens the MCU's serial port, makes it raw and remembers the descriptor. open_mcu_tty picks the
 * device, make_raw applies the terminal settings and the speed, and only a port that passed both
 * is stored for mcu_tty_fd.
 */
#include "mcu/serial/mcu_tty.h"

#include "platform/device_path.h"

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int tty_fd = -1;

int open_port(const std::string& device)
{
    // O_NONBLOCK keeps open from waiting for a carrier signal; make_raw clears it again. O_NOCTTY
    // keeps the port from becoming the controlling terminal.
    return ::open(device_path(device).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Raw mode: no input or output processing, 8 data bits, no parity, one stop
// bit, no flow control, receiver on, modem lines ignored, reads return at once.
int make_raw(int fd, int baud)
{
    if (::fcntl(fd, F_SETFL, 0) != 0)
        return -1;
    struct termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return -1;
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return -1;
    // Must follow tcsetattr, which writes back the old speed that tcgetattr read into tio.
    if (tty_set_speed(fd, baud) != 0)
        return -1;
    ::tcflush(fd, TCIOFLUSH);
    return 0;
}

}  // namespace

int open_mcu_tty(const std::string& port, int baud)
{
    int fd = -1;
    if (port.empty()) {
        baud = 115200;
        fd = open_port("/dev/ttyACM0");
        if (fd < 0)
            fd = open_port("/dev/ttyACM1");
    } else {
        fd = open_port(port);
    }
    if (fd < 0)
        return -1;
    if (make_raw(fd, baud > 0 ? baud : 115200) != 0) {
        std::perror("serial port set-up");
        ::close(fd);
        return -1;
    }
    tty_fd = fd;
    return fd;
}

int mcu_tty_fd()
{
    return tty_fd;
}
