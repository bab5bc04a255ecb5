#pragma once
// A bare TCP connection to a server on this machine, for what a polite HTTP client would never send: a head
// trickled a line at a time, a body a byte at a time, a length it never sends.

#include <chrono>
#include <string>
#include <string_view>

namespace tavrio::testing {

class RawConnection {
 public:
  // From the loopback address given (any of 127.0.0.0/8), so that a test can play several machines.
  explicit RawConnection(int port, const char* source_address = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // Whether the connection comes from the source address asked for.
  [[nodiscard]] bool bound() const { return bound_; }

  // False once the server no longer takes what is sent.
  bool send(std::string_view bytes);

  // Whether an answer (or the close) is waiting to be read.
  [[nodiscard]] bool answer_waiting() const;

  // The status of the next answer, after reading it whole; 0 when the connection closed first.
  int read_status(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  [[nodiscard]] const std::string& last_head() const { return last_head_; }
  [[nodiscard]] const std::string& last_body() const { return last_body_; }

  // Whether the server closed the connection within the time.
  bool closed_within(std::chrono::milliseconds timeout);

 private:
  bool receive_until(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  bool bound_ = false;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  std::string last_head_;
  std::string last_body_;
};

}  // namespace tavrio::testing
