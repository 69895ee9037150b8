#include "http/json_body.hpp"

#include <boost/json/memory_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/stream_parser.hpp>
#include <memory>
#include <new>
#include <vector>

namespace wl::http {
namespace {

struct MemoryBoundExceeded : std::bad_alloc {};

// The bound shared between the resource (owned by the parsed value) and the parse call.
struct Budget {
  std::size_t limit;
  std::size_t used = 0;
  bool active = true;
};

// Counts live bytes while parsing and refuses to go past the budget; once parsing is over
// (active = false) it is a plain heap allocator, since the value outlives the parse.
class BoundedResource final : public boost::json::memory_resource {
 public:
  explicit BoundedResource(std::shared_ptr<Budget> budget) : budget_(std::move(budget)) {}

 private:
  void* do_allocate(std::size_t n, std::size_t align) override {
    if (budget_->active) {
      if (n > budget_->limit - budget_->used) throw MemoryBoundExceeded();
      budget_->used += n;
    }
    // The plain form for ordinary alignments, so allocation and release always pair the same
    // overloads.
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(n);
    return ::operator new(n, std::align_val_t(align));
  }
  void do_deallocate(void* p, std::size_t n, std::size_t align) override {
    if (budget_->active) budget_->used -= n;
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      ::operator delete(p);
    } else {
      ::operator delete(p, std::align_val_t(align));
    }
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::shared_ptr<Budget> budget_;
};

// Whether any string or key in `v` holds U+0000 (the parser bounds the depth).
bool holdsNul(const boost::json::value& v) {
  auto nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  switch (v.kind()) {
    case boost::json::kind::string:
      return nul(v.get_string());
    case boost::json::kind::array:
      for (const auto& e : v.get_array()) {
        if (holdsNul(e)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const auto& kv : v.get_object()) {
        if (nul(kv.key()) || holdsNul(kv.value())) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

boost::json::value parseJsonBody(const Body& body, JsonBodyError& error, std::size_t maxMemory) {
  error = JsonBodyError::None;
  auto budget = std::make_shared<Budget>(Budget{maxMemory});
  boost::json::storage_ptr sp = boost::json::make_shared_resource<BoundedResource>(budget);
  boost::json::parse_options opts;
  opts.max_depth = kMaxJsonDepth;
  try {
    boost::json::stream_parser parser(sp, opts);
    parser.reset(sp);
    boost::system::error_code ec;
    if (body.inMemory()) {
      parser.write(body.text(), ec);
    } else {
      std::vector<char> chunk(64 * 1024);
      BodyStream in = body.stream();
      while (!ec && in.remaining() > 0) {
        std::size_t n = in.read(chunk.data(), chunk.size());
        if (n == 0) break;
        parser.write(chunk.data(), n, ec);
      }
    }
    if (!ec) parser.finish(ec);
    if (ec) {
      error = JsonBodyError::Invalid;
      return nullptr;
    }
    boost::json::value v = parser.release();
    budget->active = false;
    if (holdsNul(v)) {
      error = JsonBodyError::HoldsNul;
      return nullptr;
    }
    return v;
  } catch (const MemoryBoundExceeded&) {
    error = JsonBodyError::TooLarge;
    return nullptr;
  }
}

}  // namespace wl::http
