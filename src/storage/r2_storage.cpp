/*
 * Keeps blobs in an S3-compatible bucket through signed HTTP requests. Upload and Delete run their
 * request on the calling thread and turn an unexpected status into an Error. Open runs its request
 * on a separate thread whose callbacks fill a shared Channel, waits until the answer is known to
 * be good or has ended, and returns an ObjectBlob that takes the bytes from the channel. Get is
 * Open drained through readAll. The constructor must have found an access key, or every request is
 * refused.
 */
#include "storage/r2_storage.hpp"

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "outside/http_client.hpp"

namespace wl::storage {

namespace {

constexpr std::chrono::minutes kTransferTimeout{10};  // a 100 MiB video on a slow uplink
constexpr std::chrono::seconds kDeleteTimeout{30};
// 16384 bytes, enough for an error document; it also limits what Open collects of a failed answer.
constexpr std::size_t kErrorBodyMax = 16 << 10;

// UTC in the compact form that Signature Version 4 requires. gmtime_r fills a local struct, so
// concurrent requests do not share one.
std::string amzDate(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// The text of element <name> in an S3 error document, or empty.
std::string xmlElement(const std::string& body, const std::string& name) {
  const auto open = body.find("<" + name + ">");
  if (open == std::string::npos) return {};
  // The 2 stands for the angle brackets: "<Code>" found at 10 has its text at 10 + 4 + 2 = 16.
  const auto start = open + name.size() + 2;
  const auto close = body.find("</" + name + ">", start);
  return close == std::string::npos ? std::string() : body.substr(start, close - start);
}

// Gives for example "PutObject a.jpg: status 403 AccessDenied: Access Denied". A body without
// these elements leaves only the status.
Error failure(const char* op, std::string_view key, int status, const std::string& body) {
  std::string cause = "status " + std::to_string(status);
  if (auto code = xmlElement(body, "Code"); !code.empty()) cause += " " + code;
  if (auto msg = xmlElement(body, "Message"); !msg.empty()) cause += ": " + msg;
  return Error(std::string(op) + " " + std::string(key) + ": " + cause, cause);
}

// For requests that ended in an exception, so there is no status to report.
Error transport(const char* op, std::string_view key, const std::exception& e) {
  return Error(std::string(op) + " " + std::string(key) + ": " + e.what(), e.what());
}

// First 0 and last 99 give "bytes=0-99", first 100 alone gives "bytes=100-", and a suffix of 500
// without a first gives "bytes=-500", the last 500 bytes.
std::string rangeHeader(const ByteRange& r) {
  if (!r.first) return "bytes=-" + std::to_string(r.suffix);
  std::string v = "bytes=" + std::to_string(*r.first) + "-";
  if (r.last) v += std::to_string(*r.last);
  return v;
}

}  // namespace

R2Storage::R2Storage(const Config& cfg) : bucket_(cfg.S3Bucket), publicURL_(cfg.R2PublicURL) {
  // The object can still be built without credentials: PublicURL works, and the requests throw in
  // requireClient.
  if (cfg.S3AccessKey.empty()) {
    log::warn("storage credentials not configured, storage disabled");
    return;
  }
  configured_ = true;
  cred_ = {cfg.S3AccessKey, cfg.S3SecretKey, "auto", "s3"};
  // A configured endpoint gets the bucket as the first part of the path. Otherwise the bucket is
  // part of the host name and prefix_ stays empty.
  if (!cfg.S3Endpoint.empty()) {
    base_ = cfg.S3Endpoint;
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    prefix_ = "/" + sigv4::uriEncode(bucket_, true);
  } else {
    base_ = "https://" + bucket_ + "." + cfg.R2AccountID + ".r2.cloudflarestorage.com";
  }
  const auto scheme = base_.find("://");
  const auto hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  const auto pathStart = base_.find('/', hostStart);
  // The port stays in host_, since this value is signed as the host header. An endpoint on
  // store:9000 with path /s3 and bucket pics gives host_ "store:9000" and prefix_ "/s3/pics".
  host_ = base_.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  if (pathStart != std::string::npos) {
    // An endpoint with a path of its own keeps it in front of the bucket.
    prefix_ = base_.substr(pathStart) + prefix_;
    base_ = base_.substr(0, pathStart);
  }
}

void R2Storage::requireClient() const {
  if (!configured_) throw Error("R2 storage not configured");
}

std::string R2Storage::PublicURL(std::string_view key) const { return publicURL_ + "/" + std::string(key); }

std::string R2Storage::objectURL(std::string_view key) const {
  // The path must be encoded exactly as in signedHeaders, or the store computes another signature
  // and refuses the request.
  return base_ + prefix_ + "/" + sigv4::uriEncode(key, false);
}

sigv4::Pairs R2Storage::signedHeaders(const std::string& method, std::string_view key, sigv4::Pairs extra,
                                      const std::string& payloadHash) const {
  sigv4::Input in;
  in.method = method;
  in.path = prefix_ + "/" + sigv4::uriEncode(key, false);
  // The clock is read once, so the date header and the signature carry the same time.
  in.amzDate = amzDate(now());
  in.payloadHash = payloadHash;
  in.headers = std::move(extra);
  in.headers.emplace_back("host", host_);
  in.headers.emplace_back("x-amz-content-sha256", payloadHash);
  in.headers.emplace_back("x-amz-date", in.amzDate);
  // Authorization is added only to the copy that is sent, because it holds the signature over the
  // other headers.
  sigv4::Pairs out = in.headers;
  out.emplace_back("Authorization", sigv4::authorization(in, cred_));
  return out;
}

void R2Storage::Upload(std::string_view key, const Reader& body, std::uint64_t size,
                       std::string_view contentType) {
  requireClient();
  outside::Request req;
  req.service = "s3";
  req.method = "PUT";
  req.url = objectURL(key);
  // The body is streamed, so its hash is not known when the headers are signed; this literal tells
  // the store that the signature does not cover it.
  req.headers = signedHeaders("PUT", key, {{"content-type", std::string(contentType)}}, "UNSIGNED-PAYLOAD");
  // Holding body by reference works because fetch runs within this call.
  req.bodyReader = [&body](char* buf, std::size_t len) { return body(buf, len); };
  req.bodyLength = static_cast<std::int64_t>(size);
  req.timeout = kTransferTimeout;
  req.maxBodyBytes = kErrorBodyMax;
  outside::Response res;
  try {
    res = outside::fetch(req);
  } catch (const std::exception& e) {
    throw transport("PutObject", key, e);
  }
  if (res.status != 200) throw failure("PutObject", key, res.status, res.body);
}

namespace {

// An object's bytes arriving on a transfer that runs on a thread of its own, handed to the
// reader one chunk at a time: the transfer waits until the reader has taken the chunk before,
// so a slow reader holds back the store (through TCP) instead of piling up bytes here.
class ObjectBlob : public BlobReader {
 public:
  // What the transfer thread and the reader share; outlives whichever of them ends last.
  struct Channel {
    // Guards the fields below. The one condition variable serves both directions: the reader waits
    // for a chunk or the end, the transfer for its chunk to be taken.
    std::mutex mu;
    std::condition_variable cv;
    bool headDone = false;      // status and headers known
    bool finished = false;      // the transfer ended (see error)
    bool abandoned = false;     // the reader is gone: the transfer stops
    outside::Response head;
    std::exception_ptr error;
    std::string chunk;          // taken from chunkPos on
    std::size_t chunkPos = 0;
    bool hasChunk = false;
    std::string errorBody;      // of an answer other than 200/206

