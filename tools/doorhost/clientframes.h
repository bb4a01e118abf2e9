// RFC 6455 (5.1): a server closes the connection on a client's frame that
// is not masked. The web library (libwebsockets 4.1) takes such frames and
// tells its callbacks nothing of the mask, so doorhost looks at the bytes
// of each page's websocket on their way in: the library reads its sockets
// with recv(2), and doorhost's recv (clientframes.cpp) follows the frames
// of the descriptors watched here. The first frame header without a mask
// fails that read as a reset connection, and the library closes it.
#pragma once

namespace doorhost {

// What the client's bytes on a watched descriptor were.
struct ClientFrames {
    bool read = false;      // bytes came through recv since the watch began
    bool unmasked = false;  // a frame without a mask came, and the connection was failed
};

// From now on the client's bytes on fd are frames, the first byte a
// frame's; owner is the connection's, for ForgetClientFrames.
void WatchClientFrames(int fd, const void* owner);
// What came so far on fd (all false when it is not watched).
ClientFrames ClientFramesOf(int fd);
// The owner's watch ends (before its descriptor is closed, or at the
// latest when the connection is freed): what came.
ClientFrames ForgetClientFrames(const void* owner);

}  // namespace doorhost
