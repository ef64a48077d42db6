#pragma once
// TSharedLibrary: one shared library loaded from an absolute path (never through a library
// search path), with its symbols resolved by name. The reader library binding and the
// device driver plug-ins (DriverPluginUnit.h) use it, and the record store finds libpq's
// functions through it; it is the one place that calls dlopen and dlsym.
//
// Whoever holds objects made by the library's code (a device, a driver's table) releases
// them before the TSharedLibrary: the destructor unloads the code.

#include <memory>
#include <stdexcept>
#include <string>

class TSharedLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSharedLibrary {
public:
    // kind names the library in error texts, e.g. "The reader library" or "The door lock
    // driver". Throws TSharedLibraryError: "<kind> must be given by its absolute path: <path>"
    // for a relative or empty path, "<kind> <path> cannot be loaded: <reason>" when dlopen
    // fails.
    TSharedLibrary(std::string kind, std::string path);
    ~TSharedLibrary();
    // A library already in the process, loaded by another library (libpq by Qt's PostgreSQL
    // driver), named as it was loaded (its soname, "libpq.so.5"); null when none of that name
    // is loaded. Loads nothing, so no library search path is read. The object holds a
    // reference of its own: the library stays while it lives.
    static std::unique_ptr<TSharedLibrary> IfLoaded(std::string kind, std::string name);
    TSharedLibrary(const TSharedLibrary&) = delete;
    TSharedLibrary& operator=(const TSharedLibrary&) = delete;

    // The address of a symbol. Throws TSharedLibraryError "<kind> <path> lacks the
    // function <name>" when it is missing.
    void* Resolve(const char* name) const;
    template <class Function>
    Function ResolveFunction(const char* name) const {
        return reinterpret_cast<Function>(Resolve(name));
    }
    // The address of a symbol, or null when the library has none of that name.
    void* Find(const char* name) const;

    const std::string& Path() const { return path_; }
    const std::string& Kind() const { return kind_; }

private:
    TSharedLibrary(std::string kind, std::string path, void* handle);

    std::string kind_;
    std::string path_;
    void* handle_ = nullptr;
};
