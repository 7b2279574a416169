// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

/*
 * Preloaded into every emulated test program by scripts/cross-test, so that
 * tests which start other programs of the build (QProcess) run under qemu-arm
 * as they run natively. Not part of the library or of any package.
 *
 * Two things stand in the way under qemu-user 7.2 without binfmt_misc:
 *
 *  1. Qt's process launcher (forkfd) asks the kernel for a pidfd with
 *     clone(CLONE_PIDFD), which qemu-user refuses with EINVAL, so every
 *     QProcess::start() fails ("fork failure"). Here the pidfd probes answer
 *     "not supported" (waitid(P_PIDFD) and clone with CLONE_PIDFD), and Qt
 *     falls back to plain fork() and SIGCHLD, which qemu-user emulates.
 *  2. An emulated program that executes an ARM program of the build gets
 *     ENOEXEC from the host kernel. Here execve()/execv()/execvp() of a
 *     32-bit ARM ELF file runs it as "qemu-arm FILE ARGS..." instead (the
 *     emulator named by ACCOUNTING_QEMU, else /usr/bin/qemu-arm), with this
 *     library preloaded again.
 *
 * The first emulated program gets this library through QEMU_SET_ENV, the
 * emulated programs it starts through qemu-arm's -E, so LD_PRELOAD never
 * reaches qemu-arm itself: it is removed from the environment at start. An
 * LD_PRELOAD that a test passes to a program it starts is split: ARM
 * libraries go to the emulated program, host ones stay with qemu-arm (so
 * libfaketime's clock reaches the emulated program through the emulator).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif
#ifndef P_PIDFD
#define P_PIDFD 3
#endif

__attribute__((constructor)) static void forget_preload(void)
{
    unsetenv("LD_PRELOAD");
}

static void* next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; ++i)
        a[i] = va_arg(ap, long);
    va_end(ap);
    if ((number == SYS_clone && (a[0] & CLONE_PIDFD)) || (number == SYS_waitid && a[0] == P_PIDFD)) {
        errno = number == SYS_clone ? ENOSYS : EINVAL;
        return -1;
    }
    long (*real)(long, ...) = (long (*)(long, ...))next("syscall");
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options)
{
    if ((int)type == P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    int (*real)(idtype_t, id_t, siginfo_t*, int) = (int (*)(idtype_t, id_t, siginfo_t*, int))next("waitid");
    return real(type, id, info, options);
}

int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    if (flags & CLONE_PIDFD) {
        errno = ENOSYS;
        return -1;
    }
    va_list ap;
    va_start(ap, argument);
    void* parentTid = va_arg(ap, void*);
    void* tls = va_arg(ap, void*);
    void* childTid = va_arg(ap, void*);
    va_end(ap);
    int (*real)(int (*)(void*), void*, int, void*, ...) =
        (int (*)(int (*)(void*), void*, int, void*, ...))next("clone");
    return real(function, stack, flags, argument, parentTid, tls, childTid);
}

/* Whether path names a 32-bit little-endian ARM ELF file. */
static int is_arm_program(const char* path)
{
    unsigned char header[20];
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t size = read(fd, header, sizeof header);
    close(fd);
    return size == (ssize_t)sizeof header && memcmp(header, "\177ELF", 4) == 0 && header[4] == 1 /* 32-bit */
        && header[5] == 1 /* little-endian */ && header[18] == 40 /* EM_ARM */;
}

static const char* emulator(void)
{
    const char* qemu = getenv("ACCOUNTING_QEMU");
    return qemu && *qemu ? qemu : "/usr/bin/qemu-arm";
}

typedef int (*execve_function)(const char*, char* const[], char* const[]);

/* This library's own path, for the emulated program's LD_PRELOAD. */
static const char* own_path(void)
{
    Dl_info info;
    return dladdr((void*)own_path, &info) && info.dli_fname ? info.dli_fname : NULL;
}

/*
 * "qemu-arm [-E LD_PRELOAD=...] path argv[1]...". The ARM libraries of an
 * LD_PRELOAD in envp (a test's own interposer) go to the emulated program
 * with -E, after this one; the others (a host library such as libfaketime's,
 * which then acts on qemu-arm itself) stay in the host environment.
 */
static int exec_emulated(const char* path, char* const argv[], char* const envp[])
{
    size_t count = 0;
    while (argv[count])
        ++count;
    size_t environment_count = 0;
    while (envp[environment_count])
        ++environment_count;
    char** arguments = calloc(count + 5, sizeof(char*));
    char** environment = calloc(environment_count + 2, sizeof(char*));
    const char* self = own_path();
    size_t guest_size = strlen("LD_PRELOAD=") + (self ? strlen(self) : 0) + 1;
    size_t host_size = strlen("LD_PRELOAD=") + 1;
    for (size_t i = 0; i < environment_count; ++i) {
        if (strncmp(envp[i], "LD_PRELOAD=", 11) == 0) {
            guest_size += strlen(envp[i]) + 1;
            host_size += strlen(envp[i]) + 1;
        }
    }
    char* guest_preload = malloc(guest_size);
    char* host_preload = malloc(host_size);
    if (!arguments || !environment || !guest_preload || !host_preload) {
        free(arguments);
        free(environment);
        free(guest_preload);
        free(host_preload);
        errno = ENOMEM;
        return -1;
    }
    strcpy(guest_preload, "LD_PRELOAD=");
    if (self)
        strcat(guest_preload, self);
    strcpy(host_preload, "LD_PRELOAD=");
    size_t e = 0;
    for (size_t i = 0; i < environment_count; ++i) {
        if (strncmp(envp[i], "LD_PRELOAD=", 11) != 0) {
            environment[e++] = envp[i];
            continue;
        }
        char* list = strdup(envp[i] + 11);
        for (char* entry = list ? strtok(list, ": ") : NULL; entry; entry = strtok(NULL, ": ")) {
            if (self && strcmp(entry, self) == 0)
                continue;
            char* target = is_arm_program(entry) ? guest_preload : host_preload;
            if (target[11] != '\0')
                strcat(target, ":");
            strcat(target, entry);
        }
        free(list);
    }
    if (host_preload[11] != '\0')
        environment[e++] = host_preload;
    environment[e] = NULL;

    size_t a = 0;
    arguments[a++] = (char*)emulator();
    arguments[a++] = (char*)"-E";
    arguments[a++] = guest_preload;
    arguments[a++] = (char*)path;
    for (size_t i = 1; i < count; ++i)
        arguments[a++] = argv[i];
    arguments[a] = NULL;
    execve_function real = (execve_function)next("execve");
    real(arguments[0], arguments, environment);
    int error = errno;
    free(arguments);
    free(environment);
    free(guest_preload);
    free(host_preload);
    errno = error;
    return -1;
}

int execve(const char* path, char* const argv[], char* const envp[])
{
    if (is_arm_program(path))
        return exec_emulated(path, argv, envp);
    execve_function real = (execve_function)next("execve");
    return real(path, argv, envp);
}

int execv(const char* path, char* const argv[])
{
    return execve(path, argv, environ);
}

int execvp(const char* file, char* const argv[])
{
    if (strchr(file, '/'))
        return execve(file, argv, environ);
    int (*real)(const char*, char* const[]) = (int (*)(const char*, char* const[]))next("execvp");
    return real(file, argv);
}
