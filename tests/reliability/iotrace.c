// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

/*
 * An LD_PRELOAD shim that records what a process does to the files under
 * some directories and, when asked, makes one of those calls fail.
 *
 *   IOTRACE_DIRS   colon-separated absolute directories to watch: the
 *                  directories themselves (for their fsync) and every file
 *                  directly or indirectly inside them
 *   IOTRACE_FILE   the trace, appended to, one event per line
 *   IOTRACE_FAULT  optional: KIND:N:ERROR:MODE
 *                  KIND   write (write, pwrite, writev) or sync (fsync, fdatasync)
 *                  N      the 1-based number of the matching call to fail
 *                  ERROR  EIO, EROFS, ENOSPC, or shortK: write only the first
 *                         K bytes (at most all but one), and fail the caller's
 *                         retry of the rest with ENOSPC, as a device that
 *                         fills up mid-write does
 *                  MODE   once, or persistent (the Nth and every later call)
 *
 * Each trace line is "KIND RESULT ERRNO INJECTED OFFSET COUNT HEX PATH":
 * KIND is create, open, write, fsync, fdatasync, truncate, rename or unlink;
 * RESULT the value returned to the caller; ERRNO its symbolic name or 0;
 * INJECTED 1 when this shim made the call fail; HEX the bytes the file
 * received ("-" when none). OFFSET and COUNT are "-" where they mean nothing.
 * Lines the traced program appends itself start with "mark ".
 *
 * Only calls on watched paths are traced or counted: the process's other
 * files, the error log, and stdio streams (whose writes do not pass through
 * here), are not.
 */
/* Both the plain and the 64-bit entry points are defined here, each with its
 * own offset type; with _FILE_OFFSET_BITS=64 (as 32-bit builds of the
 * project use) the plain names would be redirected onto the 64-bit ones. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

// Descriptors from this number up are not tracked: track_fd ignores them and path_of returns NULL,
// so calls on them pass through untraced and uncounted.
#define MAX_TRACKED_FDS 4096
#define MAX_WATCHED_DIRS 8

enum fault_kind { FAULT_NONE, FAULT_WRITE, FAULT_SYNC };
// Room in a line for all but the hex bytes: two full paths, as a rename prints "from -> to", and
// 256 bytes for the words, numbers and separators.
enum { EVENT_LINE_EXTRA = 2 * PATH_MAX + 256 };

// Guards all the state below. It is recursive so that a thread already inside one wrapper can
// enter another without deadlocking on itself.
static pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static int initialised;
static char watched[MAX_WATCHED_DIRS][PATH_MAX];
static int watched_count;
// While this is -1 no events are written, but faults are still counted and injected.
static int trace_fd = -1;

// Indexed by descriptor. An entry is a strdup copy owned by this table and freed by forget_fd;
// NULL means the descriptor is not watched.
static char* tracked_path[MAX_TRACKED_FDS];

static enum fault_kind fault_kind;
static long fault_call;
static int fault_errno;
// Positive only for shortK; -1 means that a failing write writes nothing at all.
static long fault_short_bytes = -1;
static int fault_persistent;
// Both counters see only calls on tracked descriptors, since the wrappers return before fault_due
// for others, and only the counter of the configured kind advances.
static long write_calls;
static long sync_calls;
/* The descriptor whose short write the caller is expected to retry. */
static int short_write_fd = -1;

// The next definitions of the wrapped functions, usable only after initialise has run. Calling a
// wrapper's own name from inside the shim would trace and count the shim's work.
static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static int (*real_creat)(const char*, mode_t);
static int (*real_creat64)(const char*, mode_t);
static int (*real___open_2)(const char*, int);
static int (*real___open64_2)(const char*, int);
static FILE* (*real_fopen)(const char*, const char*);
static FILE* (*real_fopen64)(const char*, const char*);
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static ssize_t (*real_pwrite64)(int, const void*, size_t, off64_t);
static ssize_t (*real_writev)(int, const struct iovec*, int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_close)(int);
static int (*real_ftruncate)(int, off_t);
static int (*real_ftruncate64)(int, off64_t);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned int);
static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);

