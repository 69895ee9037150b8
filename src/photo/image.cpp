/*
 * Connects the server to the decoder module. The first call that needs imaging opens the shared
 * library, checks its ABI number and starts it; the outcome is then kept for the life of the
 * process. makeRenditions calls through the module's function table and turns its return codes
 * back into C++ exceptions.
 */
#include "photo/image.hpp"

#include <dlfcn.h>

#include <filesystem>

#include "core/log.hpp"
#include "photo/imaging_module.hpp"

namespace wl::photo {

namespace {

// Resolved from the running binary, so the working directory does not matter.
std::string moduleNextToExecutable() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kImagingModuleFile;  // dlopen's own search then says what is missing
  return (exe.parent_path() / kImagingModuleFile).string();
}

struct Loaded {
  const ImagingModule* module = nullptr;
  std::string error;
};

// Loaded once: a missing or broken module fails every photo with the same cause.
const ImagingModule& imaging() {
  // The failure is stored instead of thrown: an exception leaving a static's initializer would
  // make the next call run it again.
  static const Loaded loaded = [] {
    Loaded l;
    l.module = openImagingModule(moduleNextToExecutable(), &l.error);
    if (!l.module) log::error("photo decoder unavailable", {{"error", l.error}});
    return l;
  }();
  if (!loaded.module) throw std::runtime_error("photo decoder unavailable: " + loaded.error);
  return *loaded.module;
}

}  // namespace

const ImagingModule* openImagingModule(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved symbol fail here, not in the middle of a render.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *error = dlerror();
    return nullptr;
  }
  using Entry = const ImagingModule* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, kImagingEntry));
  const ImagingModule* module = entry ? entry() : nullptr;
  // The ABI is compared before any function pointer in the table is called.
  if (!module || module->abi != kImagingAbi) {
    *error = path + ": not a decoder module of this build";
    dlclose(handle);
    return nullptr;
  }
  if (module->start(error) != 0) return nullptr;  // libvips half-started: keep it mapped
  return module;
}

void initImaging() { imaging(); }

Renditions makeRenditions(std::string_view bytes) {
  const ImagingModule& module = imaging();
  Renditions out;
  std::string error;
  switch (module.render(bytes, &out, &error)) {
    case 0:
      return out;
    case kImagingDecodeFailed:
      throw DecodeError(error);
    case kImagingTooLarge:
      throw TooLargeError(error);
    default:
      throw std::runtime_error(error);
  }
}

}  // namespace wl::photo
