#pragma once
// InboxItem (`inbox_items`): a link or note to process. Kind default "auto"; status
// "pending" (default), "done", "failed".
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct InboxItem {
  static constexpr const char* kTable = "inbox_items";
  std::string id;
  std::string url;
  std::string note;
  std::string kind;
  std::string status;
  JSON result;
  std::string created_by;
  Time created_at{};
  std::optional<Time> processed_at;
};
FieldList bindFields(InboxItem& i);

}  // namespace wl::model
