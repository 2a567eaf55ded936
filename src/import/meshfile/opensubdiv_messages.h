#pragma once
// OpenSubdiv reports errors and warnings through process-wide callbacks, so its messages
// go to one sink at a time: the target of the subdivision that set it last.
namespace ZUtils {

class ProgressCallback;

// Installs the callbacks once; without a target the messages go to the debug output.
void installOpenSubdivCallbacks();
// Sends OpenSubdiv's messages to `sink` as "OpenSubdiv: %s" (errors as errors, warnings
// as warnings) until it is cleared.
void setOpenSubdivMessageTarget(ProgressCallback* sink);
// Clears the target when it is still `sink`.
void clearOpenSubdivMessageTarget(ProgressCallback* sink);

}  // namespace ZUtils
