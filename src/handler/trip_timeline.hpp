#pragma once
// The timeline's JSON text: what GET /trips/:id/timeline answers, for any caller of the
// timeline operation. Photo thumbnails are signed with `mediaSecret` for 24 hours.
#include <string>

#include "trips/timeline.hpp"

namespace wl::handler {

std::string timelineJson(const trips::Timeline& timeline, const std::string& mediaSecret);

}  // namespace wl::handler
