/*
 * Exposes an inbox item's fields as pointers, in column order.
 */
#include "model/inbox.hpp"

namespace wl::model {

FieldList bindFields(InboxItem& i) {
  return {&i.id, &i.url, &i.note, &i.kind, &i.status, &i.result, &i.created_by, &i.created_at, &i.processed_at};
}

}  // namespace wl::model
