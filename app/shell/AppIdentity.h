#pragma once
// The app's id on the desktop: its desktop entry is "<id>.desktop", its icon and its AppStream
// file are named after it, and the software centre finds it as "appstream://<id>". The
// package's files read it from here (packaging/CMakeLists.txt).

namespace lh {

inline constexpr char appId[] = "com.larkspurhold.Larkspurhold";

}  // namespace lh
