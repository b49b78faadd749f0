#pragma once

#include <QtGlobal>

// What one client may ask of the web server; a kiosk must survive a bad or broken client.
namespace VelaHttpLimits {

// A request head (request line, header lines and the blank line) longer than this is refused (431).
constexpr int maxHeadBytes = 64 * 1024;
// A body announced longer than this is refused (413) before any of it is buffered.
constexpr qint64 maxBodyBytes = 32 * 1024 * 1024;
// A request still incomplete after this long is answered 408; an idle connection is closed.
constexpr int requestTimeoutMsec = 30 * 1000;
// Connections open at once; further ones are closed as soon as they are accepted.
constexpr int maxConnections = 256;
// Connections the listening socket queues before they are accepted.
constexpr int maxPendingConnections = 32;

} // namespace VelaHttpLimits
