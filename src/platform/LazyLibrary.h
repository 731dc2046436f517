// A shared library opened the first time one of its functions is called.
//
// Printing through CUPS, HTTP clients (libcurl), PDFs and pictures (cairo,
// pango, gdk-pixbuf) pull in a hundred-odd shared objects between them
// (TLS stacks, Kerberos, LDAP, D-Bus, fontconfig, X11): mapping and relocating
// them at every start took longer than the rest of the start put together,
// and the service needs none of them to start. Their functions are therefore
// defined in this floor (CurlFunctions.cpp, CupsFunctions.cpp,
// GraphicsFunctions.cpp), each with the library's own C signature, forwarding
// to the library's function found by name on first use: callers include the
// library's header and call it as before.
//
// A library or function that cannot be found throws std::runtime_error naming
// it: a missing package fails the print, PDF or HTTP call that needs it,
// where a linked library would have kept the service from starting at all.
// An opened library stays open for the life of the process.
#pragma once

#include <atomic>
#include <mutex>

namespace kv {

class TLazyLibrary {
public:
    // ASoname: the library's ABI name (libfoo.so.N), as its package installs
    // it and as the linker would record it. Kept by pointer: a literal.
    explicit TLazyLibrary(const char* ASoname) : FSoname(ASoname) {}
    TLazyLibrary(const TLazyLibrary&) = delete;
    TLazyLibrary& operator=(const TLazyLibrary&) = delete;

    const char* Soname() const { return FSoname; }
    // The library's handle: opened (RTLD_NOW, its symbols kept local) by the
    // first call, from any thread; every caller gets the same handle. Throws
    // when the library cannot be loaded (later calls try again).
    void* Handle();
    // The address of the library's symbol AName (opening the library first);
    // throws when the library or the symbol cannot be found.
    void* Symbol(const char* AName);

private:
    const char* FSoname;
    std::mutex FOpenM;
    std::atomic<void*> FHandle{nullptr};
};

// The library's function AName as a pointer of type F (the function's own
// type, e.g. decltype(&cairo_move_to)).
template <typename F>
F LazySymbol(TLazyLibrary& ALibrary, const char* AName) {
    return reinterpret_cast<F>(ALibrary.Symbol(AName));
}

}  // namespace kv

// Defines the C function NAME, declared by its library's header (included
// before), forwarding every call to NAME of LIBRARY() (a function returning
// the TLazyLibrary). PARAMS is the parameter list exactly as the header
// declares it, ARGS the same names in parentheses. A C function cannot be
// overloaded, so a PARAMS or RESULT that differs from the header's does not
// compile. The function is found once, on its first call; a failure throws and
// the next call tries again.
#define KV_LAZY_FUNCTION(LIBRARY, RESULT, NAME, PARAMS, ARGS)                       \
    extern "C" RESULT NAME PARAMS {                                                 \
        static const auto fn = ::kv::LazySymbol<decltype(&NAME)>(LIBRARY(), #NAME); \
        return fn ARGS;                                                             \
    }
