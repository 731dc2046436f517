// Datecs Z-report export helpers: file names, the manifest's attributes, the
// Base64 chunks and the zip of the export folder. The export itself is
// TDatecsFiscal::ExportXMLByDate / ExportXMLByZRange (fiscal/datecs/DatecsFiscal.h).
#pragma once

#include <string>

namespace kv::datecs {

// Trimmed; \ / : * ? " < > | become "_"; "export" when nothing is left.
std::string SafeFileName(const std::string& text);
// The value of attr="..." in an element's text; empty when missing.
std::string XmlAttrValue(const std::string& element, const std::string& attr);
// Packs the regular files of folder (no subfolders) into a new zip at zipPath,
// deflated; false with the reason in error.
bool ZipFolderFiles(const std::string& folder, const std::string& zipPath, std::string& error);

}  // namespace kv::datecs
