#pragma once
// A start that fails ends with one sentence on standard error and a non-zero exit status, never an abort.

#include <exception>
#include <string>

namespace tavrio {

// Why Tavrio could not start, as one sentence: "Tavrio cannot start: " and the reason. A file or folder that
// cannot be used is named, with the system's reason.
[[nodiscard]] std::string start_failure_sentence(const std::exception_ptr& error);

// Writes that sentence on standard error and answers the exit status: 2 for a setting whose value does not
// parse, 1 for any other failure.
int report_start_failure(const std::exception_ptr& error);

}  // namespace tavrio
