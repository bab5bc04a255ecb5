/*
 * Compiles a regular expression once through PCRE2 and then scans texts for the byte ranges of its
 * matches. The constructor builds the code and hands it to the JIT; find_all only reads that code
 * and keeps the state of its scan in match data of its own. Both PCRE2 objects are held by
 * unique_ptrs whose deleters call the library's own free functions.
 */
#include "app/base/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

namespace tavrio {

struct Pattern::Compiled {
  struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  std::unique_ptr<pcre2_code, CodeFree> code;
};

namespace {

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

Pattern::Pattern(std::string_view source, LetterCase letter_case) : compiled_(std::make_unique<Compiled>()) {
  const std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF |
                                (letter_case == LetterCase::Ignored ? PCRE2_CASELESS : 0U);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  compiled_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error,
                                      &error_offset, nullptr));
  if (!compiled_->code) {
    throw std::logic_error(fmt::format("pattern {} does not compile (error {} at {})", source, error, error_offset));
  }
  // Without JIT support PCRE2 falls back to its interpreter, which gives the same matches.
  pcre2_jit_compile(compiled_->code.get(), PCRE2_JIT_COMPLETE);
}

// Defaulted here, where Compiled is complete, since unique_ptr cannot delete a type that is only
// declared.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::vector<Pattern::Span> Pattern::find_all(std::string_view text) const {
  const std::unique_ptr<pcre2_match_data, MatchDataFree> match(
      pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
  const auto* const subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::vector<Span> spans;
  PCRE2_SIZE offset = 0;
  while (pcre2_match(compiled_->code.get(), subject, text.size(), offset, PCRE2_NOTEMPTY, match.get(), nullptr) > 0) {
    const PCRE2_SIZE* const ovector = pcre2_get_ovector_pointer(match.get());
    spans.push_back({ovector[0], ovector[1]});
    // The subject stays the whole text and only the offset moves, so look-behind still sees
    // earlier bytes: "aa" in "aaaa" gives 0-2, then 2-4.
    offset = ovector[1];
  }
  return spans;
}

}  // namespace tavrio
