/*
 * Pulls fiscal report files off the register and leaves them in a named subfolder plus a ZIP
 * beside it. The two public exports differ only in the interval and texts they put into a
 * TExportRun; RunExport does the work for both. It selects the interval with command 128 option
 * "0", reads the manifest, then selects and reads each file the manifest names. Selection is state
 * held by the device, so ReadSelectedFile must directly follow the option "0" call whose content
 * it is to read. A true result means at least one file was saved, and the error text may still
 * carry a warning.
 */
#include "fiscal/datecs/DatecsXmlExport.h"

#include "platform/Base64.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fiscal/datecs/DatecsFiscal.h"
#include "platform/Text.h"

namespace kv {
namespace fs = std::filesystem;

namespace datecs {

// Trimming comes first, so a text of blanks alone also ends as "export". For example " Z1/Z2: a "
// becomes "Z1_Z2_ a"; inner blanks stay.
std::string SafeFileName(const std::string& text) {
    std::string s = Trim(text, kAnySpace);
    for (auto& c : s)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    return s.empty() ? "export" : s;
}

// A plain text search for attr=" up to the next double quote, with no XML parsing and no decoding
// of entities. A missing attribute, an unclosed quote and an empty value give the same empty
// result, which RunExport uses to skip an entry or fall back to another name.
std::string XmlAttrValue(const std::string& element, const std::string& attr) {
    const std::string key = attr + "=\"";
    auto p = element.find(key);
    if (p == std::string::npos) return {};
    p += key.size();
    auto q = element.find('"', p);
    if (q == std::string::npos) return {};
    return element.substr(p, q - p);
}

bool ZipFolderFiles(const std::string& folder, const std::string& zipPath, std::string& error) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    // When the folder cannot be opened the iterator starts at its end, so the loop above runs zero
    // times and the failure shows only in ec.
    if (ec) {
        error = ec.message();
        return false;
    }
    // Directory order is unspecified; sorting gives the same entry order for the same set of
    // files.
    std::sort(files.begin(), files.end());
    int zerr = 0;
    zip_t* za = ::zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!za) {
        zip_error_t ze;
        ::zip_error_init_with_code(&ze, zerr);
        error = ::zip_error_strerror(&ze);
        ::zip_error_fini(&ze);
        return false;
    }
    for (const auto& f : files) {
        // libzip only notes the path here and reads the file during zip_close, so the files must
        // stay in place until then. The length -1 means up to the end of the file.
        zip_source_t* src = ::zip_source_file(za, f.c_str(), 0, -1);
        zip_int64_t idx = -1;
        if (src) {
            idx =
                ::zip_file_add(za, f.filename().c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            // A successful add hands the source over to the archive; after a failed one it still
            // belongs to the caller and must be freed here.
            if (idx < 0) ::zip_source_free(src);
        }
        // A negative idx stands for a failed source as well as a failed add. The error text
        // belongs to the archive, so it is copied before zip_discard frees it.
        if (idx < 0 || ::zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                                                  ZIP_CM_DEFLATE, 0) != 0) {
            error = ::zip_strerror(za);
            ::zip_discard(za);
            std::remove(zipPath.c_str());
            return false;
        }
    }
    // The archive is really written here, so a full disk or an unreadable input shows up now. A
    // failed close leaves the handle open, which is why it still has to be discarded.
    if (::zip_close(za) != 0) {
        error = ::zip_strerror(za);
        ::zip_discard(za);
        std::remove(zipPath.c_str());
        return false;
    }
    return true;
}

}  // namespace datecs

