#include "tests/unit/harness.h"

namespace {

using SmokeTest = DoublesTest;

TEST_F(SmokeTest, DoublesStartEmptyAndSaveIsRefused) {
  EXPECT_EQ(dblCallCount(), 0);
  EXPECT_EQ(fltSave(nullptr), FLT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(dblCallCount(), 0);
}

}  // namespace
