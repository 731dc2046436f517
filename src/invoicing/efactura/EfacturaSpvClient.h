// Calls to the tax service for one invoice: upload to the message space, its
// processing state, validation, conversion to the service's PDF and a probe.
// Stateless: every call takes what it needs and has its own HTTP client.
#pragma once

#include <string>
#include <vector>

namespace kv {

inline constexpr const char* kEfacturaDefaultStareMesajUrl =
    "https://api.anaf.ro/prod/FCTEL/rest/stareMesaj";
inline constexpr const char* kEfacturaDefaultValidareUrl =
    "https://webservicesp.anaf.ro/prod/FCTEL/rest/validare";
inline constexpr const char* kEfacturaDefaultTransformareUrl =
    "https://webservicesp.anaf.ro/prod/FCTEL/rest/transformare";

struct TEfacturaUploadResult {
    bool Success = false;
    std::string IndexIncarcare;
    std::string ErrorMsg;
};

struct TEfacturaVerifyResult {
    bool Success = false;
    std::string Stare;
    std::string IdDescarcare;
    std::string ErrorMsg;
};

struct TEfacturaXmlValidateResult {
    bool Success = false;
    bool Valid = false;
    std::vector<std::string> Messages;
    std::string TraceId;
    std::string ErrorMsg;
};

struct TEfacturaPdfTransformResult {
    bool Success = false;
    std::string PdfBytes;
    std::string ErrorMsg;
};

// The value of the first attribute of that name (any letter case) in single
// or double quotes; empty when there is none. Nothing else of XML is parsed.
std::string ExtractXmlAttr(const std::string& text, const std::string& name);
// Every such value in document order.
std::vector<std::string> ExtractAllXmlAttrs(const std::string& text, const std::string& name);

TEfacturaUploadResult EfacturaUpload(const std::string& xml, const std::string& sellerCif,
                                     const std::string& uploadUrl, const std::string& accessToken);
TEfacturaVerifyResult EfacturaVerifyStatus(const std::string& uploadIndex,
                                           const std::string& accessToken,
                                           const std::string& stateUrl);
TEfacturaXmlValidateResult EfacturaValidateXml(const std::string& xml, const std::string& standard,
                                               const std::string& validationUrl);
TEfacturaPdfTransformResult EfacturaTransformToPdf(const std::string& xml,
                                                   const std::string& standard,
                                                   const std::string& conversionUrl);
// True when a request to the URL completes, whatever its status.
bool EfacturaUrlReachable(const std::string& url);

}  // namespace kv
