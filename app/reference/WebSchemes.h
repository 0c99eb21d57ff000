#pragma once
// The app's own web schemes: pages and map tiles served from the app itself ("lhweb",
// "lhtiles"); their handlers come with the screens that use them. The engine takes new schemes
// only until its first profile exists, so a program registers them before it makes any web view:
// the web module when it is loaded, and tests and benchmarks that make web views directly before
// their application object.

namespace lh {

// Registers both schemes; one already registered is left as it is. GUI thread.
void registerWebSchemes();

}  // namespace lh
