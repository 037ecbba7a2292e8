// Preloaded into the Linux program by bench/game-flood.sh: how long the UI thread goes between two
// of its event waits (its poll on the display connection and the wake descriptor), which is how
// long pointer input can wait for the loop. Each gap over UI_GAPS_MS (default 20) is appended to
// the file UI_GAPS_OUT as "<monotonic seconds> <gap in ms>".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static double now_s(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static double last_return = 0;

int poll(struct pollfd* fds, nfds_t n, int timeout) {
    static int (*real)(struct pollfd*, nfds_t, int);
    if (!real) real = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    if (n != 2 || syscall(SYS_gettid) != getpid()) return real(fds, n, timeout);
    const double start = now_s();
    if (last_return > 0) {
        const double gap_ms = (start - last_return) * 1000;
        const char* limit = getenv("UI_GAPS_MS");
        if (gap_ms > (limit ? atof(limit) : 20)) {
            const char* out = getenv("UI_GAPS_OUT");
            if (out) {
                char line[64];
                const int len = snprintf(line, sizeof line, "%.3f %.1f\n", start, gap_ms);
                const int fd = open(out, O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (fd >= 0) {
                    (void)!write(fd, line, (size_t)len);
                    close(fd);
                }
            }
        }
    }
    const int r = real(fds, n, timeout);
    last_return = now_s();
    return r;
}
