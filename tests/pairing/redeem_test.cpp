// Redeeming a pairing code, called directly: every refusal about the code reads the same, a
// single-use code pairs once, and a retry with the same idempotency key gets the same device.
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "model/device_token.hpp"
#include "model/pairing.hpp"
#include "model/trip.hpp"
#include "pairing/offer.hpp"
#include "pairing/redeem.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

using std::chrono::seconds;

class Redeem : public test::ApiTest {
 protected:
  db::Database& db() { return server().db(); }
  // Mints a code for an existing user and returns it in plain form; it works once unless multiUse
  // is set.
  std::string code(const std::string& userId, Time expires, bool multiUse = false) {
    db::Session s(db());
    model::PairingToken t;
    t.user_id = userId;
    t.expires_at = expires;
    t.multi_use = multiUse;
    return pairing::mintPairingToken(s, t);
  }
  // Counts revoked devices as well. Tests compare it with an earlier count instead of a fixed
  // number.
  long long devices(const std::string& userId) {
    db::Session s(db());
    return model::count<model::DeviceToken>(s, {"user_id = ?", {userId}});
  }
  // Folds a result into one text so that a table can hold it. The kind comes first, which is why
  // some expected texts begin with "invalid invalid".
  static std::string outcome(const Result<pairing::Redeemed>& r) {
    if (r) return r->replay ? "replay" : "new";
    return std::string(r.error().kind == ErrorKind::invalid ? "invalid " : "other ") + r.error().message;
  }
};

// 64 hex digits, the form an idempotency key must have.
const std::string kKey(64, 'a');

TEST_P(Redeem, EveryRefusalAboutTheCodeReadsTheSame) {
  const auto owner = server().createUser("admin");
  const Time now = db().clock().now();
  const std::string expired = code(owner.id, now - seconds(1));
  const std::string used = code(owner.id, now + seconds(600));
  const long long before = devices(owner.id);
  // Uses up the code; the cases below that call it used depend on this.
  ASSERT_EQ(outcome(pairing::redeemCode(db(), {used, "", ""})), "new");
  // A blank code and a malformed key have texts of their own, since they say nothing about whether
  // a code exists. The bad key comes with a used code and still gets the key's text, so the key's
  // form is judged first. The last case brings a key to a code redeemed without one, which is no
  // retry and is refused like the others.
  struct Case {
    const char* name;
    pairing::RedeemRequest request;
    std::string want;
  } cases[] = {
      {"no code", {"  ", "", ""}, "invalid code is required"},
      {"bad key", {used, "", "xyz"}, "invalid invalid idempotency_key"},
      {"unknown", {"never-minted", "", ""}, "invalid invalid or expired code"},
      {"expired", {expired, "", ""}, "invalid invalid or expired code"},
      {"used, no key", {used, "", ""}, "invalid invalid or expired code"},
      {"used, another key", {used, "", kKey}, "invalid invalid or expired code"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(pairing::redeemCode(db(), c.request)), c.want) << c.name;
  // Only the first redemption added a device; none of the six refusals did.
  EXPECT_EQ(devices(owner.id), before + 1);
}

TEST_P(Redeem, ARetryWithTheSameKeyGetsTheSameDevice) {
  const auto owner = server().createUser("admin");
  const Time now = db().clock().now();
  // A replay must behave alike for both kinds of code. A multi-use code could also have made a
  // second device, so the unchanged count matters most there.
  for (bool multiUse : {false, true}) {
    const long long before = devices(owner.id);
    const std::string c = code(owner.id, now + seconds(600), multiUse);
    // Blanks around the code and the name are trimmed, so the clean retry below still counts as
    // the same request.
    const auto first = pairing::redeemCode(db(), {" " + c + " ", " Phone ", kKey});
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_FALSE(first->replay);
    EXPECT_EQ(first->user.id, owner.id);
    const auto again = pairing::redeemCode(db(), {c, "Phone", kKey});
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE(again->replay) << multiUse;
    // The client may have lost the first answer, so the retry must hand out the very same token.
    EXPECT_EQ(again->deviceToken, first->deviceToken) << multiUse;
    EXPECT_EQ(devices(owner.id), before + 1) << multiUse;
  }
  db::Session s(db());
  const auto named = model::select<model::DeviceToken>(s, {"user_id = ? AND name = ?", {owner.id, "Phone"}});
  // One device from each pass of the loop, both stored under the trimmed name.
  EXPECT_EQ(named.size(), 2u);
}

TEST_P(Redeem, AShareCodeMakesItsRecipientAMemberOfTheTrip) {
  const auto owner = server().createUser("sharer");
  const std::string g = server().createGroup(owner.id);
  std::string tripId, c;
  {
    db::Session s(db());
    model::Trip t;
    t.user_id = owner.id;
    t.title = "T";
    t.group_id = g;
    model::insert(s, t);
    tripId = t.id;
    // A share code names a trip and a role but no user: the member is created when the code is
    // redeemed.
    model::PairingToken share;
    share.trip_id = tripId;
    share.trip_role = "editor";
    share.invitee_name = "Ann";
    share.expires_at = db().clock().now() + seconds(600);
    c = pairing::mintPairingToken(s, share);
  }
  const auto paired = pairing::redeemCode(db(), {c, "", ""});
  ASSERT_TRUE(paired.ok()) << paired.error().message;
  EXPECT_EQ(paired->user.name, "Ann");
  db::Session s(db());
  long long role = 0;
  // The role is part of the condition, so a count of 1 proves the membership and its role
  // together.
  model::queryRows(s, "SELECT COUNT(*) FROM trip_members WHERE trip_id = ? AND user_id = ? AND role = 'editor'",
                   {tripId, paired->user.id}, [&](const soci::row& r) { role = model::getInt(r, 0); });
  EXPECT_EQ(role, 1);
  // multi_use was not set, so the share link works for one recipient only.
  EXPECT_EQ(outcome(pairing::redeemCode(db(), {c, "", ""})), "invalid invalid or expired code");
}

INSTANTIATE_TEST_SUITE_P(Db, Redeem, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
