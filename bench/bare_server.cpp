// Answers every GET with the bytes of a file given on the command line, as fast as cpp-httplib can.
// Usage: bare_server PORT FILE [STATUS]
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bare_server PORT FILE [STATUS]\n";
    return 2;
  }
  const int port = std::atoi(argv[1]);
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  const std::string bytes = body.str();
  const int status = argc > 3 ? std::atoi(argv[3]) : 200;

  // The same server settings as Tavrio's own (app/web/server.cpp), so that the ratio compares like with like.
  httplib::Server server;
  server.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(64).release(); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100);
  server.set_keep_alive_timeout(5);
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(bytes, "text/html; charset=utf-8");
  });
  return server.listen("127.0.0.1", port) ? 0 : 1;
}