    // Call with mu held.
    bool good() const { return head.status == 200 || head.status == 206; }
  };

  ObjectBlob(Fetched info, std::shared_ptr<Channel> ch, std::thread transfer, std::string key)
      : BlobReader(std::move(info)), ch_(std::move(ch)), transfer_(std::move(transfer)), key_(std::move(key)) {}

  ~ObjectBlob() override { stop(ch_, transfer_); }

  std::size_t read(char* buf, std::size_t len) override {
    std::unique_lock lk(ch_->mu);
    ch_->cv.wait(lk, [&] { return ch_->hasChunk || ch_->finished; });
    // A waiting chunk is delivered before the end or an error is reported, so bytes that arrived
    // ahead of a broken connection are not lost.
    if (!ch_->hasChunk) {
      if (ch_->error) {
        try {
          std::rethrow_exception(ch_->error);
        } catch (const std::exception& e) {
          throw transport("GetObject", key_, e);
        }
      }
      return 0;
    }
    // With a chunk of 16384 bytes and a buffer of 10000, the first call returns 10000 and the
    // second 6384.
    const std::size_t n = std::min(len, ch_->chunk.size() - ch_->chunkPos);
    std::memcpy(buf, ch_->chunk.data() + ch_->chunkPos, n);
    ch_->chunkPos += n;
    // Cleared only once the whole chunk is copied, because the transfer then overwrites it.
    if (ch_->chunkPos == ch_->chunk.size()) {
      ch_->hasChunk = false;
      ch_->cv.notify_all();
    }
    return n;
  }

