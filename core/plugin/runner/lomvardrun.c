/* lomvard-run PROGRAM [ARGUMENT...]: runs an outside tool so that whatever
 * it starts ends with its run. The runner is a subreaper: processes the
 * tool leaves (also those that left its process group or session) come to
 * it as their parents end. When the tool has ended, the runner kills the
 * tool's process group and every process that came to it, writes on
 * standard error how many it stopped ("lomvard: the run left N processes
 * running; they were stopped"), and ends as the tool did: with its exit
 * status, or by its signal. SIGTERM asks the runner to stop the run: the
 * tool and all it started are killed, and the runner ends. A tool that
 * can't be run (PROGRAM is a path) ends the runner with status 127 and the
 * line "lomvard-run: can't run '<program>': <reason>" on standard error. Started by ToolProcess (core/plugin/toolprocess.cpp). */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t stop_asked = 0;

static void on_stop(int signal_number)
{
    (void)signal_number;
    stop_asked = 1;
}

/* The ids of this process's children (at most `room`); their count. */
static int children_of_self(pid_t *pids, int room)
{
    char path[96];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)getpid(), (int)getpid());
    FILE *file = fopen(path, "r");
    if (!file)
        return 0;
    int count = 0;
    long value = 0;
    while (count < room && fscanf(file, "%ld", &value) == 1)
        pids[count++] = (pid_t)value;
    fclose(file);
    return count;
}

/* Kills the tool's group and every child this subreaper has, until none is
 * left; how many processes were found. */
static int stop_everything_left(pid_t tool)
{
    int left = kill(-tool, SIGKILL) == 0 ? 1 : 0;
    int reaped = 0;
    for (;;) {
        pid_t pids[256];
        const int count = children_of_self(pids, 256);
        for (int i = 0; i < count; ++i)
            kill(pids[i], SIGKILL);
        int status = 0;
        const pid_t ended = waitpid(-1, &status, 0);
        if (ended > 0) {
            ++reaped;
            continue;
        }
        if (errno == EINTR)
            continue;
        break; /* no child left */
    }
    return reaped > left ? reaped : left;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: lomvard-run PROGRAM [ARGUMENT...]\n", stderr);
        return 127;
    }
    setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    struct sigaction stop;
    memset(&stop, 0, sizeof stop);
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0; /* no restart: the wait returns to look at the flag */
    sigaction(SIGTERM, &stop, NULL);

    const pid_t tool = fork();
    if (tool < 0) {
        fprintf(stderr, "lomvard-run: can't start '%s': %s\n", argv[1], strerror(errno));
        return 127;
    }
    if (tool == 0) {
        struct sigaction standard;
        memset(&standard, 0, sizeof standard);
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(SIGTERM, &standard, NULL);
        setpgid(0, 0);
        /* The path is resolved already: a file that is no program fails
         * here, it is not handed to the shell. */
        execv(argv[1], argv + 1);
        fprintf(stderr, "lomvard-run: can't run '%s': %s\n", argv[1], strerror(errno));
        _exit(127);
    }

    /* The tool has its own copies of standard input and output; standard
     * error stays here for the note. A reader that went away must not end
     * the runner before the tool's status is passed on. */
    signal(SIGPIPE, SIG_IGN);
    close(STDIN_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0 && null_fd != STDOUT_FILENO) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }

    int status = 0;
    for (;;) {
        if (stop_asked) {
            kill(-tool, SIGKILL);
            kill(tool, SIGKILL);
        }
        const pid_t ended = waitpid(tool, &status, 0);
        if (ended == tool)
            break;
        if (ended < 0 && errno == EINTR)
            continue;
        status = 127 << 8;
        break;
    }
    const int left = stop_everything_left(tool);
    if (left > 0 && !stop_asked) {
        fprintf(stderr, "lomvard: the run left %d %s\n", left,
                left == 1 ? "process running; it was stopped" : "processes running; they were stopped");
        fflush(stderr);
    }
    if (WIFSIGNALED(status)) {
        /* Ends as the tool did, without a core file of its own. */
        const int signal_number = WTERMSIG(status);
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        signal(signal_number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal_number);
        sigprocmask(SIG_UNBLOCK, &only, NULL);
        raise(signal_number);
        return 128 + signal_number;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
