#pragma once
// The bootstrap invite file `pairing-invite.txt` in the data directory: the administrator's
// live pairing link for the first device, rewritten at every start. It grants an admin
// device, so it is readable by the server's own user only (0600).
#include <string>
#include <string_view>

namespace wl::pairing {

inline constexpr std::string_view kInviteFileName = "pairing-invite.txt";

// The file's exact text for `url`.
std::string inviteFileContent(std::string_view url);

// Creates `dataDir` (with parents, 0755) and replaces the invite file there. Empty `dataDir`:
// does nothing. Failures are logged as warnings and never thrown.
void writeInviteFile(const std::string& dataDir, std::string_view url);

}  // namespace wl::pairing
