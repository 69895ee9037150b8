/*
 * Checks the pairing code by direct calls rather than requests: the server's stored key pair, the
 * derived device tokens, when a code is usable, how pending members are found, made and removed,
 * and the invite file on disk. The PairingStore tests write rows through the fixture's helpers,
 * call one pairing function and then often read the tables back, since the stored state matters as
 * much as the return value. They run once for each database kind named at the end. The
 * PairingRules and InviteFile tests use no database.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "auth/tokens.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "pairing/offer.hpp"
#include "model/device_token.hpp"
#include "model/group.hpp"
#include "model/pairing.hpp"
#include "model/trip.hpp"
#include "model/trip_member.hpp"
#include "model/user.hpp"
#include "pairing/idempotency.hpp"
#include "pairing/identity.hpp"
#include "pairing/invite_file.hpp"
#include "pairing/member_lifecycle.hpp"
#include "pairing/pairing.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

using std::chrono::seconds;

// Helpers that put one user, device or code into the test server's database. Each opens a session
// of its own, so its row can be used by whatever session the test opens next.
class PairingStore : public test::ApiTest {
 protected:
  db::Database& db() { return server().db(); }

  // A fresh UUID in the address keeps users apart within a test. An inactive user is inserted
  // first and switched off by a second statement; the returned struct is not read again and does
  // not show that change.
  model::User user(std::optional<std::string> identityHash = {}, bool active = true) {
    db::Session s(db());
    model::User u;
    u.email = crypto::uuidV4() + "@example.test";
    u.name = "Old";
    u.identity_hash = std::move(identityHash);
    model::insert(s, u);
    if (!active) model::update<model::User>(s, u.id, {{"is_active", false}});
    return u;
  }

  // Only the hash of the minted token is kept and the token itself is dropped, so these devices
  // serve for counting and history, not for signing in.
  std::string device(const std::string& userId, bool revoked) {
    db::Session s(db());
    model::DeviceToken d;
    d.user_id = userId;
    d.token_hash = auth::mintDeviceToken().hash;
    if (revoked) d.revoked_at = now();
    model::insert(s, d);
    return d.id;
  }

  // Returns the plain code. The expiry may lie in the past, which is how tests get a code that has
  // already run out.
  std::string code(const std::string& userId, Time expires) {
    db::Session s(db());
    model::PairingToken t;
    t.user_id = userId;
    t.expires_at = expires;
    return pairing::mintPairingToken(s, t);
  }
};

TEST_P(PairingStore, IdentityIsCreatedOnceWithAnX25519KeyPair) {
  // The first call has to create and store the identity; the second must find that row and not
  // make another key pair, or devices paired earlier would face a different server.
  const auto first = pairing::LoadOrCreateIdentity(db());
  const auto again = pairing::LoadOrCreateIdentity(db());
  EXPECT_TRUE(crypto::isUuid(first.ServerID));
  EXPECT_EQ(again.ServerID, first.ServerID);
  EXPECT_EQ(again.SecretKey, first.SecretKey);
  // 32 bytes in Base64 are 11 groups of four characters, the last one padded: 44.
  EXPECT_EQ(first.PublicKeyB64().size(), 44u);
  EXPECT_EQ(model::LocalServerID(db()), first.ServerID);

  // The public key is the secret key's product with the base point.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, first.SecretKey.data(), 32), EVP_PKEY_free);
  ASSERT_TRUE(key);
  // OpenSSL works out the public key from the secret one on its own, so a stored pair whose halves
  // do not belong together would show here.
  unsigned char pub[32];
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  std::size_t len = sizeof pub;
  ASSERT_GT(EVP_PKEY_get_raw_public_key(key.get(), pub, &len), 0);
  EXPECT_EQ(0, std::memcmp(pub, first.PublicKey.data(), 32));
}

TEST_P(PairingStore, DamagedStoredKeysRefuseToLoad) {
  // The row has to exist before the UPDATE below can damage it.
  pairing::LoadOrCreateIdentity(db());
  const std::string good = crypto::base64Encode(std::string(32, 'k'));
  struct Case {
    std::string publicKey, secretKey, error;
  };
  // Each case spoils one key and leaves the other good, so the message must name the right one.
  // Keys of 31 and 33 bytes are valid Base64 but have the wrong length, which a check of the
  // encoding alone would let through.
  const Case cases[] = {
      {crypto::base64Encode(std::string(31, 'k')), good, "pairing: invalid stored public key"},
      {"not base64!", good, "pairing: invalid stored public key"},
      {good, crypto::base64Encode(std::string(33, 'k')), "pairing: invalid stored secret key"},
      {good, "", "pairing: invalid stored secret key"},
  };
  for (const auto& c : cases) {
    {
      // The inner block ends this session before the identity is loaded again through the
      // database.
      db::Session s(db());
      model::exec(s, "UPDATE server_identities SET public_key = ?, secret_key = ?", {c.publicKey, c.secretKey});
    }
    try {
      pairing::LoadOrCreateIdentity(db());
      // Reached only when the load did not throw. An exception of another type passes the handler
      // and fails the test as well.
      ADD_FAILURE() << "loaded " << c.publicKey << " / " << c.secretKey;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST_P(PairingStore, DerivedTokensDependOnlyOnTheirInputs) {
  // The secret is stored on first use; a new one on each call would give a retry another token.
  const std::string secret = pairing::GetOrCreateIdempotencySecret(db());
  EXPECT_EQ(secret, pairing::GetOrCreateIdempotencySecret(db()));
  EXPECT_EQ(secret.size(), 64u);
  const std::string key(64, 'a');
  const std::string hash = pairing::HashPairingToken("code");
  const std::string token = pairing::DeriveDeviceToken(secret, key, hash);
  EXPECT_EQ(token, pairing::DeriveDeviceToken(secret, key, hash));
  EXPECT_EQ(token.rfind("wld_", 0), 0u);
  EXPECT_EQ(token.size(), 4u + 64u);
  // Pins the formula: the HMAC-SHA256 of key and hash joined without a separator, 32 bytes written
  // as 64 hex digits. Both parts have a fixed length of 64, so the join is unambiguous. Changing
  // it would give a retry a different token from the one its first attempt received.
  EXPECT_EQ(token, "wld_" + crypto::hexEncode(crypto::hmacSha256(secret, key + hash)));
  // One changed character at the end of the key is enough for a different token.
  EXPECT_NE(token, pairing::DeriveDeviceToken(secret, std::string(63, 'a') + "b", hash));
  EXPECT_NE(token, pairing::DeriveDeviceToken(secret, key, pairing::HashPairingToken("other")));
}

TEST(PairingRules, IdempotencyKeysAreExactly64HexDigits) {
  // Both letter cases count as hex digits; one digit too few, one too many or a single g is
  // refused.
  const std::pair<std::string, bool> cases[] = {
      {std::string(64, 'f'), true},        {std::string(64, 'F'), true},
      {std::string(63, 'a'), false},       {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false}, {"", false},
  };
  for (const auto& [key, ok] : cases) EXPECT_EQ(pairing::isIdempotencyKey(key), ok) << key;
}

TEST(PairingRules, CodesAreUsableStrictlyBeforeExpiry) {
  const Time t = now();
  model::PairingToken open;
  open.expires_at = t + seconds(1);
  model::PairingToken atExpiry;
  atExpiry.expires_at = t;
  // A copy of the usable code that differs only in used_at, so its refusal can come from nothing
  // else.
  model::PairingToken used = open;
  used.used_at = t;
  EXPECT_TRUE(pairing::TokenIsUsable(open, t));
  // At the very moment of expiry the code is already unusable.
  EXPECT_FALSE(pairing::TokenIsUsable(atExpiry, t));
  EXPECT_FALSE(pairing::TokenIsUsable(used, t));
  // A code that was not found can be passed straight in and counts as unusable.
  EXPECT_FALSE(pairing::TokenIsUsable(std::nullopt, t));
  EXPECT_EQ(pairing::HashPairingToken("abc"), crypto::sha256Hex("abc"));
}

TEST(PairingRules, OfferExpiryUsesTheLocalOffset) {
  // TZ belongs to the whole process, so it is saved here and put back at the end; otherwise later
  // tests would run in the last zone of the table.
  const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
  // The fraction of .75 s is dropped from every expected text, not rounded up.
  const Time t = *parseTimestamp("2026-03-01T12:00:00.75Z");
  // POSIX zone strings count hours west of Greenwich, so the sign is the reverse of the printed
  // offset: JST-9 turns 12:00 into 21:00+09:00, and 3:30 turns it into 08:30-03:30. A zero offset
  // prints as Z.
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "2026-03-01T12:00:00Z"},
      {"JST-9", "2026-03-01T21:00:00+09:00"},
      {"<-0330>3:30", "2026-03-01T08:30:00-03:30"},
  };
  for (const auto& [tz, want] : cases) {
    setenv("TZ", tz, 1);
    // Makes the C library read the changed TZ.
    tzset();
    EXPECT_EQ(pairing::formatOfferExpiry(t), want) << tz;
  }
  if (saved.empty()) unsetenv("TZ"); else setenv("TZ", saved.c_str(), 1);
  tzset();
}

TEST_P(PairingStore, DeviceStatusesCountRevokedDevicesAsHistoryOnly) {
  const auto revokedOnly = user();
  const auto active = user();
  const auto none = user();
  device(revokedOnly.id, true);
  device(active.id, true);
  device(active.id, false);
  db::Session s(db());
  EXPECT_TRUE(pairing::DeviceStatusesByUser(s, {}).empty());
  // A revoked device adds to device_count but does not make its user joined: the active user has
  // one of each, so 2 devices and joined. A user without devices gets no entry at all, so callers
  // must cope with a missing key.
  const auto st = pairing::DeviceStatusesByUser(s, {revokedOnly.id, active.id, none.id});
  ASSERT_EQ(st.size(), 2u);
  EXPECT_FALSE(st.at(revokedOnly.id).has_joined);
  EXPECT_EQ(st.at(revokedOnly.id).device_count, 1);
  EXPECT_TRUE(st.at(active.id).has_joined);
  EXPECT_EQ(st.at(active.id).device_count, 2);
  EXPECT_FALSE(st.contains(none.id));
}

TEST_P(PairingStore, PendingMembersAreFoundByIdentityHash) {
  const auto known = user("hash-1");
  db::Session s(db());
  struct Case {
    const char* name;
    std::string wantName;
  };
  // Empty name keeps the name; blanks rename to the default; a real name renames.
  for (const Case& c : {Case{"", "Old"}, Case{"  ", "Member"}, Case{" Ann ", "Ann"}}) {
    // The cases share one user and run in order: the empty name has to come first, while the
    // stored name is still "Old".
    const auto got = pairing::GetOrCreatePendingMember(s, c.name, "hash-1");
    EXPECT_EQ(got.id, known.id);
    // Reads the row again to show that the new name was saved, not just returned.
    EXPECT_EQ(model::findUserByID(s, known.id)->name, c.wantName) << "name '" << c.name << "'";
  }
  // Without a hash there is nobody to match, so a new user is made.
  const auto fresh = pairing::GetOrCreatePendingMember(s, "", "");
  EXPECT_NE(fresh.id, known.id);
  EXPECT_EQ(fresh.name, "Member");
  EXPECT_EQ(fresh.role, "member");
  EXPECT_TRUE(fresh.is_active);
  EXPECT_TRUE(fresh.email.starts_with("member-"));
  // The .invalid domain is reserved and never resolves, so no mail can reach a placeholder
  // address.
  EXPECT_TRUE(fresh.email.ends_with("@pending.wandeloom.invalid"));

  user("hash-2", /*active=*/false);
  // An inactive user with the same hash is neither revived nor given a second account; the call
  // throws.
  EXPECT_ANY_THROW(pairing::GetOrCreatePendingMember(s, "x", "hash-2"));

  model::PairingToken share;
  share.device_name = "ignored";
  // The name passed in is trimmed and wins over the token's own device_name.
  EXPECT_EQ(pairing::CreateMemberFromShareToken(s, share, "  Phone ").name, "Phone");
  // An invitee name on the token comes before the name passed in; with neither, the member is
  // called "Invitee".
  share.invitee_name = " Bea ";
  const auto bea = pairing::CreateMemberFromShareToken(s, share, "Phone");
  EXPECT_EQ(bea.name, "Bea");
  EXPECT_TRUE(bea.email.ends_with("@shared.wandeloom.invalid"));
  EXPECT_EQ(pairing::CreateMemberFromShareToken(s, model::PairingToken{}, " ").name, "Invitee");
}

