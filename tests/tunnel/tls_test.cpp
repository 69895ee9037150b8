/*
 * Runs real TLS handshakes in one process to check how TlsStream moves data and how it decides to
 * accept or refuse a server's certificate. A handshake needs both ends at work at once, so
 * connectPair gives the server end its own thread and completes the client end in the caller's.
 * The trust cases go through the same helper with different options and certificates, and are
 * judged by the client's exception and the keys reported through onPinned.
 */
#include "tunnel/native/tls.hpp"

#include <gtest/gtest.h>

#include <future>

#include "tunnel/fake_tunnel_server.hpp"
#include "tunnel/test_streams.hpp"

namespace wl::tunnel::native {
namespace {

// The server is null when its own handshake failed; the client is set whenever connectPair
// returns.
struct Handshake {
  std::unique_ptr<TlsStream> client, server;
};

// Both ends of a TLS connection over a socket pair; the client's failure is rethrown.
Handshake connectPair(const TlsOptions& clientOpts, const test::TestCertificate& served = test::selfSignedCertificate()) {
  auto [a, b] = test::socketPair();
  TlsOptions serverOpts;
  serverOpts.server = true;
  serverOpts.certPem = served.cert;
  serverOpts.keyPem = served.key;
  // The constructors complete the handshake, so the server's must run in parallel or the client
  // would wait for an answer that never comes. The lambda refers to serverOpts, which stays valid
  // because both ways out of connectPair go through server.get().
  auto server = std::async(std::launch::async, [&serverOpts, b = std::move(b)]() mutable -> std::unique_ptr<TlsStream> {
    try {
      return std::make_unique<TlsStream>(std::move(b), serverOpts);
    } catch (const StreamError&) {
      // A null result instead of an exception keeps server.get() below from replacing the client's
      // error with the server's.
      return nullptr;
    }
  });
  std::unique_ptr<TlsStream> client;
  try {
    client = std::make_unique<TlsStream>(std::move(a), clientOpts);
  } catch (...) {
    server.get();
    throw;
  }
  return {std::move(client), server.get()};
}

TEST(TunnelTls, ReadsAndWritesAtOnceFromTwoThreads) {
  auto [client, server] = connectPair({});
  ASSERT_TRUE(server);
  // Each side writes a lot while reading: one SSL object used by a reader and a writer at once.
  const std::string up(3 << 20, 'u'), down(3 << 20, 'd');
  auto pump = [](TlsStream& s, const std::string& out, std::size_t expect) {
    // With 3 MiB going each way, two sides that wrote everything before reading could fill the
    // socket buffers and block each other, so the write gets its own thread while this one reads.
    std::thread w([&] { s.writeAll(out); });
    std::string in;
    char buf[16384];
    while (in.size() < expect) {
      std::size_t k = s.readSome(buf, sizeof buf);
      // The stream ended before the expected size; the short string then fails the comparison in
      // the test.
      if (k == 0) break;
      in.append(buf, k);
    }
    w.join();
    return in;
  };
  auto atServer = std::async(std::launch::async, [&, &server = server] { return pump(*server, down, up.size()); });
  EXPECT_EQ(pump(*client, up, down.size()), down);
  EXPECT_EQ(atServer.get(), up);
}

TEST(TunnelTls, ServerCertificateIsVerifiedOrItsSelfSignedKeyPinned) {
  const test::TestCa ca, otherCa;
  const auto byCa = ca.issue("IP:127.0.0.1,DNS:tunnel.example");
  const auto byOtherCa = otherCa.issue("IP:127.0.0.1");
  const auto sameNameAsCa = ca.issue("IP:127.0.0.1", ca.commonName());  // issuer == subject, signed by the CA
  const auto self = test::selfSignedCertificate();
  const auto changed = test::selfSignedCertificate();
  const std::string selfKey = test::keySha256Of(self.cert);
  enum Mode { kDefault, kPrivateCa, kInsecure };
  struct Case {
    const char* name;
    Mode mode;
    std::string serverName, pinnedKey;
    const test::TestCertificate& served;
    bool accepted;
    // The key onPinned must report once; empty means the callback must not run.
    std::string pinnedOnFirstUse;
  } cases[] = {
      {"unknown CA", kDefault, "127.0.0.1", "", byCa, false, ""},
      {"unknown CA, name", kDefault, "tunnel.example", "", byCa, false, ""},
      {"private CA", kPrivateCa, "127.0.0.1", "", byCa, true, ""},
      {"private CA, by name", kPrivateCa, "tunnel.example", "", byCa, true, ""},
      {"private CA, another host name", kPrivateCa, "other.example", "", byCa, false, ""},
      {"private CA, another address", kPrivateCa, "127.0.0.2", "", byCa, false, ""},
      {"private CA, another CA", kPrivateCa, "127.0.0.1", "", byOtherCa, false, ""},
      {"private CA pins nothing", kPrivateCa, "127.0.0.1", "", self, false, ""},
      {"self-signed on first use", kDefault, "127.0.0.1", "", self, true, selfKey},
      {"self-signed on first use, any name", kDefault, "tunnel.example", "", self, true, selfKey},
      {"same key again", kDefault, "127.0.0.1", selfKey, self, true, ""},
      {"changed key", kDefault, "127.0.0.1", selfKey, changed, false, ""},
      {"issuer == subject, not self-signed", kDefault, "127.0.0.1", "", sameNameAsCa, false, ""},
      {"insecure, unknown CA", kInsecure, "other.example", "", byOtherCa, true, ""},
      {"insecure, changed key", kInsecure, "127.0.0.1", selfKey, changed, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsOptions o;
    o.serverName = c.serverName;
    // The CA's destructor removes this file, so ca has to live through the whole loop.
    o.caFile = c.mode == kPrivateCa ? ca.file() : "";
    o.insecure = c.mode == kInsecure;
    o.pinnedKey = c.pinnedKey;
    std::vector<std::string> pinned;
    o.onPinned = [&](const std::string& key, const std::string& cert) {
      pinned.push_back(key);
      EXPECT_EQ(cert.size(), 64u);
    };
    if (c.accepted) {
      // connectPair rethrows only the client's failure, so both branches test the client's
      // verdict.
      EXPECT_NO_THROW(connectPair(o, c.served));
      EXPECT_EQ(pinned, c.pinnedOnFirstUse.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{c.pinnedOnFirstUse});
    } else {
      EXPECT_THROW(connectPair(o, c.served), CertificateRefused);
      EXPECT_TRUE(pinned.empty());
    }
  }
}

TEST(TunnelTls, AChangedKeyIsRefusedNamingBothKeys) {
  const auto self = test::selfSignedCertificate(), changed = test::selfSignedCertificate();
  TlsOptions o;
  o.serverName = "127.0.0.1";
  // The pin belongs to one key while the server presents another, so the refusal has two different
  // hashes to name.
  o.pinnedKey = test::keySha256Of(self.cert);
  try {
    connectPair(o, changed);
    ADD_FAILURE() << "accepted";
  } catch (const CertificateRefused& e) {
    std::string what = e.what();
    EXPECT_NE(what.find(o.pinnedKey), std::string::npos) << what;
    EXPECT_NE(what.find(test::keySha256Of(changed.cert)), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace wl::tunnel::native