// RTLD_NEXT searches the objects after this one, so it finds the real function and not the wrapper
// of the same name defined here.
#define RESOLVE(name) (real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name))

static void resolve_real_functions(void)
{
    RESOLVE(open);
    RESOLVE(open64);
    RESOLVE(openat);
    RESOLVE(openat64);
    RESOLVE(creat);
    RESOLVE(creat64);
    RESOLVE(__open_2);
    RESOLVE(__open64_2);
    RESOLVE(fopen);
    RESOLVE(fopen64);
    RESOLVE(write);
    RESOLVE(pwrite);
    RESOLVE(pwrite64);
    RESOLVE(writev);
    RESOLVE(fsync);
    RESOLVE(fdatasync);
    RESOLVE(close);
    RESOLVE(ftruncate);
    RESOLVE(ftruncate64);
    RESOLVE(rename);
    RESOLVE(renameat);
    RESOLVE(renameat2);
    RESOLVE(unlink);
    RESOLVE(unlinkat);
}

// Returns 1 if the name is valid. "short10" gives ENOSPC and 10 bytes, while "short" and "short0"
// are rejected. The plain names leave short_bytes alone, so it keeps its initial -1.
static int parse_error_name(const char* name, int* error, long* short_bytes)
{
    if (strcmp(name, "EIO") == 0)
        *error = EIO;
    else if (strcmp(name, "EROFS") == 0)
        *error = EROFS;
    else if (strcmp(name, "ENOSPC") == 0)
        *error = ENOSPC;
    else if (strncmp(name, "short", 5) == 0 && name[5] != '\0') {
        *error = ENOSPC;
        *short_bytes = strtol(name + 5, NULL, 10);
        return *short_bytes > 0;
    } else
        return 0;
    return 1;
}

// Codes without a case here come out as "other", so a trace reader cannot tell those apart.
static const char* error_name(int error)
{
    switch (error) {
    case 0:
        return "0";
    case EIO:
        return "EIO";
    case EROFS:
        return "EROFS";
    case ENOSPC:
        return "ENOSPC";
    case ENOENT:
        return "ENOENT";
    case EEXIST:
        return "EEXIST";
    case EBADF:
        return "EBADF";
    case EINVAL:
        return "EINVAL";
    case EISDIR:
        return "EISDIR";
    case EACCES:
        return "EACCES";
    case EDQUOT:
        return "EDQUOT";
    case EINTR:
        return "EINTR";
    default:
        return "other";
    }
}

// Needs real_write, so the real functions must be resolved before anything can call this. _exit
// skips the traced program's exit handlers and stdio flushing.
__attribute__((noreturn)) static void die(const char* what)
{
    static const char prefix[] = "iotrace: ";
    real_write(2, prefix, sizeof prefix - 1);
    real_write(2, what, strlen(what));
    real_write(2, "\n", 1);
    _exit(99);
}

// For example "write:3:short10:once" sets FAULT_WRITE, call 3, ENOSPC, 10 bytes and not
// persistent. Any malformed part ends the process, so a mistyped fault cannot pass for a run
// without one.
static void parse_fault(const char* description)
{
    char copy[128];
    if (strlen(description) >= sizeof copy)
        die("IOTRACE_FAULT too long");
    // strtok_r writes into its input, and the string from getenv belongs to the environment, so a
    // copy is split.
    strcpy(copy, description);
    char* saveptr = NULL;
    const char* kind = strtok_r(copy, ":", &saveptr);
    const char* call = strtok_r(NULL, ":", &saveptr);
    const char* error = strtok_r(NULL, ":", &saveptr);
    const char* mode = strtok_r(NULL, ":", &saveptr);
    if (!kind || !call || !error || !mode)
        die("IOTRACE_FAULT must be KIND:N:ERROR:MODE");
    if (strcmp(kind, "write") == 0)
        fault_kind = FAULT_WRITE;
    else if (strcmp(kind, "sync") == 0)
        fault_kind = FAULT_SYNC;
    else
        die("IOTRACE_FAULT kind must be write or sync");
    fault_call = strtol(call, NULL, 10);
    if (fault_call < 1)
        die("IOTRACE_FAULT call number must be at least 1");
    if (!parse_error_name(error, &fault_errno, &fault_short_bytes))
        die("IOTRACE_FAULT error must be EIO, EROFS, ENOSPC or shortK");
    // A sync has no byte count that could be cut short.
    if (fault_short_bytes > 0 && fault_kind != FAULT_WRITE)
        die("IOTRACE_FAULT short writes apply to write only");
    if (strcmp(mode, "once") == 0)
        fault_persistent = 0;
    else if (strcmp(mode, "persistent") == 0)
        fault_persistent = 1;
    else
        die("IOTRACE_FAULT mode must be once or persistent");
}

