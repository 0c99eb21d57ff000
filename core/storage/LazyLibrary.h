#pragma once
// A shared library opened on first use instead of at program start.
//
// The libraries behind downloads (libcurl and its TLS chain) and archives (libarchive and
// libxml2) are a large part of what the dynamic loader maps and relocates before the first
// window; most sessions never touch them. The core is compiled against their headers only, and
// one shim source per library (core/updates/CurlFunctions.cpp, core/storage/ArchiveFunctions.cpp)
// defines each function the project calls, forwarding to the library opened here. Call sites
// stay plain C calls.
//
// The library is opened once per process (RTLD_NOW | RTLD_LOCAL, so its symbols never take the
// place of anyone else's); a library that cannot be opened stays unopened for the rest of the
// process, and each use throws LibraryUnavailable naming it, which the caller's error path turns
// into a failure of that one operation.
//
// Threads: any; the first use opens the library, the others wait for it.

#include <mutex>
#include <string>

#include "core/storage/Error.h"

namespace lh {

// A library, or a function of it, that could not be had.
class LibraryUnavailable : public Error {
 public:
  LibraryUnavailable(std::string library, const std::string& reason);
  // The library's file name as it was asked for ("libcurl.so.4").
  const std::string& library() const { return library_; }

 private:
  std::string library_;
};

class LazyLibrary {
 public:
  // `soname` is the file name the dynamic loader looks for ("libcurl.so.4"); nothing is opened
  // yet.
  explicit LazyLibrary(std::string soname);
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;
  // The library stays loaded until the process ends: its functions may still be running on
  // other threads when this object goes.
  ~LazyLibrary() = default;

  const std::string& soname() const { return soname_; }

  // The function `name` of the library, opening the library first if no one has. Throws
  // LibraryUnavailable when the library does not open or has no such function.
  template <typename Function>
  Function* function(const char* name) {
    return reinterpret_cast<Function*>(symbol(name));
  }

 private:
  void* symbol(const char* name);

  std::string soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;  // set once, under opened_
  std::string openError_;   // why it did not open, set once, under opened_
};

}  // namespace lh

// The function `Function` of `library` (a LazyLibrary), with the prototype the library's header
// gives it, looked up on first use and kept: the shims' forwarding functions call through it.
#define LH_LAZY_FUNCTION(library, Function)                                         \
  ([] {                                                                             \
    static auto* const real = (library).function<decltype(::Function)>(#Function); \
    return real;                                                                    \
  }())
