#pragma once
// What one client may cost the HTTP(S) service, so that idle, slow and oversized clients can't
// crowd out the others. Normal clients never meet these limits.

#include <chrono>
#include <cstdint>

namespace tw::httpd {

// A new connection that has sent nothing by then is closed. Browsers open connections ahead of
// need and simply open another when one was closed.
inline constexpr std::chrono::seconds kFirstByteWait{10};
// A request head (request line and header fields) must be complete this long after the
// connection was accepted, or after the previous reply on the connection was sent.
inline constexpr std::chrono::seconds kRequestHeadTime{15};
// How long a kept-alive connection may wait for its next request.
inline constexpr std::chrono::seconds kKeepAliveWait{5};
// Per receive while a body is read: a client that stops sending is given up after this.
inline constexpr std::chrono::seconds kBodyStallTime{30};
// A body still arriving this long after its request head must have come at kMinBodyRate bytes a
// second on average since the head, or the connection is closed: a client trickling a body
// would otherwise hold its connection (and, over HTTPS, a worker) for as long as it likes.
inline constexpr std::chrono::seconds kBodyRateGrace{10};
inline constexpr std::int64_t kMinBodyRate = 4 * 1024;
// A request body above this is refused with 413 before any of it is read (or, when it comes in
// chunks, once this much has arrived). Labels are kilobytes and pictures and documents a few
// megabytes; uploads above 10 MiB already wait in temporary files.
inline constexpr std::int64_t kMaxRequestBody = std::int64_t{128} << 20;
// Request bodies in flight together on disk: what the connection gate holds in temporary files
// and what forms spill of uploads. A request that would take more waits its turn: 503 with
// Retry-After, before its body is read where it declares its length.
inline constexpr std::int64_t kMaxSpooledBodies = std::int64_t{1} << 30;
inline constexpr std::chrono::seconds kSpoolFullRetryAfter{5};
// Streamed replies (body_stream.h) served at once, per listener. Each holds a worker thread of
// the listener's 128 while it lasts, so ordinary requests always keep at least 96; one more is
// answered 503 with Retry-After and `Tarnwell-Error: too-many-streams`.
inline constexpr int kMaxStreams = 32;
inline constexpr std::chrono::seconds kStreamsFullRetryAfter{5};
// A streaming client that takes none of what is sent for this long is given up.
inline constexpr std::chrono::seconds kStreamSendStall{10};
// Connections waiting for their first request, per listener; the oldest goes when a new one
// would exceed it. Also bounded by half the process's file limit.
inline constexpr int kMaxWaitingConnections = 16384;

}  // namespace tw::httpd
