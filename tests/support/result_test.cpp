// Result<T>: a value, or the reason for its absence, with and without a value
// type, and a value that can only be moved.
#include "support/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarnell {
namespace {

Result<std::unique_ptr<int>> Make(bool ok) {
  if (!ok) return Failed("no room");
  return std::make_unique<int>(7);
}

Result<> Check(int n) {
  if (n < 0) return Failed("negative: " + std::to_string(n));
  return {};
}

TEST(Result, HoldsTheValueOrTheReason) {
  Result<std::unique_ptr<int>> made = Make(true);
  ASSERT_TRUE(made);
  EXPECT_EQ(**made, 7);
  std::unique_ptr<int> taken = std::move(made).value();
  EXPECT_EQ(*taken, 7);
  Result<std::unique_ptr<int>> failed = Make(false);
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no room");

  EXPECT_TRUE(Check(1));
  Result<> bad = Check(-2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "negative: -2");
}

}  // namespace
}  // namespace tarnell
