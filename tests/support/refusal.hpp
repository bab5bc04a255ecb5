#pragma once
// What a refused call says, for tests that check a refusal's exact sentence.

#include <exception>
#include <functional>
#include <string>

namespace tavrio::testing {

// The sentence of the refusal of type R that the call raises; a marker when it raises nothing or something else.
template <class R>
std::string refusal_sentence(const std::function<void()>& call) {
  try {
    call();
  } catch (const R& refusal) {
    return refusal.what();
  } catch (const std::exception& other) {
    return std::string("another failure: ") + other.what();
  }
  return "no refusal";
}

}  // namespace tavrio::testing
