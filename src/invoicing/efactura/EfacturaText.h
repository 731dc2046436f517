// Small helpers shared by the e-invoice service clients.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/HttpClient.h"

namespace kv {

// Percent escapes decoded ("+" stays as it is); false on a broken escape.
bool PercentDecodeStrict(const std::string& text, std::string& out);
// A whole decimal integer with an optional sign; false for anything else.
bool ParseInt64Strict(const std::string& text, int64_t& out);
// The first `count` characters of UTF-8 text (a broken sequence counts as one).
std::string Utf8Prefix(const std::string& text, std::size_t count);
// A member that is a JSON text; empty when absent, null or another type.
std::string JsonTextMember(const nlohmann::ordered_json& object, const std::string& name);
// An extra authority file trusted beside the system's store for the tax
// service's TLS ([EFactura] CAFile of the INI file; empty: none).
std::string EfacturaExtraCaFile();
// The system's authorities plus that file, for a request's TLS settings.
void EfacturaTrust(THttpTls& tls);

}  // namespace kv
