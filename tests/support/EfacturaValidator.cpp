#include "support/EfacturaValidator.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace kvtest {

TEfacturaVerdict ValidateEfactura(const std::vector<std::string>& AFiles) {
    TEfacturaVerdict v;
    std::string command = std::string("'") + KV_SOURCE_DIR + "/tests/tools/validate-efactura'";
    for (const std::string& f : AFiles) command += " '" + f + "'";
    command += " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return v;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) v.Output.append(buf, n);
    const int rc = pclose(p);
    // 0: every file passes, 1: some file breaks a rule; anything else is a
    // set-up failure (no Java, no Saxon, a stylesheet that does not compile).
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1) return v;

    std::istringstream lines(v.Output);
    std::string line, current;
    size_t judged = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("ok   ", 0) == 0 || line.rfind("FAIL ", 0) == 0) {
            current = line.substr(5);
            v.Broken[current];
            ++judged;
        } else if (line.rfind("  ", 0) == 0 && !current.empty()) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) v.Broken[current].push_back(line.substr(2, colon - 2));
        }
    }
    v.Ran = judged == AFiles.size();
    return v;
}

}  // namespace kvtest