TEST_P(PairingStore, InvalidationMarksEveryOpenCodeOnce) {
  const auto u = user();
  // This code has already expired, yet it must be marked along with the open one.
  code(u.id, now() - seconds(10));
  code(u.id, now() + seconds(600));
  const auto other = user();
  code(other.id, now() + seconds(600));
  db::Session s(db());
  pairing::InvalidateUnusedTokens(s, u.id);
  const auto firstMarks = model::select<model::PairingToken>(s, {.where = "user_id = ?", .params = {u.id}});
  ASSERT_EQ(firstMarks.size(), 2u);
  for (const auto& t : firstMarks) EXPECT_TRUE(t.used_at);
  // The second run must find nothing to mark: used_at keeps the time of the first run.
  pairing::InvalidateUnusedTokens(s, u.id);
  for (const auto& t : model::select<model::PairingToken>(s, {.where = "user_id = ?", .params = {u.id}})) {
    // The rows are matched by token hash because neither query asks for an order.
    const auto before = std::find_if(firstMarks.begin(), firstMarks.end(),
                                     [&](const auto& f) { return f.token_hash == t.token_hash; });
    EXPECT_EQ(t.used_at, before->used_at);
  }
  // Another user's open code stays open.
  EXPECT_EQ(model::count<model::PairingToken>(s, {.where = "user_id = ? AND used_at IS NULL", .params = {other.id}}), 1);
}

