// Line speeds of any value (14400, 28800, 56000, 250000...), beyond the
// classic table of termios: set and read back through the kernel's termios2
// with BOTHER. Kept apart from SerialPort.cpp because the kernel's termios2
// header cannot be included beside the C library's <termios.h>.
#pragma once

#include <cstdint>

namespace kv {

// Sets `baud` on the open terminal `fd` in both directions, its other
// settings kept, and reads back in `actual` the speed the driver took.
// False with errno in `err` when the driver refused it.
bool SetAnySerialSpeed(int fd, std::uint32_t baud, std::uint32_t& actual, int& err);

// The output speed the terminal `fd` is set to; 0 when it cannot be read.
std::uint32_t SerialSpeedOf(int fd);

}  // namespace kv
