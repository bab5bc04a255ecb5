// The module switch guard decides by the signed-in person's own business, even when it runs before any user
// guard (as it does first on every module's router), not by the installation's first business.
#include <gtest/gtest.h>

#include "app/core/modules/service.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

class ModuleGuardOfTwoBusinesses : public testing::ShopFixture {
 protected:
  [[nodiscard]] std::vector<web::Router> extra_routers() const override {
    web::Router router("/fleet");
    router.guard(modules::module_enabled("fleet"));
    router.get("/vehicles", [](web::Request&) { return web::Response::text("vehicles"); });
    return {router};
  }
};

TEST_F(ModuleGuardOfTwoBusinesses, EachBusinessSeesOnlyItsOwnSwitch) {
  (void)insert("INSERT INTO enabled_modules (business_id, key) VALUES (?, 'assets'), (?, 'fleet')", other_business_id_,
               other_business_id_);
  EXPECT_EQ(other_owner_client().get("/fleet/vehicles").status, 200) << "switched on for the second business";
  EXPECT_EQ(owner_client().get("/fleet/vehicles").status, 404) << "but not for the first";

  enable_modules({"assets", "fleet"});
  (void)insert("DELETE FROM enabled_modules WHERE business_id = ? AND key = 'fleet'", other_business_id_);
  EXPECT_EQ(owner_client().get("/fleet/vehicles").status, 200);
  EXPECT_EQ(other_owner_client().get("/fleet/vehicles").status, 404);
}

}  // namespace
}  // namespace tavrio