TEST_P(PairingStore, OnlyUsersWhoNeverJoinedAreRemoved) {
  const auto withRevokedDevice = user();
  // A revoked device is enough to count as history, so this user must stay.
  device(withRevokedDevice.id, true);
  const auto onTrip = user();
  const auto inGroup = user();
  const auto pending = user();
  // An open code does not protect its user; it has to go with them.
  code(pending.id, now() + seconds(60));
  {
    db::Session s(db());
    model::Group g;
    g.name = "g";
    g.created_by = inGroup.id;
    model::insert(s, g);
    model::GroupMember gm;
    gm.group_id = g.id;
    gm.user_id = inGroup.id;
    model::insert(s, gm);
    model::Trip trip;
    trip.title = "t";
    trip.user_id = onTrip.id;
    model::insert(s, trip);
    model::TripMember tm;
    tm.trip_id = trip.id;
    tm.user_id = onTrip.id;
    model::insert(s, tm);
  }
  const std::pair<std::string, pairing::RemoveOutcome> cases[] = {
      {withRevokedDevice.id, pairing::RemoveOutcome::HasDeviceHistory},
      {onTrip.id, pairing::RemoveOutcome::HasMembership},
      {inGroup.id, pairing::RemoveOutcome::HasMembership},
      {pending.id, pairing::RemoveOutcome::Removed},
  };
  for (const auto& [id, want] : cases) {
    // The transaction is committed after refusals too, so anything deleted before a refusal would
    // be lost for good and show up in the checks below.
    db::Tx tx(db());
    EXPECT_EQ(pairing::RemovePendingUser(tx, id), want) << id;
    tx.commit();
  }
  EXPECT_NE(pairing::removeOutcomeMessage(pairing::RemoveOutcome::HasDeviceHistory),
            pairing::removeOutcomeMessage(pairing::RemoveOutcome::HasMembership));
  db::Session s(db());
  // withDeleted also counts rows that are only marked as deleted, so 0 means the row is really
  // gone.
  EXPECT_EQ(model::count<model::User>(s, {.where = "id = ?", .params = {pending.id}, .withDeleted = true}), 0);
  EXPECT_EQ(model::count<model::PairingToken>(s, {.where = "user_id = ?", .params = {pending.id}}), 0);
  EXPECT_TRUE(model::findUserByID(s, onTrip.id));
}

