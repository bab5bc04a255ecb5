/*
 * Checks that a broken business rule carries status 400 and its own sentence, and that a
 * validation summary lists the fields in the order given, separated by semicolons.
 */
#include "app/base/errors.hpp"

#include <gtest/gtest.h>

namespace tavrio {
namespace {

TEST(Errors, BusinessRuleErrorIsAnHttpFailureWithItsOwnSentence) {
  const BusinessRuleError e("A sale cannot be dated in the future.");
  EXPECT_EQ(e.status(), 400);
  EXPECT_EQ(e.detail(), "A sale cannot be dated in the future.");
}

TEST(Errors, ValidationSummaryNamesEveryField) {
  const RequestValidationError e({{"path", "id", "not a whole number"}, {"form", "qty", "required"}});
  EXPECT_EQ(e.summary(), "path.id: not a whole number; form.qty: required");
}

}  // namespace
}  // namespace tavrio
