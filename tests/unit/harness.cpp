#include "tests/unit/harness.h"

namespace harness {

std::vector<DblCall> Calls() {
  std::vector<DblCall> calls(dblCallCount());
  for (size_t i = 0; i < calls.size(); ++i) dblGetCall(static_cast<int32_t>(i), &calls[i]);
  return calls;
}

std::vector<DblCall> CallsOf(int32_t op) {
  std::vector<DblCall> out;
  for (const DblCall& c : Calls()) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

std::vector<int32_t> Ops() {
  std::vector<int32_t> ops;
  for (const DblCall& c : Calls()) ops.push_back(c.op);
  return ops;
}

int CountOf(int32_t op) { return static_cast<int>(CallsOf(op).size()); }

std::thread StartThread(std::function<void()> body) {
  return std::thread([body] {
    // Natively nobody else tells the module about the thread.
    if (!kAgainstDll) DllMain(nullptr, DLL_THREAD_ATTACH, nullptr);
    body();
    if (!kAgainstDll) DllMain(nullptr, DLL_THREAD_DETACH, nullptr);
  });
}

void RunOnNewThread(const std::function<void()>& body) { StartThread(body).join(); }

int32_t* BlockMadeOn(uint32_t thread) {
  for (const DblCall& c : CallsOf(DBL_ALLOCATE_BLOCK)) {
    if (c.result != 0 && (thread == 0 || c.thread == thread)) {
      return reinterpret_cast<int32_t*>(static_cast<uintptr_t>(c.result));
    }
  }
  return nullptr;
}

}  // namespace harness

void DoublesTest::SetUp() { dblReset(nullptr); }

void DoublesTest::TearDown() {
  if (skipBalanceCheck_) return;
  DblBalance b = dblGetBalance();
  EXPECT_EQ(b.openHandles, 0) << "a file was left open";
  EXPECT_EQ(b.wholeImages, 0) << "a decoded whole image was not released";
  EXPECT_EQ(b.locks, 0) << "a decoded whole image was left locked";
  EXPECT_EQ(b.allocations, 0) << "an allocation was not released";
  EXPECT_EQ(b.strayCalls, 0) << "a call named a handle or block that was not outstanding";
}

namespace {

// Natively the module is a static library: attach it as the system would
// before the first test, on the main thread, and detach it after the last.
class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!harness::kAgainstDll) {
      ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE) << "process attach refused";
    }
  }
  void TearDown() override {
    if (!harness::kAgainstDll) DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  }
};

const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

}  // namespace
