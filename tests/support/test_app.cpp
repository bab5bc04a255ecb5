/*
 * Runs an application on a background thread and sends it HTTP requests over loopback, with scoped
 * objects that change the process environment and restore it. Each TestClient helper builds a body
 * and passes it to request, which sends it with the stored cookies, turns the answer into an
 * HttpResult and stores the cookies that came back. HOME, TZ and the installed settings belong to
 * the whole process, so the scoped objects affect every thread in it. TestServer's constructor
 * returns once the server has started, failed or run out of time, so callers check started()
 * before using it.
 */
#include "tests/support/test_app.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/config.hpp"
#include "app/core/access/security.hpp"
#include "app/web/http.hpp"

namespace tavrio::testing {

namespace {

// Copies the value, because a later setenv may invalidate the pointer from getenv. An unset
// variable gives nullopt, which stays distinct from one set to an empty string.
std::optional<std::string> getenv_optional(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void restore_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

// create_directories accepts a folder that already exists, so only the two random numbers in the
// name keep tests running at once apart.
std::filesystem::path unique_temp_folder() {
  std::random_device device;
  const auto name = "tavrio-test-" + std::to_string(device()) + std::to_string(device());
  auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

// When no answer arrives the status stays 0 and the body holds the reason, so a failed comparison
// can print it. Repeated headers, such as several Set-Cookie lines, are all kept.
HttpResult to_result(const httplib::Result& result) {
  HttpResult out;
  if (!result) {
    out.body = "no answer: " + httplib::to_string(result.error());
    return out;
  }
  out.status = result->status;
  out.body = result->body;
  for (const auto& [name, value] : result->headers) out.headers.emplace(name, value);
  return out;
}

}  // namespace

std::string HttpResult::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Two names are equal when neither sorts before the other. The first match is returned, and an
    // absent header gives the same empty string as an empty one.
    if (web::CaseInsensitiveLess{}(key, name) || web::CaseInsensitiveLess{}(name, key)) continue;
    return value;
  }
  return {};
}

TempFolder::TempFolder() : path_(unique_temp_folder()) {}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing from a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

TempHome::TempHome(const std::map<std::string, std::string>& env) : home_(unique_temp_folder()) {
  old_home_ = getenv_optional("HOME");
  setenv("HOME", home_.c_str(), 1);
  for (const auto& [name, value] : env) {
    old_env_[name] = getenv_optional(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Settings are loaded last, after HOME and the overrides are in the environment. The .env path
  // lies in the fresh folder, so a developer's own file is not picked up.
  install_settings(load_settings(process_environment(), home_ / ".env"));
}

TempHome::~TempHome() {
  for (const auto& [name, value] : old_env_) restore_env(name, value);
  // HOME comes after the overrides: if env itself named HOME, old_env_ holds the temporary folder
  // for it, and this line then puts the real value back.
  restore_env("HOME", old_home_);
  // Default settings replace those loaded for the folder that is about to be deleted.
  install_settings(Settings{});
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) : old_(getenv_optional("TZ")) {
  setenv("TZ", zone.c_str(), 1);
  // The C library keeps its own copy of the zone, so tzset has to follow each change of TZ.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  restore_env("TZ", old_);
  tzset();
}

// app_ is declared before server_ in the class, so it exists when the server takes its web part
// and outlives the server on destruction. The thread starts in the body, when all members it
// touches have been built.
TestServer::TestServer(ApplicationOptions options, web::ServerOptions server)
    : app_(build_application(std::move(options))),
      server_(std::make_unique<web::HttpServer>(app_->web(), std::move(server))) {
  thread_ = std::thread([this] {
    // An exception leaving a thread's function would end the whole process, so the message is
    // stored for startup_error() instead.
    try {
      server_->serve();
    } catch (const std::exception& e) {
      startup_error_ = e.what();
    }
    // Set only after startup_error_ is written. startup_error() reads this atomic flag first, so a
    // reader that sees true also sees the finished message.
    serve_returned_ = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Also ends when serve() returns early, so a failed start is reported at once and does not use
  // up the 30 seconds.
  while (!server_->started() && !serve_returned_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void TestServer::stop() {
  // Makes a second call harmless, as when a test stops the server and the destructor does so
  // again.
  if (!thread_.joinable()) return;
  // serve() has to be told to end before the join, which would otherwise wait for it without end.
  server_->stop();
  thread_.join();
}

// The thread uses the other members, and destroying a std::thread that is still joinable
// terminates the process, so it is joined first.
TestServer::~TestServer() { stop(); }

namespace {

// Binds a client socket to a local address before it connects.
void bind_source(socket_t socket, const std::string& address) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Port 0 lets the system choose the local port; only the address is fixed.
  local.sin_port = 0;
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    throw std::runtime_error("cannot connect from " + address);
  }
}

}  // namespace

TestClient::TestClient(int port) : port_(port) {}
TestClient::~TestClient() = default;

std::optional<std::string> TestClient::cookie(const std::string& name) const {
  const auto it = cookies_.find(name);
  return it == cookies_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// For "sid=abc; Path=/", eq is 3 and semi is 7, so the name is "sid" and the value is the 3
// characters from position 4, "abc". Max-Age=0 deletes the cookie; other attributes are ignored,
// so a stored cookie goes with requests to every path.
void TestClient::remember_cookies(const HttpResult& result) {
  for (const auto& [name, value] : result.headers) {
    if (name != "Set-Cookie") continue;
    const auto eq = value.find('=');
    const auto semi = value.find(';');
    const auto cookie_name = value.substr(0, eq);
    const auto cookie_value = value.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
    if (value.find("Max-Age=0") != std::string::npos) {
      cookies_.erase(cookie_name);
    } else {
      cookies_[cookie_name] = cookie_value;
    }
  }
}

// Each call makes a new httplib client, so nothing but the cookies and the source address carries
// over between requests.
HttpResult TestClient::request(const std::string& method, const std::string& path, const std::string& body,
                               const std::string& content_type, const std::map<std::string, std::string>& headers) {
  httplib::Client client("127.0.0.1", port_);
  // Long enough for the slowest answer on a busy computer (fifty sign-ins served in turn, say).
  client.set_read_timeout(180, 0);
  if (source_address_)
    client.set_socket_options([address = *source_address_](socket_t socket) { bind_source(socket, address); });
  httplib::Headers sent;
  std::string cookie_header;
  // Joins the cookies in name order, for example "a=1; b=2".
  for (const auto& [name, value] : cookies_) cookie_header += (cookie_header.empty() ? "" : "; ") + name + "=" + value;
  if (!cookie_header.empty()) sent.emplace("Cookie", cookie_header);
  // Headers are added and do not replace: a Cookie header given by the caller goes out beside the
  // one built above.
  for (const auto& [name, value] : headers) sent.emplace(name, value);
  // GET and HEAD leave out the body and content type. A method not named here is sent as POST.
  httplib::Result result = [&] {
    if (method == "GET") return client.Get(path, sent);
    if (method == "HEAD") return client.Head(path, sent);
    if (method == "DELETE") return client.Delete(path, sent, body, content_type);
    if (method == "PUT") return client.Put(path, sent, body, content_type);
    if (method == "PATCH") return client.Patch(path, sent, body, content_type);
    return client.Post(path, sent, body, content_type);
  }();
  auto out = to_result(result);
  remember_cookies(out);
  return out;
}

HttpResult TestClient::get(const std::string& path, const std::map<std::string, std::string>& headers) {
  return request("GET", path, "", "", headers);
}

HttpResult TestClient::post_form(const std::string& path, const std::map<std::string, std::string>& fields,
                                 const std::map<std::string, std::string>& headers) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Encoding keeps an "&" or "=" inside a name or value from being read as a separator.
    body += (body.empty() ? "" : "&") + web::percent_encode(name) + "=" + web::percent_encode(value);
  }
  return request("POST", path, body, "application/x-www-form-urlencoded", headers);
}

HttpResult TestClient::submit_form(const std::string& path, std::map<std::string, std::string> fields) {
  // Overwrites any token the caller put in fields, and sends an empty one when the client holds no
  // CSRF cookie. A test that needs a wrong token uses post_form.
  fields[CSRF_FORM_FIELD] = cookie(CSRF_COOKIE_NAME).value_or("");
  return post_form(path, fields);
}

HttpResult TestClient::submit_file(const std::string& path, const std::string& field, const std::string& filename,
                                   const std::string& content, const std::map<std::string, std::string>& fields,
                                   const std::string& content_type) {
  // The boundary is fixed, so it must not occur in the content or the fields. Names and values are
  // inserted unescaped, so a quote in a filename would end it early.
  const std::string boundary = "tavrio-test-boundary-7MA4YWxkTrZu0gW";
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + CSRF_FORM_FIELD + "\"\r\n\r\n" +
                     cookie(CSRF_COOKIE_NAME).value_or("") + "\r\n";
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
          "\"\r\nContent-Type: " + content_type + "\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
  return request("POST", path, body, "multipart/form-data; boundary=" + boundary, {});
}

// The text is sent unchecked, so a test may post malformed JSON. No CSRF token is added beyond the
// cookie; the caller passes one in headers if it is needed.
HttpResult TestClient::post_json(const std::string& path, const std::string& json,
                                 const std::map<std::string, std::string>& headers) {
  return request("POST", path, json, "application/json", headers);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tavrio::testing

namespace tavrio::testing {

// "&amp;" is undone last, so "&amp;lt;" becomes "&lt;" and not "<". Each search resumes after the
// replaced character, so no text is undone twice by the same entity.
std::string html_text(const std::string& html) {
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&apos;", "'"}, {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string text = html;
  for (const auto& [entity, plain] : kEntities) {
    for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

namespace {

// Binding to the wildcard address fails if another socket holds the port on any one address. The
// socket is closed again, so the port is not reserved and the caller should bind it soon.
bool binds_on_every_interface(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

// Starts at a random port and tries each one once, wrapping at the end: with start 11999 the first
// port is 31999 and the next 20000. It throws only when all have failed.
int unused_port_outside_ephemeral_range() {
  constexpr int kFirst = 20000;
  constexpr int kCount = 12000;  // up to 32000, below Linux's first ephemeral port (32768)
  // Tests running at once in other processes start their search elsewhere.
  thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  const int start = std::uniform_int_distribution<int>(0, kCount - 1)(random);
  for (int i = 0; i < kCount; ++i) {
    const int port = kFirst + (start + i) % kCount;
    if (binds_on_every_interface(port)) return port;
  }
  throw std::runtime_error("no free port below the ephemeral range");
}

}  // namespace tavrio::testing
