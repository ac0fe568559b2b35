#pragma once
// One HTTP request through libcurl, the client the tests talk to servers with.

#include <curl/curl.h>
#include <strings.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::test {

struct CurlReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
    }
    return out;
  }
};

// A libcurl handle set up for `url` with the request header lines `headers`, and the list of
// those lines, which must outlive the transfer.
struct CurlEasy {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle{nullptr, curl_easy_cleanup};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, curl_slist_free_all};
  CURL* get() const { return handle.get(); }
};

inline CurlEasy OpenCurl(const std::string& url, const std::vector<std::string>& headers) {
  CurlEasy curl;
  curl.handle.reset(curl_easy_init());
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl.headers.reset(list);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  return curl;
}

// A response header line as its name and value (the spaces after the colon and the line end
// taken off); nullopt for a line that is no header field.
inline std::optional<std::pair<std::string, std::string>> HeaderField(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return std::pair(std::string(line.substr(0, colon)), std::string(value));
}

// One request through libcurl. `prepare` may set further options (a mime body, a method).
inline CurlReply CurlRequest(const std::string& url, const std::vector<std::string>& headers = {},
                             const std::function<void(CURL*)>& prepare = {}) {
  CurlReply out;
  CurlEasy curl = OpenCurl(url, headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  auto onBody = +[](char* data, size_t size, size_t n, void* user) -> size_t {
    static_cast<CurlReply*>(user)->body.append(data, size * n);
    return size * n;
  };
  auto onHeader = +[](char* data, size_t size, size_t n, void* user) -> size_t {
    if (auto field = HeaderField(std::string_view(data, size * n))) {
      static_cast<CurlReply*>(user)->headers.push_back(*std::move(field));
    }
    return size * n;
  };
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &out);
  if (prepare) prepare(curl.get());
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &out.status);
  }
  return out;
}

// A body of the given type, sent with POST (or `method`).
inline CurlReply CurlPost(const std::string& url, const std::string& contentType, const std::string& body,
                          const std::string& method = "POST") {
  std::vector<std::string> headers;
  if (!contentType.empty()) headers.push_back("Content-Type: " + contentType);
  return CurlRequest(url, headers, [&](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  });
}

// One part of a multipart/form-data body; a part with a file name is an upload.
struct MimePart {
  std::string name;
  std::string data;
  std::string fileName;
};

// Posts the parts as multipart/form-data, encoded by libcurl as browsers do.
inline CurlReply CurlPostMultipart(const std::string& url, const std::vector<MimePart>& parts) {
  curl_mime* mime = nullptr;
  CurlReply reply = CurlRequest(url, {}, [&](CURL* curl) {
    mime = curl_mime_init(curl);
    for (const auto& p : parts) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (!p.fileName.empty()) curl_mime_filename(part, p.fileName.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  });
  curl_mime_free(mime);
  return reply;
}

}  // namespace tw::test
