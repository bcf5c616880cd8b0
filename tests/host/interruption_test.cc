#include "velmora/interruption.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Each test ends with nothing running and no request, as the process-wide state must for the next test.
class InterruptionTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_interruption(); }
};

TEST_F(InterruptionTest, ARequestStopsTheWorkRunningWhenItIsMade) {
  InterruptibleRun running;
  EXPECT_NO_THROW(throw_if_interrupted());
  request_interruption();
  EXPECT_THROW(throw_if_interrupted(), InterruptedError);
  {
    InterruptibleRun inner;  // nested work of the running one is stopped too
    EXPECT_TRUE(interruption_requested());
  }
  EXPECT_TRUE(interruption_requested());
}

TEST_F(InterruptionTest, WorkStartedWhenNoneRunsIsNotStoppedByAnEarlierRequest) {
  {
    InterruptibleRun stopped;
    request_interruption();
    EXPECT_THROW(throw_if_interrupted(), InterruptedError);
  }
  {
    InterruptibleRun next;  // the request that stopped the previous work is spent
    EXPECT_NO_THROW(throw_if_interrupted());
  }
  request_interruption();  // made while nothing runs
  InterruptibleRun later;
  EXPECT_FALSE(interruption_requested());
}

TEST_F(InterruptionTest, ResetWithdrawsARequestAtOnce) {
  InterruptibleRun running;
  request_interruption();
  reset_interruption();
  EXPECT_NO_THROW(throw_if_interrupted());
}

TEST(InterruptedErrorKind, IsAVelmoraErrorWithTheMessageInterrupted) {
  const InterruptedError error;
  EXPECT_STREQ(error.what(), "interrupted");
  EXPECT_NE(dynamic_cast<const VelmoraError*>(&error), nullptr);
}

}  // namespace
}  // namespace velmora
