/*
 * Loads the reader library, looks up its functions once at construction and passes later calls
 * through the stored pointers.
 */
#include "VorskLibraryUnit.h"

// Members are initialised in declaration order, so library_ must stay declared before the pointers
// resolved from it.
TVorskLibrary::TVorskLibrary(const std::string& path)
    : library_("The reader library", path),
      command_(library_.ResolveFunction<TCommandFunction>("UCommand1")),
      getName_(library_.ResolveFunction<TTextFunction>("GetName")),
      getSex_(library_.ResolveFunction<TTextFunction>("GetSex")),
      getFolk_(library_.ResolveFunction<TTextFunction>("GetFolk")),
      getBirth_(library_.ResolveFunction<TTextFunction>("GetBirth")),
      getAddr_(library_.ResolveFunction<TTextFunction>("GetAddr")),
      getIDNum_(library_.ResolveFunction<TTextFunction>("GetIDNum")),
      getDep_(library_.ResolveFunction<TTextFunction>("GetDep")),
      getBegin_(library_.ResolveFunction<TTextFunction>("GetBegin")),
      getEnd_(library_.ResolveFunction<TTextFunction>("GetEnd")),
      describeReader_(reinterpret_cast<TDescribeFunction>(library_.Find("VorskDescribeReader"))) {}

int32_t TVorskLibrary::UCommand1(uint8_t command, int32_t secondArgument,
                                 void* fourthArgument) const {
    // The library takes its integers by address, so it gets pointers to this call's own copies,
    // and anything it writes there is dropped on return.
    int32_t third = FirstFixedInteger;
    return command_(&command, &secondArgument, &third, fourthArgument);
}

std::optional<std::string> TVorskLibrary::DescribeReader() const {
    if (describeReader_ == nullptr) return std::nullopt;
    // Zero-filled, so a successful call that writes nothing gives an empty string.
    char text[2048] = {};
    if (describeReader_(text, static_cast<int32_t>(sizeof text)) != SuccessResult)
        return std::nullopt;
    return std::string(text);
}
