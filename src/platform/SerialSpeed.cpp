/*
 * Changes a terminal's speed by reading its kernel settings, altering them and writing them back,
 * then reads again to learn what the driver kept.
 */
#include "platform/SerialSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace kv {

bool SetAnySerialSpeed(int fd, std::uint32_t baud, std::uint32_t& actual, int& err) {
    actual = 0;
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
        err = errno;
        return false;
    }
    // BOTHER must stand in the output field and in the input field IBSHIFT bits higher, or the
    // numeric speeds do not count.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
        err = errno;
        return false;
    }
    actual = SerialSpeedOf(fd);
    return true;
}

std::uint32_t SerialSpeedOf(int fd) {
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return 0;
    return tio.c_ospeed;
}

}  // namespace kv
