// Where the system's files live. Everything is found relative to the home
// folder: the executable's folder, or KESTROVA_HOME when set (tests and
// `make run` use their own folder).
#pragma once

#include <string>

namespace kv {

class TPaths {
public:
    // Home folder, without a trailing slash.
    static std::string Home();
    // The executable's name without folder or extension ("kestrova").
    static std::string ExeName();
    // Absolute path of the running executable (from /proc/self/exe).
    static std::string ExePath();
    // Home + "/" + relative.
    static std::string File(const std::string& relative);
    // Home + "/" + folder, created (with parents) when missing; no trailing slash.
    static std::string Folder(const std::string& relative);

    static std::string IniFile();          // <home>/<exe>.ini
    static std::string SalesDbFile();      // <home>/<exe>_sales.sqlite3
    static std::string OssKdsDbFile();     // <home>/<exe>-osskds.sqlite3
    static std::string FiscalDbFile();     // <home>/<exe>_fiscal.sqlite3

    // Tests may point the home folder elsewhere without touching the environment.
    static void SetHomeForTests(const std::string& home);
    // Moves on with every SetHomeForTests: a caller that keeps a path made
    // from the home may keep it while this stays the same.
    static unsigned HomeGeneration();
};

// mkdir -p; returns false when the folder cannot be made.
bool MakeDirs(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace kv
