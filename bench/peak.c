/* peak: runs a command and prints its wall time, its peak resident memory and its exit code,
 * "SECONDS KIB CODE" on one line to standard error, the command's own output going where it goes.
 *
 *     peak COMMAND [ARGUMENT...]
 *
 * The benchmarks start their commands through it rather than from the script's interpreter: a
 * process's peak counts the pages of the image it was started from (a fork, or the memory shared
 * until exec), so a command started by a large interpreter would carry the interpreter's size in
 * its own. This program is small, and the command's peak is its own. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: peak COMMAND [ARGUMENT...]\n");
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("peak: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        perror("peak: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("peak: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds =
        (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    fprintf(stderr, "%.3f %ld %d\n", seconds, usage.ru_maxrss, code);
    return 0;
}
