#include "tunnel/native/tls.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "tunnel/fake_tunnel_server.hpp"
#include "tunnel/test_streams.hpp"

namespace wl::tunnel::native {
namespace {

struct Handshake {
  std::unique_ptr<TlsStream> client, server;
};

struct Certificate {
  std::string cert, key;
  Certificate() { test::makeCertificate(cert, key); }
};

// Both ends of a TLS connection over a socket pair; the client's failure is rethrown.
Handshake connectPair(const TlsOptions& clientOpts, const Certificate& served = Certificate()) {
  auto [a, b] = test::socketPair();
  TlsOptions serverOpts;
  serverOpts.server = true;
  serverOpts.certPem = served.cert;
  serverOpts.keyPem = served.key;
  auto server = std::async(std::launch::async, [&serverOpts, b = std::move(b)]() mutable -> std::unique_ptr<TlsStream> {
    try {
      return std::make_unique<TlsStream>(std::move(b), serverOpts);
    } catch (const StreamError&) {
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

TlsOptions clientFor(std::string name, std::string caFile = "") {
  TlsOptions o;
  o.serverName = std::move(name);
  o.caFile = std::move(caFile);
  return o;
}

TEST(TunnelTls, ReadsAndWritesAtOnceFromTwoThreads) {
  auto [client, server] = connectPair({});
  ASSERT_TRUE(server);
  // Each side writes a lot while reading: one SSL object used by a reader and a writer at once.
  const std::string up(3 << 20, 'u'), down(3 << 20, 'd');
  auto pump = [](TlsStream& s, const std::string& out, std::size_t expect) {
    std::thread w([&] { s.writeAll(out); });
    std::string in;
    char buf[16384];
    while (in.size() < expect) {
      std::size_t k = s.readSome(buf, sizeof buf);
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

TEST(TunnelTls, CertificateIsCheckedOnlyWhenACaIsGiven) {
  // Without a CA any certificate is taken, as the tunnel system's own client does.
  EXPECT_NO_THROW(connectPair(clientFor("tunnel.example")));

  Certificate served, other;
  char path[] = "/tmp/wl-tunnel-ca-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, served.cert.data(), served.cert.size()), static_cast<ssize_t>(served.cert.size()));
  ::close(fd);
  EXPECT_NO_THROW(connectPair(clientFor("127.0.0.1", path), served));
  EXPECT_THROW(connectPair(clientFor("127.0.0.1", path), other), StreamError);      // unknown issuer
  EXPECT_THROW(connectPair(clientFor("tunnel.example", path), served), StreamError);  // wrong name
  ::unlink(path);
}

}  // namespace
}  // namespace wl::tunnel::native
