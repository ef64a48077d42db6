#include "VorskLibraryUnit.h"

#include <dlfcn.h>

#include <stdexcept>

TVorskLibrary::TVorskLibrary(const std::string& path) : path_(path) {
    if (path_.empty() || path_.front() != '/')
        throw std::runtime_error("The reader library must be given by its absolute path: " + path_);
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        throw std::runtime_error("The reader library " + path_ +
                                 " cannot be loaded: " + (reason ? reason : "unknown error"));
    }
    try {
        command_ = reinterpret_cast<TCommandFunction>(Resolve("UCommand1"));
        getName_ = ResolveText("GetName");
        getSex_ = ResolveText("GetSex");
        getFolk_ = ResolveText("GetFolk");
        getBirth_ = ResolveText("GetBirth");
        getAddr_ = ResolveText("GetAddr");
        getIDNum_ = ResolveText("GetIDNum");
        getDep_ = ResolveText("GetDep");
        getBegin_ = ResolveText("GetBegin");
        getEnd_ = ResolveText("GetEnd");
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

TVorskLibrary::~TVorskLibrary() { dlclose(handle_); }

void* TVorskLibrary::Resolve(const char* name) const {
    dlerror();
    void* function = dlsym(handle_, name);
    if (!function)
        throw std::runtime_error("The reader library " + path_ + " lacks the function " + name);
    return function;
}

TVorskLibrary::TTextFunction TVorskLibrary::ResolveText(const char* name) const {
    return reinterpret_cast<TTextFunction>(Resolve(name));
}

int32_t TVorskLibrary::UCommand1(uint8_t command, int32_t secondArgument,
                                 void* fourthArgument) const {
    int32_t third = FirstFixedInteger;
    return command_(&command, &secondArgument, &third, fourthArgument);
}