  // Ends the transfer: waits for a finished one, leaves one still running to stop by itself
  // (at its next chunk or progress check) so the caller never waits on the network.
  static void stop(const std::shared_ptr<Channel>& ch, std::thread& transfer) {
    bool finished;
    {
      std::lock_guard lk(ch->mu);
      ch->abandoned = true;
      finished = ch->finished;
    }
    // Wakes a transfer that is blocked on a full channel, so that it sees abandoned and ends.
    ch->cv.notify_all();
    if (!transfer.joinable()) return;
    if (finished) {
      transfer.join();
    } else {
      // The thread holds its own reference to the channel, which therefore outlives the blob.
      transfer.detach();
    }
  }

 private:
  std::shared_ptr<Channel> ch_;
  std::thread transfer_;
  std::string key_;
};

}  // namespace

std::unique_ptr<BlobReader> R2Storage::Open(std::string_view key, const std::optional<ByteRange>& range) {
  requireClient();
  sigv4::Pairs extra;
  // Passed in as an extra header, so the range is signed with the rest.
  if (range) extra.emplace_back("range", rangeHeader(*range));
  outside::Request req;
  req.service = "s3";
  req.method = "GET";
  req.url = objectURL(key);
  req.headers = signedHeaders("GET", key, std::move(extra), std::string(sigv4::kEmptyPayloadHash));
  req.timeout = kTransferTimeout;
  req.maxBodyBytes = std::size_t(200) << 20;
  auto ch = std::make_shared<ObjectBlob::Channel>();
  // The status has to be stored before data arrives, since onData decides by it whether the bytes
  // are content or an error document.
  req.onResponse = [ch](int status, const outside::Headers& headers) {
    std::lock_guard lk(ch->mu);
    ch->head.status = status;
    ch->head.headers = headers;
    ch->headDone = true;
    ch->cv.notify_all();
    return true;
  };
  req.onData = [ch](std::string_view data) {
    std::unique_lock lk(ch->mu);
    if (!ch->good()) {
      // With 16000 bytes held and 1000 arriving, 384 are kept. Later bytes are dropped, but the
      // transfer goes on to its end, which Open waits for.
      if (ch->errorBody.size() < kErrorBodyMax) ch->errorBody.append(data.substr(0, kErrorBodyMax - ch->errorBody.size()));
      return true;
    }
    // Without the test for abandoned, the transfer would wait forever on a reader that has gone.
    ch->cv.wait(lk, [&] { return !ch->hasChunk || ch->abandoned; });
    if (ch->abandoned) return false;
    ch->chunk.assign(data);
    ch->chunkPos = 0;
    ch->hasChunk = true;
    ch->cv.notify_all();
    return true;
  };
  // Covers the time in which no data arrives and onData is not called.
  req.cancelled = [ch] {
    std::lock_guard lk(ch->mu);
    return ch->abandoned;
  };
  std::thread transfer([ch, req = std::move(req)] {
    outside::Response res;
    std::exception_ptr error;
    try {
      res = outside::fetch(req);
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is carried over in
      // the channel.
      error = std::current_exception();
    }
    std::lock_guard lk(ch->mu);
    if (!ch->headDone) ch->head = std::move(res);  // an answer without a body
    ch->error = error;
    ch->finished = true;
    ch->cv.notify_all();
  });

  std::unique_lock lk(ch->mu);
  // A failed answer is waited for whole, so its error document can be read.
  ch->cv.wait(lk, [&] { return ch->finished || (ch->headDone && ch->good()); });
  // An error after good headers is not raised here; it stays in the channel for read() to report.
  const bool failedEarly = ch->error && !ch->headDone;
  const bool good = ch->good();
  // Copied under the lock, as the transfer may still be running once it is released.
  const outside::Response head = ch->head;
  const std::exception_ptr error = ch->error;
  const std::string errorBody = ch->errorBody;
  lk.unlock();
  if (!good || failedEarly) {
    // Must come before any throw: destroying a thread that is neither joined nor detached ends the
    // process.
    ObjectBlob::stop(ch, transfer);
    if (failedEarly) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        throw transport("GetObject", key, e);
      }
    }
    if (head.status == 416) {
      // "bytes */<size>"
      const std::string cr = head.header("content-range");
      const auto slash = cr.find('/');
      throw RangeNotSatisfiable(slash == std::string::npos ? 0 : std::stoull(cr.substr(slash + 1)));
    }
    throw failure("GetObject", key, head.status, errorBody.empty() ? head.body : errorBody);
  }

