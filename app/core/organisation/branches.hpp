#pragma once
// The business's branches as the branch screens keep them: adding, editing and switching a branch on and off,
// each audited. A branch's code is part of the numbers its documents take (see branch_segment), so a code that
// would number documents like another branch's is refused as well as a code in use. The services write in the
// caller's transaction, checks included, and never commit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrio {

namespace db {
class Session;
}

struct BranchRecord {
  std::int64_t id = 0;
  std::string branch_code;
  std::string branch_name;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> district;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  bool is_head_office = false;
  bool is_active = true;
};

// The branch form as posted.
struct BranchAnswers {
  std::string branch_code{};
  std::string branch_name{};
  std::string address{};
  std::string city{};
  std::string district{};
  std::string phone{};
  std::string email{};
};

// The business's branches with every field the branch screens show, by name.
[[nodiscard]] std::vector<BranchRecord> branch_records(db::Session& db, std::int64_t business_id);

// The branch of that id when it belongs to the business; nothing otherwise.
[[nodiscard]] std::optional<BranchRecord> find_business_branch(db::Session& db, std::int64_t business_id,
                                                               std::int64_t branch_id);

// Adds an active branch that is not the head office and answers its id. Refuses (ValueError) a blank code or
// name, a code another branch of the business has, and a code that would number documents like another branch:
// its segment (see segment_of_code) is another branch's, or stands in the prefix of another branch's counter.
std::int64_t add_branch(db::Session& db, std::int64_t business_id, const BranchAnswers& answers, std::int64_t user_id);

// Writes the fields that differ, with the same refusals (a code left as it was is not checked again); answers
// whether anything changed.
bool update_branch(db::Session& db, std::int64_t business_id, const BranchRecord& stored, const BranchAnswers& answers,
                   std::int64_t user_id);

// Switches the branch off when it is active and on when it is not.
void toggle_branch_active(db::Session& db, const BranchRecord& branch, std::int64_t user_id);

}  // namespace tavrio
