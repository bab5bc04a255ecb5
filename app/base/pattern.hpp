#pragma once
// A regular expression compiled once (PCRE2), for text that needs look-around or Unicode classes. Patterns run
// in UTF mode with Unicode properties, so "letter", "digit" and \w mean those of any script, whatever the
// computer's locale; text that is not valid UTF-8 is still searched, and its invalid bytes never match.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tavrio {

class Pattern {
 public:
  enum class LetterCase { Sensitive, Ignored };

  // The byte range of one match in the searched text.
  struct Span {
    std::size_t begin;
    std::size_t end;
  };

  // A pattern that does not compile is a programming error (std::logic_error).
  explicit Pattern(std::string_view source, LetterCase letter_case = LetterCase::Sensitive);
  ~Pattern();
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Every non-overlapping match, leftmost first. An empty match is never taken, so the scan always advances.
  // Matching allocates its own match data, so one Pattern serves every thread.
  [[nodiscard]] std::vector<Span> find_all(std::string_view text) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace tavrio
