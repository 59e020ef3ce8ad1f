// Line speed through the kernel's termios2, which takes any rate (250000 baud
// among them) and not only the classic Bnnn constants. Kept apart because its
// header cannot be combined with <termios.h>.
#include "mcu/serial/mcu_tty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int tty_set_speed(int fd, int baud)
{
    if (baud <= 0)
        return -1;
    struct termios2 tio;
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &tio);
}
