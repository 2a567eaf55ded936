// The Help menu's web pages. Reserved addresses (".invalid" never resolves) until a
// deployment sets the product's documentation and forum sites.
#pragma once

namespace help {

inline constexpr const char* kDocumentationHome = "https://docs.prosket.invalid/";
inline constexpr const char* kGettingStarted = "https://docs.prosket.invalid/getting-started/";
inline constexpr const char* kSupportForums = "https://forum.prosket.invalid/";

}  // namespace help
