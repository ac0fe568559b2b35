#pragma once
// Recomputes an AWS Signature Version 4 from a request as it arrived, so tests can check the
// signature the client produced.

#include <string>
#include <utility>
#include <vector>

namespace tw::queue::test {

struct SignedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // as sent, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Authorization {
  std::string accessKey, date, region, service;
  std::vector<std::string> signedHeaders;
  std::string signature;
};

// Splits "AWS4-HMAC-SHA256 Credential=K/D/R/S/aws4_request, SignedHeaders=a;b, Signature=X".
bool ParseAuthorization(const std::string& header, Authorization& out);

// The hex signature of `request` for the headers named, the time in its X-Amz-Date header, and
// the scope of `auth`.
std::string ComputeSignature(const SignedRequest& request, const std::vector<std::string>& signedHeaders,
                             const std::string& secret, const std::string& region, const std::string& service);

}  // namespace tw::queue::test
