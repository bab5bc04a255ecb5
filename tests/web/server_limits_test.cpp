// The server's own refusals get our error answer.
#include <gtest/gtest.h>

#include <thread>

#include "app/web/server.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::web {
namespace {

TEST(ServerLimits, ABodyOverTheLimitIsRefusedWithOurAnswer) {
  WebApp app("Tavrio", "0.1.0");
  FailureHandlers handlers;
  handlers.status_only = [](Request&, int status) {
    return Response::json({{"message", "Something went wrong."}}, status);
  };
  app.set_failure_handlers(handlers);
  Router router;
  router.post("/in", [](Request& r) { return Response::text(std::to_string(r.body.size())); });
  app.include_router(router);

  HttpServer server(app, {.max_body_bytes = 1024});
  std::thread serving([&] { (void)server.serve(); });
  while (!server.started()) std::this_thread::yield();
  testing::TestClient client(server.port());
  EXPECT_EQ(client.request("POST", "/in", std::string(1000, 'x'), "text/plain", {}).body, "1000");
  const auto refused = client.request("POST", "/in", std::string(4096, 'x'), "text/plain", {});
  EXPECT_EQ(refused.status, 413);
  EXPECT_NE(refused.body.find("Something went wrong."), std::string::npos);
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace tavrio::web
