#pragma once
// The replay keys of the server-drawn forms that must not be posted twice (a later payment, a return, a till
// close): each drawing of such a form carries a fresh key in its hidden "idempotency_key" field, which the post
// checks and stores its answer under (idempotency.hpp).

#include <string>

namespace tavrio::sales {

// A fresh key: 32 random lowercase hexadecimal characters.
[[nodiscard]] std::string new_form_key();

}  // namespace tavrio::sales
