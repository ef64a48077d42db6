/* A reader library with the command entry but without the text functions. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t UCommand1(uint8_t* command, int32_t* arg2,
                                                         int32_t* arg3, void* arg4) {
    (void)command;
    (void)arg2;
    (void)arg3;
    (void)arg4;
    return 62171;
}
