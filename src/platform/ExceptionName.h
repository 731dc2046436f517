// The class name of an exception, for error replies and log lines that name
// what went wrong ("std::runtime_error").
#pragma once

#include <exception>
#include <string>

namespace kv {

// The demangled name of the exception's dynamic type; the raw type name when
// it cannot be demangled.
std::string ExceptionClassName(const std::exception& e);

}  // namespace kv
