/*
 * Draws bytes from the kernel and shapes them into bounded integers and GUIDs. RandomBytes is the
 * one source: RandomBelow and NewGuid both draw through it, and its exception passes through them.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace kv {

std::vector<unsigned char> RandomBytes(size_t count) {
    std::vector<unsigned char> out(count);
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the rest is
    // asked for until the buffer is full.
    while (done < count) {
        ssize_t n = getrandom(out.data() + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        done += static_cast<size_t>(n);
    }
    return out;
}

uint32_t RandomBelow(uint32_t bound) {
    if (bound <= 1) return 0;
    // Rejection sampling keeps the draw uniform.
    const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
    // For bound 10 the limit is 4294967290; the six values from there up are drawn again, or
    // remainders 0 to 5 would come up more often.
    for (;;) {
        auto b = RandomBytes(4);
        uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                     uint32_t(b[3]) << 24;
        if (v < limit) return v % bound;
    }
}

std::string NewGuid() {
    auto b = RandomBytes(16);
    // Version 4 in the high half of byte 6; the next line makes the digit after the third dash 8,
    // 9, A or B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char buf[64];
    std::snprintf(buf, sizeof buf,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

std::string HexLower(const unsigned char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

}  // namespace kv
