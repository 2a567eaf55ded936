#pragma once

// The objects libfarmlink.so keeps for the life of the process: constructed when
// the library loads, destroyed when it unloads.

class RenderServer;

namespace farmlink {

// The one render server of the process.
RenderServer& renderServer();

}  // namespace farmlink
