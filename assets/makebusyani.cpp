// Writes busy.ani, the animation both programs play while busy.
#include "aniwriter.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makebusyani <out.ani>\n");
        return 2;
    }
    if (!aniwriter::writeFile(argv[1], aniwriter::busyAni())) {
        std::fprintf(stderr, "makebusyani: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
