// The main function of every test program, in place of GoogleTest's own.
//
// Under wine a test program must not end while one of its threads is still
// starting. GoogleTest's Windows port starts a watcher thread for each
// thread that uses its thread-local state (the main thread among them), and
// a short test can finish before that thread has started. Ending the
// process then makes the system stop the half-started thread, and wine 8
// can crash in doing so (SIGSEGV in its own thread start-up code, after the
// test has passed and printed its result). So before returning, the main
// function waits, for at most a few seconds, until every thread of the
// process has finished starting, as told by the thread attach and detach
// notifications that this program counts.
#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

namespace {

// Threads of this process that have attached and not yet detached,
// counting the main thread.
volatile LONG g_attachedThreads = 1;

void NTAPI CountThreads(PVOID /*module*/, DWORD reason, PVOID /*reserved*/) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_attachedThreads);
  if (reason == DLL_THREAD_DETACH) InterlockedDecrement(&g_attachedThreads);
}

// Threads of this process the system knows of, starting or ending ones
// included; -1 when it cannot tell.
int ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

void WaitUntilNoThreadIsStartingOrEnding() {
  // By the clock: a Sleep(1) may last far longer than a millisecond.
  constexpr DWORD kMostWaitMs = 3000;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kMostWaitMs) {
    const int threads = ThreadsOfThisProcess();
    if (threads < 0 || threads <= g_attachedThreads) return;
    Sleep(1);
  }
}

}  // namespace

// A TLS callback of the program itself: the system calls it on every
// thread's attach and detach, after the thread has started.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK kCountThreads =
    CountThreads;
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
#if defined(_WIN32)
  WaitUntilNoThreadIsStartingOrEnding();
#endif
  return status;
}
