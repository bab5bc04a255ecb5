/*
 * Opens a loopback TCP socket from a chosen source address and exchanges raw bytes over it. Both
 * read_status and closed_within take bytes in through receive_until, which adds them to received_;
 * read_status then cuts one answer at a time from its front. The constructor doesn't throw on
 * failure, so a test asks bound() and connected() first.
 */
#include "tests/support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tavrio::testing {

RawConnection::RawConnection(int port, const char* source_address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, source_address, &source.sin_addr);
  // The source port is left at zero, so the system picks a free one.
  bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the test program.
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConnection::answer_waiting() const {
  pollfd entry{fd_, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// Also answers 0 when the time runs out. An answer without a Content-Length is taken to have no
// body, and bytes beyond this answer stay in received_ for the next call.
int RawConnection::read_status(std::chrono::milliseconds timeout) {
  last_body_.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t head_end = std::string::npos;
  while ((head_end = received_.find("\r\n\r\n")) == std::string::npos) {
    if (!receive_until(deadline)) return 0;
  }
  const auto head = received_.substr(0, head_end);
  const auto length_at = head.find("Content-Length: ");
  const std::size_t length = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
  while (received_.size() < head_end + 4 + length) {
    if (!receive_until(deadline)) return 0;
  }
  last_head_ = head;
  last_body_ = received_.substr(head_end + 4, length);
  received_.erase(0, head_end + 4 + length);
  // In "HTTP/1.1 404 Not Found" the three digits start at position 9.
  return std::stoi(head.substr(9, 3));
}

bool RawConnection::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (receive_until(deadline)) {
  }
  return closed_;
}

// The deadline is a fixed moment, so a server trickling bytes can't stretch the total wait. A
// receive error counts as closed, while a timeout leaves closed_ as it was.
bool RawConnection::receive_until(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd entry{fd_, POLLIN, 0};
  if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[16384];
  const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  received_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace tavrio::testing
