// Finding the end of a chunked body as it arrives, whatever the pieces it arrives in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/web/connection_gateway.hpp"

namespace tavrio::web {
namespace {

// Each table row is scanned twice by a fresh scanner, once whole and once a byte at a time, and
// both runs must agree on the status and on the bytes consumed. That guards the state the scanner
// carries from one piece to the next.
struct ChunkedCase {
  const char* name;
  std::string bytes;
  ChunkedScanner::Status status;
  std::size_t consumed;  // bytes that belong to the body
  std::size_t declared;  // data bytes the chunks announced
};

TEST(ChunkedScanner, FindsTheEndOfTheBodyInOneGoAndAByteAtATime) {
  const std::string body = "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nX-Trailer: yes\r\n\r\n";
  // Declared bytes add up over chunks: 5 + 6 = 11 in the first case. A bad size is judged at its
  // line end, so "zz" consumes 4 bytes with its CR and LF. The endless size line is given up at
  // byte 4097.
  const std::vector<ChunkedCase> cases = {
      {"whole, with an extension and a trailer, then the next request", body + "GET / HTTP/1.1\r\n",
       ChunkedScanner::Status::Complete, body.size(), 11},
      {"bare line ends", "3\nabc\n0\n\n", ChunkedScanner::Status::Complete, 9, 3},
      {"cut short inside a chunk", "a\r\n01234", ChunkedScanner::Status::Incomplete, 8, 10},
      {"a size that is not a number", "zz\r\n", ChunkedScanner::Status::Malformed, 4, 0},
      {"a size beyond any count", "fffffffffffffffffffff\r\n", ChunkedScanner::Status::Malformed, 23, 0},
      {"data longer than its chunk", "2\r\nabc\r\n", ChunkedScanner::Status::Malformed, 8, 2},
      {"a size line without end", std::string(5000, '1'), ChunkedScanner::Status::Malformed, 4097, 0},
  };
  for (const auto& c : cases) {
    ChunkedScanner whole;
    std::size_t consumed = 0;
    EXPECT_EQ(whole.scan(c.bytes, consumed), c.status) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
    EXPECT_EQ(whole.declared_bytes(), c.declared) << c.name;

    ChunkedScanner bytewise;
    std::size_t total = 0;
    auto status = ChunkedScanner::Status::Incomplete;
    // Stops at the first verdict, so total leaves out the bytes of a following request.
    for (std::size_t at = 0; at < c.bytes.size() && status == ChunkedScanner::Status::Incomplete; ++at) {
      std::size_t taken = 0;
      status = bytewise.scan(std::string_view(c.bytes).substr(at, 1), taken);
      total += taken;
    }
    EXPECT_EQ(status, c.status) << c.name << ", a byte at a time";
    EXPECT_EQ(total, c.consumed) << c.name << ", a byte at a time";
  }
}

}  // namespace
}  // namespace tavrio::web
