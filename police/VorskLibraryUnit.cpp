/*
 * Binds the reader library's functions once at construction and forwards commands to it through
 * pointers.
 */
#include "VorskLibraryUnit.h"

// library_ must stay the first member, because the initialisers after it resolve their functions
// through it.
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
      getEnd_(library_.ResolveFunction<TTextFunction>("GetEnd")) {}

int32_t TVorskLibrary::UCommand1(uint8_t command, int32_t secondArgument,
                                 void* fourthArgument) const {
    // The library takes addresses, so it gets those of local copies; anything it writes there
    // never reaches the caller or the constant.
    int32_t third = FirstFixedInteger;
    return command_(&command, &secondArgument, &third, fourthArgument);
}
