/*
 * Makes each form key from 16 random bytes, written as two hexadecimal characters apiece.
 */
#include "app/modules/sales/form_keys.hpp"

#include <cstddef>

#include "app/core/base/crypto.hpp"

namespace tavrio::sales {

namespace {
constexpr std::size_t kKeyBytes = 16;
}  // namespace

std::string new_form_key() { return crypto::random_hex(kKeyBytes); }

}  // namespace tavrio::sales
