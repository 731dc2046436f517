// Where an uploaded logo named by a setting lies on this computer.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// The file name of an upload address or path: the trimmed text after the
// last "/" (the whole trimmed text when it has none).
std::string UploadedFileName(std::string_view value);

// The local file of the invoice logo named by "invoice_logo_path": the uploads
// folder "facturi" and the address's file name; empty when there is no file
// name or it is not a plain name that stays inside that folder. The file is
// not checked for existence.
std::string InvoiceLogoLocalPath(std::string_view settingValue);

}  // namespace kv
