// A program that uses libVorsk.so as the real programs do: loaded by absolute path from its
// own folder, one card read with the path base "<folder>tt". Prints one line:
//   open=<result> verify=<result> read=<result> name=<GetName as hex bytes>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ProgramFolderUnit.h"
#include "Vorsk.h"

int main() {
    std::string folder = ProgramFolder();
    void* library = dlopen((folder + "libVorsk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto command = reinterpret_cast<VorskUCommand1Fn>(dlsym(library, "UCommand1"));
    auto getName = reinterpret_cast<VorskGetTextFn>(dlsym(library, "GetName"));
    if (command == nullptr || getName == nullptr) return 3;

    int32_t fixed1 = 1, fixed2 = 2;
    auto run = [&](uint8_t byte, int32_t arg2, void* arg4) {
        return command(&byte, &arg2, &fixed1, arg4);
    };
    std::string pathBase = folder + "tt";
    int32_t open = run(VORSK_COMMAND_OPEN, 0, &fixed2);
    int32_t verify = run(VORSK_COMMAND_VERIFY, 1, &fixed2);
    int32_t read = run(VORSK_COMMAND_READ, 1, pathBase.data());
    run(VORSK_COMMAND_CLOSE, 1, &fixed2);

    char name[VORSK_TEXT_BUFFER_SIZE] = {};
    getName(name);
    std::printf("open=%d verify=%d read=%d name=", open, verify, read);
    for (const char* c = name; *c != '\0'; ++c) std::printf("%02X", static_cast<unsigned char>(*c));
    std::printf("\n");
    dlclose(library);
    return 0;
}
