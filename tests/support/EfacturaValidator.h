// Runs the official CIUS-RO validation rules (tests/tools/validate-efactura:
// Saxon-HE compiles the rules once per call, some seconds) over many invoice
// documents at once.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kvtest {

struct TEfacturaVerdict {
    bool Ran = false;  // the tool ran and judged every file
    std::string Output;
    // Per file as given: the fatal rules it breaks ("BR-RO-111"); empty when it passes.
    std::map<std::string, std::vector<std::string>> Broken;
};

TEfacturaVerdict ValidateEfactura(const std::vector<std::string>& AFiles);

}  // namespace kvtest
