#pragma once
// A process id that no process has: that of a child that has ended and been waited for.
// For tests of what the program leaves behind for processes that are gone.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

inline pid_t EndedProcess() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}