// Empty entries are skipped, so "/a::/b" watches two directories.
static void parse_watched_dirs(const char* list)
{
    const char* start = list;
    while (*start) {
        const char* end = strchr(start, ':');
        size_t length = end ? (size_t)(end - start) : strlen(start);
        if (length > 0) {
            char directory[PATH_MAX];
            if (length >= sizeof directory || watched_count == MAX_WATCHED_DIRS)
                die("IOTRACE_DIRS has too many or too long entries");
            memcpy(directory, start, length);
            directory[length] = '\0';
            // Stored with symbolic links resolved, because under_watched_dir compares against
            // paths that resolve_path has resolved too. A directory given through a link would
            // otherwise match nothing.
            if (!realpath(directory, watched[watched_count]))
                die("IOTRACE_DIRS names a directory that does not exist");
            ++watched_count;
        }
        if (!end)
            break;
        start = end + 1;
    }
}

/* Called under the lock by every wrapper before it does anything else. */
static void initialise(void)
{
    if (initialised)
        return;
    // Set before the work, so that a wrapper entered again by this thread under the recursive lock
    // does not start a second initialisation.
    initialised = 1;
    // Must come first: die uses real_write, and opening the trace uses real_open.
    resolve_real_functions();
    const char* dirs = getenv("IOTRACE_DIRS");
    if (dirs)
        parse_watched_dirs(dirs);
    const char* fault = getenv("IOTRACE_FAULT");
    if (fault && *fault)
        parse_fault(fault);
    const char* trace = getenv("IOTRACE_FILE");
    if (trace && *trace) {
        // Opened through the real function, so the trace is not tracked itself. O_APPEND puts each
        // line at the current end, even when the traced program or another process also appends. A
        // program started by exec opens its own descriptor.
        trace_fd = real_open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (trace_fd < 0)
            die("cannot open IOTRACE_FILE");
    }
}

/* The wrappers read the real functions' pointers before taking the lock. */
static void ensure_initialised(void)
{
    // A call such as open_path(real_open, ...) evaluates the pointer before open_path can
    // initialise anything, so without this step the first call would pass NULL.
    pthread_mutex_lock(&lock);
    initialise();
    pthread_mutex_unlock(&lock);
}

static int under_watched_dir(const char* path)
{
    for (int i = 0; i < watched_count; ++i) {
        size_t length = strlen(watched[i]);
        // The character after the prefix must end the path or start a component: with "/tmp/data"
        // watched, "/tmp/data/x" matches and "/tmp/database" does not.
        if (strncmp(path, watched[i], length) == 0 && (path[length] == '\0' || path[length] == '/'))
            return 1;
    }
    return 0;
}

/* The absolute path of path as seen from dirfd, with the directories
 * resolved; the last component need not exist yet. */
