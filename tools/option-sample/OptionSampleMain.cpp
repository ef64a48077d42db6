// option-sample FILE: writes Option.sample.ini, made from the settings table, to FILE.
#include <cstdio>
#include <fstream>

#include "OptionSampleUnit.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: option-sample FILE\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << OptionSampleText();
    out.close();
    if (!out) {
        std::fprintf(stderr, "option-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
