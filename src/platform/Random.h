// Randomness from the kernel's source (getrandom). Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

std::vector<unsigned char> RandomBytes(size_t count);
// Uniform integer in [0, bound).
uint32_t RandomBelow(uint32_t bound);
// 36 upper-case characters without braces: XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX.
std::string NewGuid();
// Lower-case hexadecimal of the bytes.
std::string HexLower(const unsigned char* data, size_t size);

}  // namespace kv
