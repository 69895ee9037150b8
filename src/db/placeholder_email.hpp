#pragma once
// Synthetic e-mail addresses of placeholder users: pending members made by invitations and
// share recipients made by trip share codes. Both domains lie under the reserved `.invalid`
// top-level domain, so no mail can ever be delivered to them, and they differ so that the two
// kinds stay distinguishable. The user-name backfill migration recognises users by them, so
// the values are part of the stored data and must never change.
#include <string>
#include <string_view>

namespace wl::db {

inline constexpr std::string_view kPendingMemberEmailDomain = "pending.wandeloom.invalid";
inline constexpr std::string_view kShareRecipientEmailDomain = "shared.wandeloom.invalid";

// "member-<uuid>@pending…" for a pending member created by an invitation.
inline std::string pendingMemberEmail(std::string_view uuid) {
  return "member-" + std::string(uuid) + "@" + std::string(kPendingMemberEmailDomain);
}

// "shared-<uuid>@shared…" for a user created by pairing with a trip share code.
inline std::string shareRecipientEmail(std::string_view uuid) {
  return "shared-" + std::string(uuid) + "@" + std::string(kShareRecipientEmailDomain);
}

// True when `email` ends in an at sign followed by one of the two placeholder domains.
inline bool isPlaceholderEmail(std::string_view email) {
  for (std::string_view domain : {kPendingMemberEmailDomain, kShareRecipientEmailDomain}) {
    if (email.size() > domain.size() && email.ends_with(domain) &&
        email[email.size() - domain.size() - 1] == '@') {
      return true;
    }
  }
  return false;
}

}  // namespace wl::db
