/*
 * Opens a shared library at the first request for a symbol and looks names up in it, turning
 * either failure into an exception.
 */
#include "core/storage/LazyLibrary.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace lh {

LibraryUnavailable::LibraryUnavailable(std::string library, const std::string& reason)
    : Error(fmt::format("The library {} could not be loaded: {}", library, reason)),
      library_(std::move(library)) {}

LazyLibrary::LazyLibrary(std::string soname) : soname_(std::move(soname)) {}

void* LazyLibrary::symbol(const char* name) {
  // Nothing thrown inside call_once: a failure is kept and reported to every later use.
  std::call_once(opened_, [this] {
    handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      // Kept in a variable because dlerror clears its message when read; it may also return null,
      // which a std::string cannot be built from.
      const char* reason = ::dlerror();
      openError_ = reason ? reason : "the dynamic loader gave no reason";
    }
  });
  if (!handle_) throw LibraryUnavailable(soname_, openError_);
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) {
    throw LibraryUnavailable(soname_, fmt::format("it has no function {}", name));
  }
  return address;
}

}  // namespace lh