TEST(InviteFile, IsPrivateAndReplacesAnEarlierOne) {
  // The UUID keeps runs on the same machine out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("wl-invite-" + crypto::uuidV4());
  const auto nested = dir / "data";
  const auto path = nested / "pairing-invite.txt";
  std::filesystem::create_directories(nested);
  { std::ofstream(path) << "old text that is longer than the new one, much longer indeed\n"; }
  ::chmod(path.c_str(), 0644);

  // The file already there can be read by everyone (0644); afterwards it must hold just the new
  // text and have mode 0600.
  pairing::writeInviteFile(nested.string(), "http://h/pair#offer2=abc");
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(),
            "Wandeloom's first pairing link (valid for 24 hours; a new one is generated on the next restart, "
            "overwriting this file)\nOpen the URL below on your phone or in a browser to complete pairing:\n\n"
            "http://h/pair#offer2=abc\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // Neither of these two directories exists yet, so the call has to create both.
  const auto fresh = dir / "a" / "b";
  pairing::writeInviteFile(fresh.string(), "x");
  EXPECT_TRUE(std::filesystem::exists(fresh / "pairing-invite.txt"));
  std::filesystem::remove_all(dir);
}

// Runs the PairingStore tests against each database kind; without it they would not run at all.
INSTANTIATE_TEST_SUITE_P(Db, PairingStore, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
