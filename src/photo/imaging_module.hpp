#pragma once
// The interface of the decoder module (wandeloom-imaging.so, built from src/imaging), which
// the server opens with dlopen on the first photo. Only plain return codes cross it: no
// exception is thrown from one side and caught on the other.
#include <string>
#include <string_view>

#include "photo/image.hpp"

namespace wl::photo {

inline constexpr int kImagingAbi = 2;
inline constexpr int kImagingDecodeFailed = 1;  // the bytes do not decode; error: the cause
inline constexpr int kImagingFailed = 2;         // libvips failed to start or render; error: the cause
inline constexpr int kImagingTooLarge = 3;       // over the size limits; error: what TooLargeError says

// The module's file, looked for next to the running executable.
inline constexpr const char* kImagingModuleFile = "wandeloom-imaging.so";
inline constexpr const char* kImagingEntry = "wl_imaging_module";

struct ImagingModule {
  int abi;  // kImagingAbi of the build that made the module
  // Each returns 0 or one of the codes above.
  int (*start)(std::string* error);
  int (*render)(std::string_view bytes, Renditions* out, std::string* error);
};

// Opens the module at `path` and starts libvips in it: the module, or nullptr with `error`
// set to the cause. The module stays loaded.
const ImagingModule* openImagingModule(const std::string& path, std::string* error);

}  // namespace wl::photo
