#pragma once
// The error conventions of the whole core.
//
// Every failure is a typed exception derived from lh::Error, one type per error family, and
// what() is the description a user may read. The screen boundary turns any exception into a
// UserFacingError. Every cancellation, wherever it happens, is the one lh::Cancelled.

#include <stdexcept>
#include <string>

namespace lh {

// Base of every error family of the project.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown when work stops because its caller cancelled it (a stop token was triggered).
class Cancelled : public Error {
 public:
  Cancelled() : Error("Cancelled") {}
};

}  // namespace lh