  Fetched out;
  out.contentType = head.header("content-type");
  if (out.contentType.empty()) out.contentType = "application/octet-stream";
  // The leading "0" turns a missing header into 0 instead of an exception from stoull, and leaves
  // a decimal number unchanged.
  const std::uint64_t length = std::stoull("0" + head.header("content-length"));
  out.length = length;
  out.totalSize = length;
  if (head.status == 206) {
    // "bytes <first>-<last>/<size>"
    unsigned long long first = 0, last = 0, total = 0;
    // "bytes 100-199/5000" gives offset 100, length 199 - 100 + 1 = 100 and total size 5000.
    // Content-Length alone would give only the size of the part.
    if (std::sscanf(head.header("content-range").c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3) {
      out.offset = first;
      out.length = last - first + 1;
      out.totalSize = total;
    }
  }
  // From here the blob owns the thread, and its destructor ends the transfer even if the reader
  // stops halfway.
  return std::make_unique<ObjectBlob>(std::move(out), std::move(ch), std::move(transfer), std::string(key));
}

Fetched R2Storage::Get(std::string_view key, const std::optional<ByteRange>& range, const Sink& sink) {
  return readAll(*Open(key, range), sink);
}

void R2Storage::Delete(std::string_view key) {
  requireClient();
  outside::Request req;
  req.service = "s3";
  req.method = "DELETE";
  req.url = objectURL(key);
  req.headers = signedHeaders("DELETE", key, {}, std::string(sigv4::kEmptyPayloadHash));
  req.timeout = kDeleteTimeout;
  req.maxBodyBytes = kErrorBodyMax;
  outside::Response res;
  try {
    res = outside::fetch(req);
  } catch (const std::exception& e) {
    throw transport("DeleteObject", key, e);
  }
  // S3 answers 204 for a key that does not exist as well, so deleting twice succeeds.
  if (res.status != 204 && res.status != 200) throw failure("DeleteObject", key, res.status, res.body);
}

}  // namespace wl::storage
