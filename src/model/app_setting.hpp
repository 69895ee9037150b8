#pragma once
// AppSetting (`app_settings`): stored key/value text settings (keyed by `key`).
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct AppSetting {
  static constexpr const char* kTable = "app_settings";
  std::string key;
  std::string value;
};
FieldList bindFields(AppSetting& s);

}  // namespace wl::model