static int resolve_path(int dirfd, const char* path, char* resolved)
{
    char joined[PATH_MAX];
    // With AT_FDCWD a relative path stays relative here, and realpath resolves it against the
    // working directory.
    if (path[0] == '/' || dirfd == AT_FDCWD) {
        if (strlen(path) >= sizeof joined)
            return 0;
        strcpy(joined, path);
    } else {
        char link[64];
        char directory[PATH_MAX];
        // The link in /proc gives the path of the directory behind the descriptor. readlink adds
        // no terminator, so one byte is kept free for it.
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t length = readlink(link, directory, sizeof directory - 1);
        if (length < 0)
            return 0;
        directory[length] = '\0';
        if (snprintf(joined, sizeof joined, "%s/%s", directory, path) >= (int)sizeof joined)
            return 0;
    }
    // Succeeds only when the whole path exists. For a file not created, or already removed, the
    // parent is resolved below and the last component appended as given.
    if (realpath(joined, resolved))
        return 1;
    char* slash = strrchr(joined, '/');
    char parent[PATH_MAX];
    // A bare name such as "a.db" has the working directory as its parent.
    if (!slash) {
        if (!getcwd(parent, sizeof parent))
            return 0;
        return snprintf(resolved, PATH_MAX, "%s/%s", parent, joined) < PATH_MAX;
    }
    *slash = '\0';
    // For "/name" cutting at the slash leaves an empty string, which realpath would reject, so the
    // root is named explicitly.
    if (!realpath(joined[0] ? joined : "/", parent))
        return 0;
    return snprintf(resolved, PATH_MAX, "%s/%s", parent, slash + 1) < PATH_MAX;
}

/* The error log in the ledger directory is where the scenario's failures are
 * read back from, not part of what the ledger stores: its calls are neither
 * traced nor failed. */
static int is_error_log(const char* resolved)
{
    const char* name = strrchr(resolved, '/');
    return name && strcmp(name + 1, "accounting.errors") == 0;
}

static int watched_path(int dirfd, const char* path, char* resolved)
{
    return path && watched_count > 0 && resolve_path(dirfd, path, resolved) && under_watched_dir(resolved)
        && !is_error_log(resolved);
}

// Also drops a pending short-write retry: the number may next belong to another file, whose first
// write would then fail with ENOSPC.
static void forget_fd(int fd)
{
    if (fd >= 0 && fd < MAX_TRACKED_FDS && tracked_path[fd]) {
        free(tracked_path[fd]);
        tracked_path[fd] = NULL;
    }
    if (fd == short_write_fd)
        short_write_fd = -1;
}

// Forgetting first frees the path of an earlier file with the same number. The path is copied
// because the caller's buffer is on its stack.
static void track_fd(int fd, const char* path)
{
    forget_fd(fd);
    if (fd >= 0 && fd < MAX_TRACKED_FDS)
        tracked_path[fd] = strdup(path);
}

static const char* path_of(int fd)
{
    return fd >= 0 && fd < MAX_TRACKED_FDS ? tracked_path[fd] : NULL;
}

// Writes no terminator and checks no bound; the buffer must have been sized for the whole line
// beforehand, as trace_event does.
static void append_text(char** cursor, const char* text)
{
    size_t length = strlen(text);
    memcpy(*cursor, text, length);
    *cursor += length;
}

// The terminator sprintf adds is overwritten by the next append.
static void append_number(char** cursor, long long value)
{
    *cursor += sprintf(*cursor, "%lld", value);
}

// Two digits per byte, high half first: the bytes 10 and 255 become "0aff". Empty data becomes
// "-", so the column is not blank and a line still splits at its spaces.
static void append_hex(char** cursor, const void* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* in = bytes;
    if (size == 0) {
        append_text(cursor, "-");
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        *(*cursor)++ = digits[in[i] >> 4];
        *(*cursor)++ = digits[in[i] & 15];
    }
}

/* One event, written with one call so that the lines the traced program
 * appends itself stay in order with ours. offset or count < 0: "-". */
