#include <gtest/gtest.h>

#include "core/error.h"

namespace {

TEST(ErrorTest, WrappingPrefixesTheMessageAndKeepsTheInnerErrorReachable) {
  const Error driver{"Index already exists with a different name: other"};
  const Error step = Error::wrap("create indexes failed", driver);
  const Error pass = Error::wrap("ensureProductManualBondIndexes error", step);

  EXPECT_EQ(pass.message(),
            "ensureProductManualBondIndexes error: create indexes failed: "
            "Index already exists with a different name: other");
  ASSERT_NE(pass.inner(), nullptr);
  EXPECT_EQ(pass.inner()->message(), step.message());
  ASSERT_NE(pass.inner()->inner(), nullptr);
  EXPECT_EQ(pass.inner()->inner()->message(), driver.message());
  EXPECT_EQ(pass.inner()->inner()->inner(), nullptr);
}

TEST(ErrorTest, ACopyKeepsTheWholeChain) {
  Error copy{"placeholder"};
  {
    // The original dies at the closing brace, so a copy that merely pointed into it would dangle
    // when its inner error is read below.
    const Error original = Error::wrap("outer", Error{"inner"});
    copy = original;
  }
  EXPECT_EQ(copy.message(), "outer: inner");
  ASSERT_NE(copy.inner(), nullptr);
  EXPECT_EQ(copy.inner()->message(), "inner");
}

TEST(ResultTest, HoldsAValueOrAnError) {
  Result<int> good{42};
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 42);

  Result<int> bad{Error{"boom"}};
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
}

}  // namespace
