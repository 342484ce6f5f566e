// Preloaded into ThreadSanitizer test runs (after the Qt shim): keeps
// ThreadSanitizer's clone() interceptor out of process starts that share
// the parent's memory.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK) (Qt's
// forkfd). ThreadSanitizer's clone interceptor treats every clone as a
// fork: the child runs the runtime's after-fork code, which marks the
// process as "forked while multi-threaded" and switches off checking and
// synchronisation for the current thread. With CLONE_VM that child shares
// the parent's memory and thread state, so the parent is left with
// - the thread that started the process ignoring every access, lock and
//   interceptor from then on, and
// - every thread created later ignoring them as well ("starting new
//   threads after multi-threaded fork is not supported").
// Such threads are never checked, and what they hand to older threads
// through a mutex reaches them without the mutex's ordering: false races
// (e.g. a job thread's log message freed by the log writer).
//
// Such a child is started here with the C library's clone, so the runtime
// never takes it for a fork. Until it executes its program the child runs
// Qt's start code on the parent thread's runtime state (same memory, same
// thread pointer); a few of those calls reach the runtime's interceptors
// (dup3 of the standard channels, write and _exit when exec fails). The
// parent thread is suspended meanwhile (CLONE_VFORK), so that state is
// switched to ignoring accesses and synchronisation around the call: the
// child's calls leave no accesses or orderings behind. Every other clone
// (a fork-like one, or one without CLONE_VFORK, whose child would run
// beside its parent) still goes to the interceptor.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

typedef int (*CloneFn)(int (*)(void *), void *, int, void *, ...);

// Weak: the preload is inherited by child processes (python3, sh) that
// have no ThreadSanitizer runtime; there nothing is switched.
__attribute__((weak)) void __tsan_ignore_thread_begin(void);
__attribute__((weak)) void __tsan_ignore_thread_end(void);
__attribute__((weak)) void AnnotateIgnoreSyncBegin(const char *file, int line);
__attribute__((weak)) void AnnotateIgnoreSyncEnd(const char *file, int line);

static void ignoreBegin(void)
{
    if (__tsan_ignore_thread_begin)
        __tsan_ignore_thread_begin();
    if (AnnotateIgnoreSyncBegin)
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
}

static void ignoreEnd(void)
{
    if (AnnotateIgnoreSyncEnd)
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    if (__tsan_ignore_thread_end)
        __tsan_ignore_thread_end();
}

static CloneFn lookup(void *handle, const char *name)
{
    CloneFn fn = (CloneFn)dlsym(handle, name);
    if (!fn) {
        fprintf(stderr, "vforkclone: cannot find clone\n");
        abort();
    }
    return fn;
}

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    // The optional arguments are read as the C library reads them: it
    // uses each only when `flags` asks for it.
    va_list ap;
    va_start(ap, arg);
    pid_t *parentTid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *childTid = va_arg(ap, pid_t *);
    va_end(ap);

    const int vfork = CLONE_VM | CLONE_VFORK;
    if ((flags & vfork) == vfork && !(flags & CLONE_THREAD)) {
        static CloneFn libcClone;
        if (!libcClone) {
            void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
            if (!libc) {
                fprintf(stderr, "vforkclone: libc.so.6 is not loaded\n");
                abort();
            }
            libcClone = lookup(libc, "clone");
        }
        ignoreBegin();
        const int pid = libcClone(fn, stack, flags, arg, parentTid, tls, childTid);
        ignoreEnd();
        return pid;
    }
    static CloneFn next;
    if (!next)
        next = lookup(RTLD_NEXT, "clone");
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