static void trace_event(const char* kind, long long result, int error, int injected, long long offset, long long count,
                        const void* bytes, size_t size, const char* path)
{
    if (trace_fd < 0)
        return;
    // Each data byte takes two hex digits, so a 10-byte write needs 20 bytes beyond the fixed
    // part.
    char* line = malloc(2 * size + EVENT_LINE_EXTRA);
    if (!line)
        die("out of memory");
    char* cursor = line;
    append_text(&cursor, kind);
    append_text(&cursor, " ");
    append_number(&cursor, result);
    append_text(&cursor, " ");
    append_text(&cursor, error_name(error));
    append_text(&cursor, injected ? " 1 " : " 0 ");
    if (offset < 0)
        append_text(&cursor, "-");
    else
        append_number(&cursor, offset);
    append_text(&cursor, " ");
    if (count < 0)
        append_text(&cursor, "-");
    else
        append_number(&cursor, count);
    append_text(&cursor, " ");
    append_hex(&cursor, bytes, size);
    append_text(&cursor, " ");
    append_text(&cursor, path);
    append_text(&cursor, "\n");
    // A partly written line is fatal as well, since the next one would be joined to it.
    if (real_write(trace_fd, line, (size_t)(cursor - line)) != cursor - line)
        die("cannot write IOTRACE_FILE");
    free(line);
}

/* Counts a call of this kind and says whether it is to fail. */
static int fault_due(enum fault_kind kind)
{
    // Calls of the other kind are not counted, so N refers to writes alone or to syncs alone.
    if (kind != fault_kind)
        return 0;
    // With N = 3, "once" fails the third call only, and "persistent" fails the third, fourth and
    // so on.
    long call = kind == FAULT_WRITE ? ++write_calls : ++sync_calls;
    return fault_persistent ? call >= fault_call : call == fault_call;
}

// Updates the tracking after an open and traces it if it could create a file. The kind is "create"
// only when the call succeeded and the file was absent before; a failed one is logged as "open"
// with its error.
static int opened(int dirfd, const char* path, int flags, int fd, int error, int existed)
{
    char resolved[PATH_MAX];
    // Done even for unwatched paths: the system has just handed out this number, so whatever was
    // recorded under it is out of date.
    if (fd >= 0)
        forget_fd(fd);
    if (!watched_path(dirfd, path, resolved))
        return fd;
    if (fd >= 0)
        track_fd(fd, resolved);
    // Opens without O_CREAT leave no line, but their descriptor is tracked, so later writes and
    // syncs on it are traced.
    if (flags & O_CREAT)
        trace_event(fd >= 0 && !existed ? "create" : "open", fd, fd >= 0 ? 0 : error, 0, -1, -1, NULL, 0, resolved);
    return fd;
}

// AT_EACCESS checks with the effective user and group, as open itself does, instead of the real
// ones.
static int exists_at(int dirfd, const char* path)
{
    return path && faccessat(dirfd, path, F_OK, AT_EACCESS) == 0;
}

// Callers may leave the mode out when the flags do not call for it, and reading an argument that
// was not passed is undefined, so 0 stands in.
static mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

static int open_at(int (*real)(int, const char*, int, ...), int dirfd, const char* path, int flags, mode_t mode)
{
    pthread_mutex_lock(&lock);
    initialise();
    // Has to be asked before the real call, which may create the file. Without O_CREAT the answer
    // is irrelevant and the check is spared.
    int existed = (flags & O_CREAT) ? exists_at(dirfd, path) : 1;
    int fd = real(dirfd, path, flags, mode);
    // Saved at once, because resolving paths and writing the trace can change errno; restored
    // after the unlock for the caller.
    int error = errno;
    opened(dirfd, path, flags, fd, error, existed);
    pthread_mutex_unlock(&lock);
    errno = error;
    return fd;
}

