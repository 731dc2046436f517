/*
 * Finds the home folder and builds the program's file paths from it. Home() tries three sources on
 * each call: the override set by tests, the environment, then the folder of the running
 * executable. File() puts a relative name under that result, and the other path functions go
 * through File(), so a changed home reaches them at their next call.
 */
#include "platform/Paths.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace kv {
namespace {
std::mutex gMutex;
std::string gHomeOverride;
std::atomic<unsigned> gHomeGeneration{0};

// A link that cannot be read gives an empty string, not an exception.
std::string ReadExePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}
}  // namespace

std::string TPaths::ExePath() {
    static const std::string path = ReadExePath();
    return path;
}

std::string TPaths::ExeName() {
    // Tests run from test executables; the system's files keep the product's names.
    if (const char* n = std::getenv("KESTROVA_EXE_NAME"); n && *n) return n;
    return "kestrova";
}

std::string TPaths::Home() {
    {
        std::lock_guard lock(gMutex);
        if (!gHomeOverride.empty()) return gHomeOverride;
    }
    if (const char* h = std::getenv("KESTROVA_HOME"); h && *h) {
        // The size test keeps the root: "/srv/kv//" becomes "/srv/kv", but "/" stays "/".
        std::string home = h;
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        return home;
    }
    return std::filesystem::path(ExePath()).parent_path().string();
}

void TPaths::SetHomeForTests(const std::string& home) {
    std::lock_guard lock(gMutex);
    gHomeOverride = home;
    // Counted up once the override is in place, so whoever sees the new number and then asks for
    // Home() gets the new folder.
    gHomeGeneration.fetch_add(1);
}

unsigned TPaths::HomeGeneration() {
    return gHomeGeneration.load();
}

std::string TPaths::File(const std::string& relative) { return Home() + "/" + relative; }

std::string TPaths::Folder(const std::string& relative) {
    std::string path = File(relative);
    MakeDirs(path);
    return path;
}

std::string TPaths::IniFile() { return File(ExeName() + ".ini"); }
std::string TPaths::SalesDbFile() { return File(ExeName() + "_sales.sqlite3"); }
std::string TPaths::OssKdsDbFile() { return File(ExeName() + "-osskds.sqlite3"); }
std::string TPaths::FiscalDbFile() { return File(ExeName() + "_fiscal.sqlite3"); }

bool MakeDirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // create_directories also returns false for a folder that already existed, so success is
    // judged by the folder being there.
    return !ec && std::filesystem::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace kv
