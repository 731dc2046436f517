/*
 * Reads an exception's runtime type name and demangles it through the C++ ABI, whose result is
 * malloc'ed and therefore released with free.
 */
#include "platform/ExceptionName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kv {

std::string ExceptionClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled);
}

}  // namespace kv
