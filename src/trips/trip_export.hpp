#pragma once
// A trip carried out of and into the server: the transfer document, the calendar and map files,
// and the import that rebuilds a trip from a document. Each operation checks the caller's
// access itself and returns the API's errors as values. Safe from any thread.
#include <functional>
#include <string>
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "model/record.hpp"
#include "trips/transfer.hpp"

namespace wl::trips {

inline constexpr std::string_view kNoGroup =
    "you don't currently belong to any group, so you can't import a trip — ask an admin or "
    "sharer to add you to a group first";

// The transfer document of a trip the caller can view, as JSON text. Errors: the access
// check's (viewing); not_found "trip not found"; failure when it cannot be read.
Result<std::string> exportDocument(db::Database& db, const Caller& caller, std::string_view tripId);

struct ExportFile {
  std::string fileName;  // from the trip's title, e.g. "Kyoto-2026.ics"
  std::string body;
};
// The dated itinerary as an iCalendar file / a GPX file. Errors as exportDocument's.
Result<ExportFile> exportCalendar(db::Database& db, const Caller& caller, std::string_view tripId);
Result<ExportFile> exportGpx(db::Database& db, const Caller& caller, std::string_view tripId);

struct Imported {
  ImportResult result;
  bool datesAssigned = false;  // the document had no dates; a run long enough was given
};

// Rebuilds the document as a new trip of the caller's in `groupId`, or when empty in the group
// of the caller's earliest membership. `clientGone` is asked once before the write, which is
// skipped for a client that left. Errors: invalid kTripTooLong; the group check's; invalid
// kNoGroup; 499 "client closed the connection"; failure 500 "failed to import trip".
Result<Imported> importDocument(db::Database& db, const Caller& caller, ImportDocument doc, std::string groupId,
                                Time now, const std::function<bool()>& clientGone);

}  // namespace wl::trips
