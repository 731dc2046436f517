/*
 * Opens a shared library on first need and looks its functions up by name. Symbol goes through
 * Handle, so a lookup is also what triggers the load, and failures become exceptions carrying the
 * loader's text.
 */
#include "platform/LazyLibrary.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace kv {

namespace {

// dlerror()'s text of the last failure on this thread, or a plain word when
// the loader left none.
std::string LoaderError() {
    const char* text = dlerror();
    return text ? text : "motiv necunoscut";
}

}  // namespace

void* TLazyLibrary::Handle() {
    if (void* handle = FHandle.load(std::memory_order_acquire)) return handle;
    std::lock_guard lock(FOpenM);
    // Another thread may have opened it while this one waited for the lock.
    if (void* handle = FHandle.load(std::memory_order_relaxed)) return handle;
    dlerror();
    void* handle = dlopen(FSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw std::runtime_error(std::string("Biblioteca ") + FSoname +
                                 " nu poate fi incarcata: " + LoaderError());
    FHandle.store(handle, std::memory_order_release);
    return handle;
}

void* TLazyLibrary::Symbol(const char* AName) {
    void* handle = Handle();
    // Drops any older error, so LoaderError reports this lookup's own.
    dlerror();
    void* address = dlsym(handle, AName);
    if (!address)
        throw std::runtime_error(std::string("Functia ") + AName + " lipseste din biblioteca " +
                                 FSoname + ": " + LoaderError());
    return address;
}

}  // namespace kv
