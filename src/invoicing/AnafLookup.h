// Registration data of one company from the tax administration's public
// VAT-payer service, by its fiscal code.
#pragma once

#include <string>

namespace kv {

inline constexpr const char* kAnafDefaultTvaUrl =
    "https://webservicesp.anaf.ro/api/PlatitorTvaRest/v9/tva";

struct TAnafCompanyInfo {
    std::string CUI;
    std::string Denumire;
    std::string Adresa;
    std::string NrRegCom;
    std::string StareInreg;
    bool EsteRadiata = false;
    std::string DataIesireInactivitate;
    bool EsteInactiva = false;
    std::string DataInactivare;
    bool EstePlatitorTva = false;
    bool Found = false;
    std::string ErrorMsg;
    // The service could not be reached or its answer had the wrong form.
    bool IsConnectivityError = false;
};

// True exactly when the company was found; `info` is always fully set.
bool AnafLookupCompany(const std::string& code, TAnafCompanyInfo& info);

}  // namespace kv
