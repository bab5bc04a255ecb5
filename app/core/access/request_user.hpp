#pragma once
// The signed-in user found for the request being answered on this thread, kept from the first guard that asks
// to the end of the request: the module switch guard, the permission guard, the handler and the page frame all
// ask, and resolving the session cookie (its session, its user, the checks) each time cost more than a page's
// own queries.

#include <memory>

namespace tavrio {

struct User;

namespace web {
class Request;
}

// While one lives, the request's first resolution of its session cookie is kept for the rest of it (a request is
// answered on one thread from start to end). Outside one, every asker resolves the cookie again.
class SignedInUserScope {
 public:
  explicit SignedInUserScope(const web::Request& request);
  ~SignedInUserScope();
  SignedInUserScope(const SignedInUserScope&) = delete;
  SignedInUserScope& operator=(const SignedInUserScope&) = delete;

  struct Kept;  // what a scope keeps for its request

 private:
  std::unique_ptr<Kept> outer_;  // the scope of a request answered inside this one's, given back at the end
};

// The user row the request's session named when it was first resolved inside a scope; nothing before that,
// outside a scope, or when nobody is signed in.
[[nodiscard]] std::shared_ptr<const User> resolved_request_user(const web::Request& request);

}  // namespace tavrio
