#include "util/sniff.h"

#include <array>
#include <span>

namespace tw::util {
namespace {

constexpr size_t kSniffLen = 512;

bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }
bool IsTagTerminator(unsigned char c) { return c == ' ' || c == '>'; }

// A signature tried in table order; the first that matches names the type.
struct Sig {
  enum Kind { Exact, Masked, Html, Mp4, Text } kind;
  std::string_view pattern;
  std::string_view mask;
  bool skipWhitespace;
  std::string_view type;
};

bool MatchExact(std::string_view data, std::string_view pattern) { return data.starts_with(pattern); }

bool MatchMasked(std::string_view data, std::string_view pattern, std::string_view mask, bool skipWs) {
  if (skipWs) {
    size_t i = 0;
    while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
    data.remove_prefix(i);
  }
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// An HTML tag name, compared without case, that must be followed by a blank or ">".
bool MatchHtml(std::string_view data, std::string_view tag) {
  size_t i = 0;
  while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  if (data.size() < tag.size() + 1) return false;
  for (size_t k = 0; k < tag.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(data[k]);
    unsigned char t = static_cast<unsigned char>(tag[k]);
    if (t >= 'A' && t <= 'Z') b &= 0xDF;
    if (b != t) return false;
  }
  return IsTagTerminator(static_cast<unsigned char>(data[tag.size()]));
}

bool MatchMp4(std::string_view data) {
  if (data.size() < 12) return false;
  auto u = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  size_t boxSize = size_t(u(0)) << 24 | size_t(u(1)) << 16 | size_t(u(2)) << 8 | u(3);
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the minor version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool LooksBinary(std::string_view data) {
  for (unsigned char b : data) {
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return true;
  }
  return false;
}

using namespace std::string_view_literals;
constexpr std::string_view kHtml = "text/html; charset=utf-8";

constexpr std::array kHtmlTags = {"<!DOCTYPE HTML"sv, "<HTML"sv,  "<HEAD"sv,  "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
                                  "<DIV"sv,           "<FONT"sv,  "<TABLE"sv, "<A"sv,      "<STYLE"sv,  "<TITLE"sv,
                                  "<B"sv,             "<BODY"sv,  "<BR"sv,    "<P"sv,      "<!--"sv};

struct MaskedSig {
  std::string_view mask, pattern, type;
  bool skipWs;
};

const MaskedSig kMasked[] = {
    {"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, "text/xml; charset=utf-8"sv, true},
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv, false},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"sv, false},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"sv, false},
};

struct ExactSig {
  std::string_view pattern, type;
};

const ExactSig kExactEarly[] = {
    {"%PDF-"sv, "application/pdf"sv},
    {"%!PS-Adobe-"sv, "application/postscript"sv},
};

const MaskedSig kMaskedMedia[] = {
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x01\x00"sv, "image/x-icon"sv, false},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x02\x00"sv, "image/x-icon"sv, false},
    {"\xFF\xFF"sv, "BM"sv, "image/bmp"sv, false},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF87a"sv, "image/gif"sv, false},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF89a"sv, "image/gif"sv, false},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"sv, false},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv, false},
    {"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, "image/jpeg"sv, false},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00" "AIFF"sv, "audio/aiff"sv, false},
    {"\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"sv, false},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"sv, false},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"sv, false},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "AVI "sv, "video/avi"sv, false},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave"sv, false},
};

const ExactSig kExactLate[] = {
    {"\x00\x01\x00\x00"sv, "font/ttf"sv},
    {"OTTO"sv, "font/otf"sv},
    {"ttcf"sv, "font/collection"sv},
    {"wOFF"sv, "font/woff"sv},
    {"wOF2"sv, "font/woff2"sv},
    {"\x1F\x8B\x08"sv, "application/x-gzip"sv},
    {"PK\x03\x04"sv, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"sv},
    {"\x00\x61\x73\x6D"sv, "application/wasm"sv},
};

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  for (auto tag : kHtmlTags) {
    if (MatchHtml(data, tag)) return std::string(kHtml);
  }
  for (const auto& s : kMasked) {
    if (MatchMasked(data, s.pattern, s.mask, s.skipWs)) return std::string(s.type);
  }
  for (const auto& s : kExactEarly) {
    if (MatchExact(data, s.pattern)) return std::string(s.type);
  }
  for (const auto& s : kMaskedMedia) {
    if (MatchMasked(data, s.pattern, s.mask, s.skipWs)) return std::string(s.type);
  }
  if (MatchMp4(data)) return "video/mp4";
  if (MatchExact(data, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (data.size() >= 36 && data[34] == 'L' && data[35] == 'P') return "application/vnd.ms-fontobject";
  for (const auto& s : kExactLate) {
    if (MatchExact(data, s.pattern)) return std::string(s.type);
  }
  return LooksBinary(data) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace tw::util