// The same sequence as open_at for functions without a directory descriptor, whose signature
// differs.
static int open_path(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode)
{
    pthread_mutex_lock(&lock);
    initialise();
    int existed = (flags & O_CREAT) ? exists_at(AT_FDCWD, path) : 1;
    int fd = real(path, flags, mode);
    int error = errno;
    opened(AT_FDCWD, path, flags, fd, error, existed);
    pthread_mutex_unlock(&lock);
    errno = error;
    return fd;
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    ensure_initialised();
    return open_path(real_open, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    ensure_initialised();
    return open_path(real_open64, path, flags, mode);
}

// glibc sends two-argument open calls here when a program is built with _FORTIFY_SOURCE; without
// this wrapper those descriptors would go untracked. No mode exists, so 0 is passed on.
int __open_2(const char* path, int flags)
{
    ensure_initialised();
    return open_path((int (*)(const char*, int, ...))real_open, path, flags, 0);
}

int __open64_2(const char* path, int flags)
{
    ensure_initialised();
    return open_path((int (*)(const char*, int, ...))real_open64, path, flags, 0);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    ensure_initialised();
    return open_at(real_openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    ensure_initialised();
    return open_at(real_openat64, dirfd, path, flags, mode);
}

// Equivalent to open with these flags, so it goes through that wrapper and is tracked and traced
// there.
int creat(const char* path, mode_t mode)
{
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode)
{
    return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

/* stdio streams are not traced; their descriptor only has to be forgotten,
 * since it may reuse the number of a watched file closed behind our back. */
static FILE* opened_stream(FILE* stream)
{
    if (stream) {
        pthread_mutex_lock(&lock);
        forget_fd(fileno(stream));
        pthread_mutex_unlock(&lock);
    }
    return stream;
}

// The real fopen runs outside the lock; only the clearing of the table entry in opened_stream
// takes it.
FILE* fopen(const char* path, const char* mode)
{
    ensure_initialised();
    return opened_stream(real_fopen(path, mode));
}

FILE* fopen64(const char* path, const char* mode)
{
    ensure_initialised();
    return opened_stream(real_fopen64(path, mode));
}

// In append mode data goes to the end of the file wherever the position is, so the size is the
// offset. Otherwise lseek by 0 reads the position without moving it. A failure gives -1, which is
// traced as "-".
static long long current_offset(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND)) {
        struct stat status;
        return fstat(fd, &status) == 0 ? (long long)status.st_size : -1;
    }
    return (long long)lseek(fd, 0, SEEK_CUR);
}

/* The write of count bytes at offset (-1: the descriptor's position), with
 * the fault applied. perform does the real write of the given bytes. */
static ssize_t traced_write(int fd, const void* bytes, size_t count, long long offset,
                            ssize_t (*perform)(int, const void*, size_t, off64_t))
{
    pthread_mutex_lock(&lock);
    initialise();
    const char* path = path_of(fd);
    if (!path) {
        // Released before the real call, so that a write blocking on an unwatched pipe or socket
        // does not hold up every other wrapper.
        pthread_mutex_unlock(&lock);
        return perform(fd, bytes, count, (off64_t)offset);
    }
    // Taken before the write, which moves the position or enlarges the file.
    long long at = offset >= 0 ? offset : current_offset(fd);
    ssize_t result;
    int error = 0;
    int injected = 0;
    // Tested ahead of fault_due, so the retry is not counted as a call of its own. The mark is
    // cleared at once: only one write after the short one fails this way.
    if (fd == short_write_fd) {
        /* The caller retrying the rest of a short write: the device is full. */
        short_write_fd = -1;
        injected = 1;
        error = ENOSPC;
        result = -1;
    } else if (fault_due(FAULT_WRITE)) {
        injected = 1;
        if (fault_short_bytes > 0 && count > 1) {
            // At least one byte is left over for the retry: with K = 10 a 100-byte write passes 10
            // bytes on and a 4-byte write passes 3. A single byte cannot be shortened, so it fails
            // outright in the branch below.
            size_t part = (size_t)fault_short_bytes < count ? (size_t)fault_short_bytes : count - 1;
            result = perform(fd, bytes, part, (off64_t)offset);
            // A shortened write that succeeds is traced with INJECTED 1 but ERRNO 0, and its
            // result is the smaller count.
            error = result < 0 ? errno : 0;
            if (result > 0)
                short_write_fd = fd;
        } else {
            error = fault_errno;
            result = -1;
        }
    } else {
        result = perform(fd, bytes, count, (off64_t)offset);
        error = result < 0 ? errno : 0;
    }
    // COUNT is what the caller asked for, while the hex holds only the bytes the real call
    // accepted, none after a failure.
    trace_event("write", result, error, injected, at, (long long)count, bytes, result > 0 ? (size_t)result : 0, path);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

// The three perform functions give the real calls one signature for traced_write. This one drops
// the offset, as write uses the descriptor's position.
static ssize_t perform_write(int fd, const void* bytes, size_t count, off64_t offset)
{
    (void)offset;
    return real_write(fd, bytes, count);
}

// The narrowing loses nothing, because the value began as the off_t passed to pwrite.
static ssize_t perform_pwrite(int fd, const void* bytes, size_t count, off64_t offset)
{
    return real_pwrite(fd, bytes, count, (off_t)offset);
}

static ssize_t perform_pwrite64(int fd, const void* bytes, size_t count, off64_t offset)
{
    return real_pwrite64(fd, bytes, count, offset);
}

// The offset -1 makes traced_write look up the position for the trace.
ssize_t write(int fd, const void* bytes, size_t count)
{
    ensure_initialised();
    return traced_write(fd, bytes, count, -1, perform_write);
}

// The explicit offset goes into the trace as it is, so the descriptor's position is not consulted.
ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    ensure_initialised();
    return traced_write(fd, bytes, count, offset, perform_pwrite);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset)
{
    ensure_initialised();
    return traced_write(fd, bytes, count, offset, perform_pwrite64);
}

/* Gathered into one buffer so that it is one traced write. */
ssize_t writev(int fd, const struct iovec* vectors, int vector_count)
{
    pthread_mutex_lock(&lock);
    initialise();
    // Checked first so that vectors for unwatched descriptors go to the real writev unchanged,
    // without a copy.
    int watched_fd = path_of(fd) != NULL;
    pthread_mutex_unlock(&lock);
    if (!watched_fd)
        return real_writev(fd, vectors, vector_count);
    size_t total = 0;
    for (int i = 0; i < vector_count; ++i)
        total += vectors[i].iov_len;
    // malloc(0) may return NULL, so at least one byte is requested and NULL can only mean that
    // memory ran out.
    char* buffer = malloc(total ? total : 1);
    if (!buffer) {
        errno = ENOMEM;
        return -1;
    }
    size_t filled = 0;
    for (int i = 0; i < vector_count; ++i) {
        memcpy(buffer + filled, vectors[i].iov_base, vectors[i].iov_len);
        filled += vectors[i].iov_len;
    }
    // The gathered bytes go out through the plain write, so a short fault can cut anywhere, even
    // in the middle of a vector.
    ssize_t result = traced_write(fd, buffer, total, -1, perform_write);
    // Kept across free, which may change errno.
    int error = errno;
    free(buffer);
    errno = error;
    return result;
}

// Shared by fsync and fdatasync, which therefore advance one counter: an fsync followed by an
// fdatasync makes two sync calls.
static int traced_sync(int fd, const char* kind, int (*real)(int))
{
    pthread_mutex_lock(&lock);
    initialise();
    const char* path = path_of(fd);
    if (!path) {
        pthread_mutex_unlock(&lock);
        return real(fd);
    }
    int result;
    int error = 0;
    int injected = fault_due(FAULT_SYNC);
    // An injected failure does not reach the real function, so that call flushes nothing to the
    // device.
    if (injected) {
        result = -1;
        error = fault_errno;
    } else {
        result = real(fd);
        error = result < 0 ? errno : 0;
    }
    trace_event(kind, result, error, injected, -1, -1, NULL, 0, path);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

int fsync(int fd)
{
    ensure_initialised();
    return traced_sync(fd, "fsync", real_fsync);
}

int fdatasync(int fd)
{
    ensure_initialised();
    return traced_sync(fd, "fdatasync", real_fdatasync);
}

// The entry is dropped before the real close. Once the number is free, another thread's open may
// receive it, and forgetting afterwards would erase that new file's entry.
int close(int fd)
{
    pthread_mutex_lock(&lock);
    initialise();
    forget_fd(fd);
    pthread_mutex_unlock(&lock);
    return real_close(fd);
}

// The new length is recorded in the OFFSET column. Truncations are traced, but faults do not apply
// to them. An unwatched descriptor is truncated as well, only without a line.
static int traced_truncate(int fd, off64_t length, int (*real)(int, off64_t))
{
    pthread_mutex_lock(&lock);
    initialise();
    const char* path = path_of(fd);
    int result = real(fd, length);
    int error = result < 0 ? errno : 0;
    if (path)
        trace_event("truncate", result, error, 0, (long long)length, -1, NULL, 0, path);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

// Adapts real_ftruncate to the 64-bit signature; real_ftruncate64 already has it and is passed
// directly.
static int perform_ftruncate(int fd, off64_t length)
{
    return real_ftruncate(fd, (off_t)length);
}

int ftruncate(int fd, off_t length)
{
    ensure_initialised();
    return traced_truncate(fd, length, perform_ftruncate);
}

int ftruncate64(int fd, off64_t length)
{
    ensure_initialised();
    return traced_truncate(fd, length, real_ftruncate64);
}

// Runs after the real call, so on success the old name no longer exists and is resolved through
// its parent. One watched side is enough for a line; the other side is then printed as the caller
// gave it.
static void traced_rename(int result, int error, int olddirfd, const char* from, int newdirfd, const char* to)
{
    char resolved_from[PATH_MAX];
    char resolved_to[PATH_MAX];
    int from_watched = watched_path(olddirfd, from, resolved_from);
    int to_watched = watched_path(newdirfd, to, resolved_to);
    if (!from_watched && !to_watched)
        return;
    // The 8 spare bytes cover " -> " and the terminator.
    char both[2 * PATH_MAX + 8];
    snprintf(both, sizeof both, "%s -> %s", from_watched ? resolved_from : from, to_watched ? resolved_to : to);
    trace_event("rename", result, error, 0, -1, -1, NULL, 0, both);
}

// The lock spans the rename and its line, so events of other threads' wrappers keep their order.
// Descriptors opened earlier stay recorded under the path they were opened with.
int rename(const char* from, const char* to)
{
    pthread_mutex_lock(&lock);
    initialise();
    int result = real_rename(from, to);
    int error = result < 0 ? errno : 0;
    traced_rename(result, error, AT_FDCWD, from, AT_FDCWD, to);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

int renameat(int olddirfd, const char* from, int newdirfd, const char* to)
{
    pthread_mutex_lock(&lock);
    initialise();
    int result = real_renameat(olddirfd, from, newdirfd, to);
    int error = result < 0 ? errno : 0;
    traced_rename(result, error, olddirfd, from, newdirfd, to);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

// The flags reach the real function but not the trace, so every variant appears as a plain
// "rename" line.
int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned int flags)
{
    pthread_mutex_lock(&lock);
    initialise();
    int result = real_renameat2(olddirfd, from, newdirfd, to, flags);
    int error = result < 0 ? errno : 0;
    traced_rename(result, error, olddirfd, from, newdirfd, to);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

// Failed removals are traced too, with their error, provided the path can still be resolved.
static void traced_unlink(int result, int error, int dirfd, const char* path)
{
    char resolved[PATH_MAX];
    /* The name is gone by now, so resolve_path falls back to its parent. */
    if (watched_path(dirfd, path, resolved))
        trace_event("unlink", result, error, 0, -1, -1, NULL, 0, resolved);
}

int unlink(const char* path)
{
    pthread_mutex_lock(&lock);
    initialise();
    int result = real_unlink(path);
    int error = result < 0 ? errno : 0;
    traced_unlink(result, error, AT_FDCWD, path);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}

// With AT_REMOVEDIR this removes a directory, and that is also traced as "unlink".
int unlinkat(int dirfd, const char* path, int flags)
{
    pthread_mutex_lock(&lock);
    initialise();
    int result = real_unlinkat(dirfd, path, flags);
    int error = result < 0 ? errno : 0;
    traced_unlink(result, error, dirfd, path);
    pthread_mutex_unlock(&lock);
    errno = error;
    return result;
}
