// The signer against the worked examples AWS publishes for Signature Version 4 (the S3
// "GET object" and "list objects" examples and the signing-key derivation example), with
// the documented example credentials.
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "storage/sigv4.hpp"

namespace wl::storage::sigv4 {
namespace {

const Credentials kExample{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"};

TEST(SigV4, DerivesTheDocumentedSigningKey) {
  const std::string key = signingKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam");
  EXPECT_EQ(crypto::hexEncode(key), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(SigV4, ReproducesTheGetObjectExample) {
  Input in;
  in.method = "GET";
  in.path = "/test.txt";
  in.amzDate = "20130524T000000Z";
  in.payloadHash = std::string(kEmptyPayloadHash);
  in.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
                {"Range", "bytes=0-9"},
                {"x-amz-content-sha256", std::string(kEmptyPayloadHash)},
                {"x-amz-date", "20130524T000000Z"}};
  EXPECT_EQ(canonicalRequest(in),
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(authorization(in, kExample),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, ReproducesTheListObjectsExampleWithSortedQuery) {
  Input in;
  in.method = "GET";
  in.path = "/";
  in.query = {{"prefix", "J"}, {"max-keys", "2"}};  // signed sorted by name
  in.amzDate = "20130524T000000Z";
  in.payloadHash = std::string(kEmptyPayloadHash);
  in.headers = {{"host", "examplebucket.s3.amazonaws.com"},
                {"x-amz-date", "20130524T000000Z"},
                {"x-amz-content-sha256", std::string(kEmptyPayloadHash)}};
  EXPECT_EQ(signature(in, kExample), "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(SigV4, EncodesKeysTheWayS3SignsThem) {
  EXPECT_EQ(uriEncode("photos/a b/ü~x.jpg", false), "photos/a%20b/%C3%BC~x.jpg");
  EXPECT_EQ(uriEncode("a/b+c=d", true), "a%2Fb%2Bc%3Dd");
}

}  // namespace
}  // namespace wl::storage::sigv4
