#include "httpd/internal/request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::httpd {
namespace {

struct Framed {
  bool done = false;
  BodyFault fault = BodyFault::kNone;
  std::size_t used = 0;  // bytes that belong to the request
  bool expectsContinue = false;
  bool bodyLeftUnread = false;
  std::int64_t bodyBytes = 0;
  bool operator==(const Framed&) const = default;
};

Framed FeedInPieces(std::string_view bytes, std::size_t piece, std::int64_t limit) {
  RequestFraming framing(limit);
  Framed out;
  for (std::size_t at = 0; at < bytes.size() && !framing.Done(); at += piece) {
    std::size_t used = framing.Feed(bytes.substr(at, piece));
    out.used += used;
    if (used < std::min(piece, bytes.size() - at)) break;
  }
  out.done = framing.Done();
  out.fault = framing.Fault();
  out.expectsContinue = framing.ExpectsContinue();
  out.bodyLeftUnread = framing.BodyLeftUnread();
  out.bodyBytes = framing.BodyBytes();
  return out;
}

std::string Post(std::string_view fields, std::string_view body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

struct Case {
  std::string_view name;
  std::string request;
  std::size_t end;  // where the request ends in `request`; npos: all of it
  bool done;
  BodyFault fault = BodyFault::kNone;
  std::int64_t bodyBytes = 0;
  bool expectsContinue = false;
  bool bodyLeftUnread = false;
};

// Every case is fed whole, then byte by byte and in pieces of 3 and 7: where a read happens to
// split the bytes must not change where the request ends or what is wrong with it.
TEST(RequestFraming, FindsTheEndOfEachRequestHoweverTheBytesArrive) {
  const std::string pipelinedGet = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string lengthBody = Post("Content-Length: 5\r\n", "abcde");
  const std::string chunked = Post("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nT: v\r\n\r\n");
  const Case cases[] = {
      {"a head alone", pipelinedGet + "GET / HTTP/1.1\r\n", pipelinedGet.size(), true},
      {"blank lines before the request line", "\r\n\r\n" + pipelinedGet, std::string::npos, true},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", std::string::npos, true},
      {"an unfinished head", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", std::string::npos, false},
      {"a declared length", lengthBody + "GET", lengthBody.size(), true, BodyFault::kNone, 5},
      {"a body still arriving", Post("Content-Length: 10\r\n", "abc"), std::string::npos, false, BodyFault::kNone, 3},
      {"a length of zero", Post("content-length: 0\r\n", ""), std::string::npos, true},
      {"two equal lengths", Post("Content-Length: 2\r\nContent-Length: 2\r\n", "ab"), std::string::npos, true,
       BodyFault::kNone, 2},
      {"two different lengths", Post("Content-Length: 2\r\nContent-Length: 3\r\n", "abc"),
       Post("Content-Length: 2\r\nContent-Length: 3\r\n", "").size(), true, BodyFault::kMalformed},
      {"a length that is no number", Post("Content-Length: 1x\r\n", "a"), Post("Content-Length: 1x\r\n", "").size(),
       true, BodyFault::kMalformed},
      {"a negative length", Post("Content-Length: -1\r\n", ""), std::string::npos, true, BodyFault::kMalformed},
      {"a length over the limit is left to the refusal", Post("Content-Length: 101\r\n", "abc"),
       Post("Content-Length: 101\r\n", "").size(), true, BodyFault::kNone, 0, false, true},
      {"chunks with an extension and a trailer", chunked + "GET", chunked.size(), true, BodyFault::kNone, 5},
      {"chunks beside a length", Post("Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n", "1\r\na\r\n0\r\n\r\n"),
       Post("Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n", "").size(), true, BodyFault::kMalformed},
      {"a length beside chunks", Post("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "0\r\n\r\n"),
       Post("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "").size(), true, BodyFault::kMalformed},
      {"an unknown coding", Post("Transfer-Encoding: gzip\r\nContent-Length: 2\r\n", "ab"),
       Post("Transfer-Encoding: gzip\r\nContent-Length: 2\r\n", "").size(), true, BodyFault::kMalformed},
      {"chunked after another coding", Post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"),
       Post("Transfer-Encoding: gzip, chunked\r\n", "").size(), true, BodyFault::kMalformed},
      {"chunked named twice", Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
       Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "").size(), true, BodyFault::kMalformed},
      {"a length with a sign", Post("Content-Length: +5\r\n", "abcde"), Post("Content-Length: +5\r\n", "").size(), true,
       BodyFault::kMalformed},
      {"two lengths in one field", Post("Content-Length: 5, 5\r\n", "abcde"),
       Post("Content-Length: 5, 5\r\n", "").size(), true, BodyFault::kMalformed},
      {"blanks before a colon", Post("Content-Length : 5\r\n", "abcde"), Post("Content-Length : 5\r\n", "").size(),
       true, BodyFault::kMalformed},
      {"a folded line", Post("Content-Length: 5\r\n 0\r\n", "abcde"), Post("Content-Length: 5\r\n 0\r\n", "").size(),
       true, BodyFault::kMalformed},
      {"blanks around a length", Post("Content-Length:  2 \r\n", "ab"), std::string::npos, true, BodyFault::kNone, 2},
      {"chunks with bare line feeds", Post("Transfer-Encoding: chunked\r\n", "1\na\n0\n\n"), std::string::npos, true,
       BodyFault::kNone, 1},
      {"a chunk size that is no number", Post("Transfer-Encoding: chunked\r\n", "zz\r\n"), std::string::npos, true,
       BodyFault::kMalformed},
      {"a chunk longer than its size", Post("Transfer-Encoding: chunked\r\n", "1\r\nab\r\n"),
       Post("Transfer-Encoding: chunked\r\n", "1\r\nab\r").size(), true, BodyFault::kMalformed, 1},
      {"a chunk size beyond any integer", Post("Transfer-Encoding: chunked\r\n", "fffffffffffffffffff\r\n"),
       std::string::npos, true, BodyFault::kMalformed},
      {"a size line without end", Post("Transfer-Encoding: chunked\r\n", std::string(5000, '1')),
       Post("Transfer-Encoding: chunked\r\n", "").size() + kMaxChunkLine + 2, true, BodyFault::kMalformed},
      {"chunks over the limit", Post("Transfer-Encoding: chunked\r\n", "60\r\n" + std::string(96, 'a') + "\r\n10\r\n"),
       std::string::npos, true, BodyFault::kTooLarge, 96},
      {"a trailer past its size",
       Post("Transfer-Encoding: chunked\r\n", "0\r\n" + std::string(kMaxChunkTrailer + 10, 'x')),
       Post("Transfer-Encoding: chunked\r\n", "0\r\n").size() + kMaxChunkTrailer + 2, true, BodyFault::kMalformed},
      {"a head past its size", "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a'), kMaxRequestHead + 1, true,
       BodyFault::kMalformed},
      {"a client that waits for 100 Continue", Post("Expect: 100-continue\r\nContent-Length: 4\r\n", ""),
       std::string::npos, false, BodyFault::kNone, 0, true},
  };
  for (const Case& c : cases) {
    std::size_t end = c.end == std::string::npos ? c.request.size() : c.end;
    const Framed want{c.done, c.fault, end, c.expectsContinue, c.bodyLeftUnread, c.bodyBytes};
    for (std::size_t piece : {c.request.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      Framed got = FeedInPieces(c.request, piece, 100);
      EXPECT_EQ(got, want) << c.name << ", in pieces of " << piece << ": used " << got.used << " of " << end
                           << ", done " << got.done << ", fault " << static_cast<int>(got.fault) << ", body "
                           << got.bodyBytes;
    }
  }
}

}  // namespace
}  // namespace tw::httpd
