#include "app/App.h"

#include <cstdio>

namespace kv {

int RunApp(int /*argc*/, char** /*argv*/) {
    std::fprintf(stderr, "Kestrova: serviciul nu este inca disponibil in aceasta versiune.\n");
    return 1;
}

}  // namespace kv
