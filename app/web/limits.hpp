#pragma once
// Every bound the server puts on a connection or a request, in one place, each with its reason. The shop's
// network is trusted to carry the tills, not to be polite: one machine on it must not be able to take the
// workers, the memory or the descriptors the tills need.

#include <chrono>
#include <cstddef>

namespace tavrio::web::limits {

using namespace std::chrono_literals;

// The largest request body a route accepts unless it declares its own (Route::max_body_bytes): a form, a JSON
// call, a long stock take or journal entry. Counted after any decoding, whatever the transfer form. Uploads declare
// more; a declared length over a route's limit is refused before a byte of the body is read.
inline constexpr std::size_t kDefaultMaxBodyBytes = 1024u * 1024u;
// The limit of the small forms anyone may post before signing in, and of their like (sign-in, sign-out, a new
// password): a user name, a password and a token are a few hundred bytes.
inline constexpr std::size_t kSmallFormBodyBytes = 16u * 1024u;
// What the server receives at all of an upload that keeps the head of an oversized body (BodyOverflow::KeepHead),
// however much more the client declares; beyond it the upload is refused as any other body.
inline constexpr std::size_t kMaxSpooledBodyBytes = 512u * 1024u * 1024u;

// Time a request's line and headers may take in total, counted from their first byte. A browser sends them
// at once; a client that trickles them is holding a connection open on purpose.
inline constexpr auto kHeadDeadline = 5s;
// The request line and all headers together; browsers send a few kilobytes.
inline constexpr std::size_t kMaxHeadBytes = 64u * 1024u;
// Header lines of one request; a browser sends about twenty.
inline constexpr std::size_t kMaxHeaderCount = 100;

// How long a connection may wait for its next request (or a new one for its first). Idle connections cost no
// worker, and a stop closes them at once, so this can match what browsers expect.
inline constexpr auto kIdleKeepAlive = 5s;
// Requests served on one connection before the server asks the client to open a new one.
inline constexpr std::size_t kKeepAliveMaxRequests = 100;

// Every body is received whole before a worker takes the request, so that a slow sender holds no worker: bodies up
// to this size in memory, larger ones (uploads) in a private file in the data folder's "tmp/".
inline constexpr std::size_t kPrefetchBodyBytes = 1024u * 1024u;
// A body must keep arriving: after the grace, at least kMinBodyBytesPerSecond on average, or the request
// fails (408). A 100 MiB upload over the shop's network passes easily; a body trickled a byte at a time does not.
inline constexpr auto kBodyGrace = 10s;
inline constexpr std::size_t kMinBodyBytesPerSecond = 64u * 1024u;

// Waits for one read or write on a connection a worker is serving.
inline constexpr auto kSocketWait = 5s;
// After refusing a request whose body was not read, unread bytes are drained this long before the connection
// closes, so that the client sees the answer instead of a reset.
inline constexpr auto kLingerOnClose = 2s;

// Connections one address may hold open. A browser opens at most six per server, a load test a few dozen, and a
// proxy on this machine carries a shop's fifty tills; the rest is somebody trying to exhaust the server. Fewer
// than the server's workers (ServerOptions::worker_threads), so that one address can never occupy them all.
inline constexpr std::size_t kMaxConnectionsPerAddress = 56;
// Connections held open at once, over every address. The HTTP library waits on sockets with select(), which
// cannot watch a descriptor numbered 1024 or more: this stays well below, with room for the database and logs.
inline constexpr std::size_t kMaxOpenConnections = 768;

// Connections the kernel completes and queues before the server accepts them. When fifty tills sign in at once
// and the machine is busy, a short queue drops connections, which the client then sees reset.
inline constexpr int kListenBacklog = 1024;

// Parts of one multipart body (fields and files together).
inline constexpr std::size_t kMaxMultipartParts = 1000;

}  // namespace tavrio::web::limits

namespace tavrio::web {

// The bounds one server applies; the defaults are the ones above (tests shrink the waits).
struct ConnectionLimits {
  std::size_t max_body_bytes = limits::kDefaultMaxBodyBytes;
  std::size_t max_spooled_body_bytes = limits::kMaxSpooledBodyBytes;
  std::chrono::milliseconds head_deadline = limits::kHeadDeadline;
  std::size_t max_head_bytes = limits::kMaxHeadBytes;
  std::size_t max_header_count = limits::kMaxHeaderCount;
  std::chrono::milliseconds idle_keep_alive = limits::kIdleKeepAlive;
  std::size_t keep_alive_max_requests = limits::kKeepAliveMaxRequests;
  std::size_t prefetch_body_bytes = limits::kPrefetchBodyBytes;
  std::chrono::milliseconds body_grace = limits::kBodyGrace;
  std::size_t min_body_bytes_per_second = limits::kMinBodyBytesPerSecond;
  std::chrono::milliseconds socket_wait = limits::kSocketWait;
  std::chrono::milliseconds linger_on_close = limits::kLingerOnClose;
  std::size_t max_connections_per_address = limits::kMaxConnectionsPerAddress;
  std::size_t max_open_connections = limits::kMaxOpenConnections;
  std::size_t max_multipart_parts = limits::kMaxMultipartParts;
};

}  // namespace tavrio::web
