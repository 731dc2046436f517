// How the window words a failed HTTP request to the operator: a Romanian
// sentence for what went wrong, with the library's own text after it in
// parentheses (what a log or a support call needs).
#pragma once

#include <string>

namespace kv {

struct THttpResult;

std::string TransferFailureText(const THttpResult& result);

}  // namespace kv
