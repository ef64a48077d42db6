/*
 * Holds one dlopen handle and looks symbols up through it. Loading by path and finding a library
 * already in the process end in the same state: a non-null handle that the destructor gives back
 * with one dlclose. A failed load throws or returns null before an object exists, so the
 * destructor never meets a null handle.
 */
#include "SharedLibraryUnit.h"

#include <dlfcn.h>

#include <utility>

TSharedLibrary::TSharedLibrary(std::string kind, std::string path)
    : kind_(std::move(kind)), path_(std::move(path)) {
    if (path_.empty() || path_.front() != '/')
        throw TSharedLibraryError(kind_ + " must be given by its absolute path: " + path_);
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // dlerror clears the message it returns, so one call fetches it for both uses below.
        const char* reason = dlerror();
        throw TSharedLibraryError(kind_ + " " + path_ +
                                  " cannot be loaded: " + (reason ? reason : "unknown error"));
    }
}

TSharedLibrary::TSharedLibrary(std::string kind, std::string path, void* handle)
    : kind_(std::move(kind)), path_(std::move(path)), handle_(handle) {}

std::unique_ptr<TSharedLibrary> TSharedLibrary::IfLoaded(std::string kind, std::string name) {
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return nullptr;
    return std::unique_ptr<TSharedLibrary>(
        new TSharedLibrary(std::move(kind), std::move(name), handle));
}

TSharedLibrary::~TSharedLibrary() { dlclose(handle_); }

void* TSharedLibrary::Find(const char* name) const {
    dlerror();
    return dlsym(handle_, name);
}

void* TSharedLibrary::Resolve(const char* name) const {
    void* symbol = Find(name);
    if (!symbol) throw TSharedLibraryError(kind_ + " " + path_ + " lacks the function " + name);
    return symbol;
}
