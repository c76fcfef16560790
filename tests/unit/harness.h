// Shared fixtures of the module's unit tests. The same test sources run in
// two builds: natively, linked with the module's code and the doubles, and
// under wine against the real pcdfilter.dll and the double DLLs. The
// harness hides the difference: natively it plays the system's part (the
// process attach before the first test, thread attach and detach around
// RunOnNewThread), under wine the system does it.
#ifndef PCDFILTER_TESTS_UNIT_HARNESS_H_
#define PCDFILTER_TESTS_UNIT_HARNESS_H_

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/pcd_library.h"
#include "platform/win32_api.h"
#include "plugin/filter_api.h"
#include "tests/doubles/doubles.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace harness {

// True in the build that runs against pcdfilter.dll under wine.
#if defined(_WIN32)
constexpr bool kAgainstDll = true;
#else
constexpr bool kAgainstDll = false;
#endif

// The doubles' log, whole or of one operation.
std::vector<DblCall> Calls();
std::vector<DblCall> CallsOf(int32_t op);
// The operations of the log in order.
std::vector<int32_t> Ops();
int CountOf(int32_t op);

// Starts a thread running `body`; it attaches before `body` and detaches
// after it, as a thread of the host would. The caller joins it.
std::thread StartThread(std::function<void()> body);
// Runs `body` on a new thread and waits for it.
void RunOnNewThread(const std::function<void()>& body);

// The block that allocate block returned in the log (the first non-null
// one made on `thread`, any thread for 0), or null.
int32_t* BlockMadeOn(uint32_t thread = 0);

}  // namespace harness

// Starts every test from the default script with an empty log, and checks
// afterwards that nothing a call takes is left outstanding: no open file,
// decoded whole image, lock or allocation, and no call naming a handle the
// doubles never gave out. Blocks of threads are not transient and are not
// checked here.
class DoublesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Installs `script` (clearing the log).
  void Use(const DblScript& script) { dblReset(&script); }
  // Set to skip the balance check in a test that leaves something on purpose.
  bool skipBalanceCheck_ = false;
};

#endif  // PCDFILTER_TESTS_UNIT_HARNESS_H_
