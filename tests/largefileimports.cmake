# SPDX-FileCopyrightText: 2021-2026 libAccounting developers
# SPDX-License-Identifier: MIT
# cmake -DNM=... -DFILES="lib;exe" -P largefileimports.cmake
#
# For 32-bit targets: fails when a binary imports a C library function whose
# off_t or time_t is 32 bits wide, i.e. when it was compiled without
# -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64. With both, glibc hands out the
# 64-bit variants under other names (fopen64, open64, __clock_gettime64, ...).
# Under qemu-user the 32-bit variants still work past 2 GiB (the 64-bit host
# kernel opens every file as large), so a run of the tests alone cannot show
# the difference that a real armhf kernel makes.
cmake_minimum_required(VERSION 3.16)

set(narrow_functions
    # _FILE_OFFSET_BITS=64
    fopen freopen tmpfile fseeko ftello fgetpos fsetpos
    open openat creat lseek pread pwrite preadv pwritev truncate ftruncate
    stat fstat lstat fstatat statfs fstatfs statvfs fstatvfs
    readdir readdir_r scandir alphasort versionsort glob globfree
    getrlimit setrlimit mmap posix_fadvise posix_fallocate lockf sendfile fcntl
    # _TIME_BITS=64
    time localtime localtime_r gmtime gmtime_r mktime timegm ctime ctime_r difftime
    clock_gettime clock_settime clock_getres clock_nanosleep nanosleep gettimeofday settimeofday
    utime utimes futimes lutimes futimens utimensat timer_settime timer_gettime timerfd_settime
    timerfd_gettime select pselect ppoll sem_timedwait pthread_cond_timedwait
    pthread_mutex_timedlock pthread_rwlock_timedrdlock pthread_rwlock_timedwrlock
    sigtimedwait recvmmsg wait3 wait4 getrusage adjtime ioctl setsockopt getsockopt
)

set(findings "")
foreach(file IN LISTS FILES)
    if(NOT file)
        continue()
    endif()
    execute_process(COMMAND ${NM} -D --undefined-only ${file}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${file}: ${errors}")
    endif()
    string(REPLACE "\n" ";" lines "${output}")
    foreach(line IN LISTS lines)
        # "         U fopen@GLIBC_2.4"
        if(line MATCHES "^ *U ([A-Za-z0-9_]+)@")
            if(CMAKE_MATCH_1 IN_LIST narrow_functions)
                string(APPEND findings "  ${file}: ${CMAKE_MATCH_1}\n")
            endif()
        endif()
    endforeach()
    message(STATUS "checked ${file}")
endforeach()
if(findings)
    message(FATAL_ERROR "32-bit off_t or time_t interfaces imported (build without -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64?):\n${findings}")
endif()
