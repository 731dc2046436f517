// Small picture files written by the tests themselves.
#pragma once

#include <cstdint>
#include <string>

namespace kvtest {

inline void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An uncompressed 24-bit BMP of `w` x `h` whose pixel (x, y) is black when
// `black(x, y)`, else white.
template <typename F>
std::string Bmp(int w, int h, F black) {
    const int rowSize = (w * 3 + 3) / 4 * 4;
    std::string s = "BM";
    PutLe32(s, 54 + rowSize * h);
    PutLe32(s, 0);
    PutLe32(s, 54);
    PutLe32(s, 40);
    PutLe32(s, w);
    PutLe32(s, h);
    s += std::string("\x01\x00\x18\x00", 4);
    PutLe32(s, 0);
    PutLe32(s, rowSize * h);
    PutLe32(s, 2835);
    PutLe32(s, 2835);
    PutLe32(s, 0);
    PutLe32(s, 0);
    for (int y = h - 1; y >= 0; --y) {  // bottom-up
        std::string row;
        for (int x = 0; x < w; ++x) row += std::string(3, black(x, y) ? '\0' : '\xFF');
        row.resize(rowSize, '\0');
        s += row;
    }
    return s;
}

}  // namespace kvtest
