#pragma once

#include <QtGlobal>

// What one client may ask of the web server; a kiosk must survive a bad or broken client.
namespace VelaHttpLimits {

// A request head (request line, header lines and the blank line) longer than this is refused (431).
constexpr int maxHeadBytes = 64 * 1024;
// A body announced (or decoded) longer than this is refused (413) before more of it is buffered.
constexpr qint64 maxBodyBytes = qint64(32) * 1024 * 1024;
// Request bodies held in memory across all connections; a body that would exceed it is refused
// (503 with Retry-After). Bodies streamed into files do not count.
constexpr qint64 maxBufferedBytes = qint64(256) * 1024 * 1024;
// What a refused client is told to wait before it tries again, in seconds.
constexpr int retryAfterSeconds = 5;
// Connections open at once; when all are taken the one furthest from a complete request makes
// room for a new one (VelaWebsocket::makesRoomBefore).
constexpr int maxConnections = 256;
// Connections open at once from one address; a further one from there makes room among that
// address's own, so that one process cannot lock out another on the same machine. A quarter of
// the slots: room for a browser, a kiosk and a load test, not for taking them all.
constexpr int maxConnectionsPerAddress = 64;
// Threads that write request bodies into files.
constexpr int bodyWriterThreads = 4;
// Connections the listening socket queues before they are accepted.
constexpr int maxPendingConnections = 32;
// The body of a request refused from its head is read and dropped up to this size, so that the
// connection stays usable; a larger body closes it.
constexpr qint64 maxDroppedBodyBytes = qint64(64) * 1024;
// Bytes the socket reads ahead while a request of its connection is being handled.
constexpr qint64 socketReadBufferBytes = qint64(256) * 1024;

} // namespace VelaHttpLimits
