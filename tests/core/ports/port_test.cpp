// A port tells its caller plainly when the module that supplies it is switched off for the business.
#include "app/core/ports/port.hpp"

#include <gtest/gtest.h>

#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

class PortOwner : public testing::ShopFixture {
 protected:
  // The sentence the port refuses with, or "" when it serves.
  std::string refusal(std::string_view owner, std::int64_t business) {
    db::Session s(engine());
    try {
      ports::require_owner_on(s, business, owner);
    } catch (const ports::OwnerSwitchedOff& off) {
      return off.what();
    }
    return "";
  }
};

TEST_F(PortOwner, ServesWhileTheOwnerIsOnAndNamesItWhenItIsOff) {
  enable_modules({"crm", "inventory", "accounting", "sales"});
  EXPECT_EQ(refusal("sales", business_id_), "");
  disable_module("sales");
  EXPECT_EQ(refusal("sales", business_id_), "Sales is switched off for this business.");
  EXPECT_EQ(refusal("sales", other_business_id_), "Sales is switched off for this business.")
      << "each business's own switches";
  EXPECT_EQ(refusal("documents", business_id_), "") << "an always-on owner is never off";
}

}  // namespace
}  // namespace tavrio
