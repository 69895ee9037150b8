/*
 * Gives row readers pointers to a setting's key and value.
 */
#include "model/app_setting.hpp"

namespace wl::model {

FieldList bindFields(AppSetting& a) {
  return {&a.key, &a.value};
}

}  // namespace wl::model
