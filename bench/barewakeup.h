// SPDX-FileCopyrightText: 2021-2026 libAccounting developers
// SPDX-License-Identifier: MIT

#pragma once

#include "hostcalls.h"

// The least a call that hands work to a waiting thread can cost, timed as
// measureIdleHostCalls() times the library's call: a thread waits for work,
// the host pauses, then times the call that wakes it, and waits until the
// woken thread has answered before the next pause.
namespace BareWakeUp {

// write() of 1 to an eventfd that the other thread is blocked reading: one
// system call and the kernel's wake-up, nothing around them.
CallTimes eventfdWrite(int calls, std::chrono::microseconds pause);
// A counter raised under a std::mutex, then notify_one() to a
// std::condition_variable the other thread waits on: the primitive the
// library's worker waits on, without the request queue and the signal.
CallTimes conditionVariable(int calls, std::chrono::microseconds pause);

} // namespace BareWakeUp