namespace {

// Tests the byte structure: the lead byte sets the length and the following bytes must have the
// form 10xxxxxx. For C4 83, C4 >> 5 is 6, so n is 2, and 83 & C0 is 80, so the pair passes. An
// empty text is valid.
bool IsValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        // A length of 0 means a byte that cannot start a character; the second test catches a
        // sequence cut off by the end and keeps the loop below inside the string.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// tm counts months from 0 and years from 1900, hence the additions; 5 March 2024 gives
// "05.03.2024".
std::string DotDate(TTimePoint t) {
    std::tm tm = LocalTm(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return buf;
}

// Dashes stand between the time parts because SafeFileName would turn colons into "_". The stamp,
// such as "05-03-2024 14-07-09", keeps exports started in different seconds apart.
std::string StampNow() {
    std::tm tm = LocalTm(TClock::Now());
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d-%02d-%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The day of t at the given local wall-clock time.
TTimePoint DayAt(TTimePoint t, int hour, int minute, int second) {
    std::tm tm = LocalTm(t);
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The flag copied from t may be wrong for the new hour on a day when the clocks change; -1
    // makes mktime work it out again.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

bool WriteBytes(const std::string& path, const std::string& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing by hand flushes the buffer while the stream state can still be tested; a failure in
    // the destructor would go unnoticed.
    if (out) out.close();
    if (!out) {
        error = "nu se poate scrie " + path;
        return false;
    }
    return true;
}

}  // namespace

// Everything in which the exports differ, prepared before RunExport starts. The texts are final
// except SelectFailText, to which the device code is appended.
struct TDatecsFiscal::TExportRun {
    std::string Prefix;  // "ExportXMLByDate: "
    // Arguments of the selecting call: "0" followed by the two bounds as text.
    std::vector<std::string> Select;
    std::string SelectFailText;
    std::string SelectOkLog;
    // Used when the manifest has a list or dir element but no file entries; NoFilesText is for a
    // run that saved nothing and has no other reason to give.
    std::string NothingText;
    std::string NoFilesText;
    // Names both the subfolder and the ZIP, after passing through SafeFileName.
    std::string BaseName;
    std::string OutputFolder;
};

// The first answer brings name and size, each later one a Base64 chunk. Reading ends on a short
// answer, an empty chunk or the announced size. Empty content returns false too, possibly without
// a new entry in problems, so callers need a message of their own.
bool TDatecsFiscal::ReadSelectedFile(std::string& name, std::string& bytes,
                                     std::vector<std::string>& problems) {
    name.clear();
    bytes.clear();
    long long size = -1;
    // The bound stops a device that never signals the end: one opening answer plus at most 4999
    // chunks.
    for (int i = 0; i < 5000; ++i) {
        std::vector<std::string> f;
        int code = -1;
        if (!Exec(128, {"1"}, f, code) || code != 0) {
            problems.push_back("Eroare la citire (Option=1), cod " + std::to_string(code));
            return false;
        }
        if (i == 0) {
            if (f.size() < 3) {
                problems.push_back(
                    "Raspuns neasteptat la inceputul citirii (fara nume/dimensiune).");
                return false;
            }
            name = f[1];
            int n = 0;
            // A size that does not parse becomes -1, and then only an empty chunk or a short
            // answer marks the end.
            size = datecs::ParseWhole(f[2], n) ? n : -1;
            continue;
        }
        if (f.size() < 2) break;
        std::string chunk = f[1];
        // Line breaks and blanks inside a chunk are removed before decoding, so a chunk of
        // whitespace alone counts as the end. The lambda takes unsigned char because isspace is
        // undefined for negative values.
        chunk.erase(std::remove_if(chunk.begin(), chunk.end(),
                                   [](unsigned char c) { return std::isspace(c) != 0; }),
                    chunk.end());
        if (chunk.empty()) break;
        std::string part;
        // Chunks are decoded one at a time, so each must be complete Base64 with its own padding.
        if (!Base64Decode(chunk, part)) {
            problems.push_back("Date Base64 invalide la citire (Option=1).");
            return false;
        }
        bytes += part;
        // Saves the extra call for the empty chunk. With size 1000 and 400 bytes per chunk, the
        // third chunk brings 1200 and ends the loop; a size of 0 never ends it here.
        if (size >= 1 && static_cast<long long>(bytes.size()) >= size) break;
    }
    return !bytes.empty();
}

bool TDatecsFiscal::RunExport(TExportRun& run, std::string& errorMsg) {
    errorMsg.clear();
    int saved = 0;
    // An empty folder means the working folder, never the file-system root.
    std::string folder = run.OutputFolder.empty() ? std::string(".") : run.OutputFolder;
    if (folder.back() != '/') folder += '/';
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string name = datecs::SafeFileName(run.BaseName);
    const std::string sub = folder + name + "/";
    const std::string zipPath = folder + name + ".zip";
    fs::create_directories(sub, ec);
    // Creating the subfolder also creates its parents, so this ec covers the outer folder as well.
    if (ec) {
        errorMsg = "Nu se poate crea folderul " + sub + " (" + ec.message() + ").";
        Log(run.Prefix + errorMsg);
        return false;
    }

    std::vector<std::string> problems, names, saveAs;
    std::vector<std::string> f;
    int code = -1;
    if (!Exec(128, run.Select, f, code) || code != 0) {
        errorMsg = run.SelectFailText + std::to_string(code);
    } else {
        Log(run.SelectOkLog);
        std::string manifestName, manifest;
        if (!ReadSelectedFile(manifestName, manifest, problems)) {
            errorMsg = problems.empty() ? "Nu s-a putut citi manifestul."
                                        : "Nu s-a putut citi manifestul: " + problems.front();
        } else {
            Log(run.Prefix + "manifest \"" + manifestName + "\" citit (" +
                std::to_string(manifest.size()) + " octeti)");
            // A manifest that is not UTF-8 is searched as an empty text. It then has no entries
            // and no list element, so it is saved below as a single file.
            const std::string text = IsValidUtf8(manifest) ? manifest : std::string();
            std::size_t pos = 0;
            while (names.size() < 500) {
                auto start = text.find("<file", pos);
                if (start == std::string::npos) break;
                // The "/>" form is looked for first and a plain ">" only if none follows; without
                // either, the scan stops.
                auto end = text.find("/>", start);
                if (end == std::string::npos) end = text.find('>', start);
                if (end == std::string::npos) break;
                const std::string entry = text.substr(start, end + 2 - start);
                std::string n = datecs::XmlAttrValue(entry, "name");
                if (!n.empty()) {
                    // Both vectors grow together, so the same index finds a file's device name and
                    // its wished name, which may be empty.
                    names.push_back(n);
                    saveAs.push_back(datecs::XmlAttrValue(entry, "saveas"));
                }
                pos = end + 1;
            }
            if (!names.empty()) {
                for (std::size_t i = 0; i < names.size(); ++i) {
                    // One document that cannot be selected, read or written is noted in problems
                    // and skipped, so the others are still exported.
                    if (!Exec(128, {"0", names[i]}, f, code) || code != 0) {
                        problems.push_back(names[i] + ": eroare la selectare, cod " +
                                           std::to_string(code));
                        continue;
                    }
                    std::string docName, bytes;
                    if (!ReadSelectedFile(docName, bytes, problems)) {
                        // Adds the document's name after whatever cause ReadSelectedFile may have
                        // recorded.
                        problems.push_back(names[i] + ": eroare la citire.");
                        continue;
                    }
                    const std::string path =
                        sub + datecs::SafeFileName(saveAs[i].empty() ? names[i] : saveAs[i]);
                    std::string werr;
                    if (!WriteBytes(path, bytes, werr)) {
                        problems.push_back(names[i] + ": " + werr);
                        continue;
                    }
                    ++saved;
                    Log(run.Prefix + "fisier \"" + names[i] + "\" (" +
                        std::to_string(bytes.size()) + " octeti) -> " + path);
                }
            } else if (text.find("<list") != std::string::npos ||
                       text.find("<dir") != std::string::npos) {
                errorMsg = run.NothingText;
                Log(run.Prefix + errorMsg);
            } else {
                // With no entries and no listing, the content is taken for the document itself and
                // written byte for byte under the name the device gave.
                const std::string path = sub + datecs::SafeFileName(manifestName);
                std::string werr;
                if (WriteBytes(path, manifest, werr)) {
                    saved = 1;
                    Log(run.Prefix +
                        "manifestul nu contine intrari <file> - tratat ca fisier unic, salvat la " +
                        path);
                } else {
                    problems.push_back(manifestName + ": " + werr);
                }
            }
            // Partial success: with 3 files saved and 1 problem recorded, the text begins "3
            // fisier(e) salvate; 1 cu probleme" and the method still returns true.
            if (saved > 0 && !problems.empty()) {
                errorMsg = std::to_string(saved) + " fisier(e) salvate; " +
                           std::to_string(problems.size()) + " cu probleme (vezi jurnalul).";
            } else if (saved == 0 && errorMsg.empty()) {
                errorMsg = problems.empty() ? run.NoFilesText : problems.front();
            }
        }
    }

    if (saved == 0) {
        fs::remove(sub, ec);  // only ever empty here
        return false;
    }
    std::string zipError;
    std::string subNoSlash = sub.substr(0, sub.size() - 1);
    // The ZIP lies beside the subfolder, so it cannot pack itself. A failed ZIP does not fail the
    // export, because the loose files are kept either way.
    if (datecs::ZipFolderFiles(subNoSlash, zipPath, zipError)) {
        Log(run.Prefix + "subfolder arhivat -> " + zipPath);
    } else {
        Log(run.Prefix + "arhivarea in ZIP a esuat (" + zipError +
            ") - fisierele raman disponibile, nearhivate, in " + sub);
        std::string msg = errorMsg + " Atentie: arhivarea in ZIP a esuat (" + zipError +
                          ") - fisierele raman salvate, nearhivate, in " + sub + ".";
        // With no earlier message the text starts with a blank, which is cut off here.
        auto a = msg.find_first_not_of(' ');
        errorMsg = a == std::string::npos ? std::string() : msg.substr(a);
    }
    return true;
}

// The bounds are widened to whole local days, so the same day for from and to selects that day
// from 00:00:00 to 23:59:59.
bool TDatecsFiscal::ExportXMLByDate(TTimePoint from, TTimePoint to, const std::string& outputFolder,
                                    std::string& errorMsg) {
    const std::string fromText = datecs::FormatDeviceDateTime(DayAt(from, 0, 0, 0));
    const std::string toText = datecs::FormatDeviceDateTime(DayAt(to, 23, 59, 59));
    // The numbers come from the diagnostic data already held; nothing is read from the device
    // here, and fixed words fill in for empty values.
    const std::string serial =
        LastDiagInfo().SerialNumber.empty() ? "SerieNecunoscuta" : LastDiagInfo().SerialNumber;
    const std::string fiscal =
        LastDiagInfo().FiscalNumber.empty() ? "NUINecunoscut" : LastDiagInfo().FiscalNumber;
    TExportRun run;
    run.Prefix = "ExportXMLByDate: ";
    run.Select = {"0", fromText, toText};
    run.SelectFailText = "Eroare la selectarea intervalului (Option=0), cod ";
    run.SelectOkLog = "ExportXMLByDate: Option=0 OK, interval " + fromText + " - " + toText;
    run.NothingText = "Nu exista niciun raport Z (fisier P7B) in intervalul selectat (" + fromText +
                      " - " + toText + ").";
    run.NoFilesText = "Nu s-au primit fisiere pentru intervalul specificat.";
    run.BaseName =
        serial + "_" + fiscal + " XML EXP " + DotDate(from) + "-" + DotDate(to) + " " + StampNow();
    run.OutputFolder = outputFolder;
    return RunExport(run, errorMsg);
}

// The numbers go to the device as decimal text, exactly as given. For 12 and 15 the file name
// contains "Z12-Z15".
bool TDatecsFiscal::ExportXMLByZRange(int startZ, int endZ, const std::string& outputFolder,
                                      std::string& errorMsg) {
    const std::string a = std::to_string(startZ), b = std::to_string(endZ);
    const std::string serial =
        LastDiagInfo().SerialNumber.empty() ? "SerieNecunoscuta" : LastDiagInfo().SerialNumber;
    const std::string fiscal =
        LastDiagInfo().FiscalNumber.empty() ? "NUINecunoscut" : LastDiagInfo().FiscalNumber;
    TExportRun run;
    run.Prefix = "ExportXMLByZRange: ";
    run.Select = {"0", a, b};
    run.SelectFailText = "Eroare la selectarea intervalului de Z (Option=0), cod ";
    run.SelectOkLog = "ExportXMLByZRange: Option=0 OK, interval Z" + a + "-Z" + b;
    run.NothingText =
        "Nu exista niciun raport Z (fisier P7B) in intervalul selectat (Z" + a + "-Z" + b + ").";
    run.NoFilesText = "Nu s-au primit fisiere pentru intervalul de Z specificat.";
    run.BaseName = serial + "_" + fiscal + " XML EXP Z" + a + "-Z" + b + " " + StampNow();
    run.OutputFolder = outputFolder;
    return RunExport(run, errorMsg);
}

}  // namespace kv
