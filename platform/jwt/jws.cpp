/*
 * Builds and checks HMAC-signed compact tokens. Sign encodes the header and claims, computes the
 * MAC over that joined text and appends it. Verify goes the other way: it splits the token, reads
 * the algorithm from the header, recomputes the MAC over the text as received, and decodes the
 * claims only after the two match. Both share Mac and AlgorithmName, so signing and checking agree
 * on hashes and names.
 */
#include "platform/jwt/jws.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/crypto/base64.h"
#include "platform/crypto/constant_time.h"
#include "platform/crypto/hmac.h"
#include "platform/jwt/errors.h"
#include "platform/jwt/json_object.h"

namespace quenlow::jwt {
namespace {

using crypto::Base64Encoding;
using internal::Malformed;

crypto::HashAlgorithm HashOf(Algorithm alg) {
  switch (alg) {
    case Algorithm::kHS256:
      return crypto::HashAlgorithm::kSha256;
    case Algorithm::kHS384:
      return crypto::HashAlgorithm::kSha384;
    case Algorithm::kHS512:
      return crypto::HashAlgorithm::kSha512;
  }
  // Reached only for a value outside the enumerators; AlgorithmName falls back to the matching
  // "HS256", so header and MAC still agree.
  return crypto::HashAlgorithm::kSha256;
}

Result<std::string> Mac(Algorithm alg, std::string_view key, std::string_view signing_input) {
  return crypto::Hmac(HashOf(alg), key, signing_input);
}

Result<std::string> DecodePart(std::string_view part, std::string_view what) {
  Result<std::string> bytes = crypto::Base64Decode(part, Base64Encoding::kRawUrl);
  if (!bytes) return Malformed(fmt::format("{}: {}", what, bytes.error().message()));
  return bytes;
}

// The algorithm the header names, when it is one this codec accepts.
Result<Algorithm> HeaderAlgorithm(const boost::json::object& header) {
  // Tested before "alg", so a header with "crit" and no "alg" is unverifiable rather than
  // malformed.
  if (header.contains("crit")) {
    return Error::WithMessage("token is unverifiable: unsupported critical header extensions",
                              ErrTokenUnverifiable());
  }
  const boost::json::value* alg = header.if_contains("alg");
  if (alg == nullptr) return Malformed("header has no \"alg\"");
  if (!alg->is_string()) return Malformed("header \"alg\" is not a string");
  const boost::json::string& name = alg->get_string();
  for (Algorithm a : {Algorithm::kHS256, Algorithm::kHS384, Algorithm::kHS512}) {
    // An exact comparison: "hs256" and "HS256 " match nothing and fall through to the refusal.
    if (name == AlgorithmName(a)) return a;
  }
  // The name is attacker's text; it is not echoed into messages that end up in logs.
  return Error::WithMessage(
      "token is unverifiable: signing method is not one of HS256, HS384, HS512",
      ErrTokenUnverifiable());
}

}  // namespace

std::string_view AlgorithmName(Algorithm alg) {
  switch (alg) {
    case Algorithm::kHS256:
      return "HS256";
    case Algorithm::kHS384:
      return "HS384";
    case Algorithm::kHS512:
      return "HS512";
  }
  return "HS256";
}

Result<std::string> Sign(std::string_view claims_json, std::string_view key, Algorithm alg) {
  if (key.empty()) return ErrInvalidKey();
  // The doubled braces are fmt's escape for single ones.
  const std::string header = fmt::format(R"({{"alg":"{}","typ":"JWT"}})", AlgorithmName(alg));
  std::string token = crypto::Base64Encode(header, Base64Encoding::kRawUrl);
  token += '.';
  token += crypto::Base64Encode(claims_json, Base64Encoding::kRawUrl);
  // At this point token is exactly header "." claims, the text to be signed, so the MAC must be
  // taken before the second dot is added.
  Result<std::string> sig = Mac(alg, key, token);
  if (!sig) return sig.error();
  token += '.';
  token += crypto::Base64Encode(*sig, Base64Encoding::kRawUrl);
  return token;
}

Result<VerifiedToken> Verify(std::string_view token, std::string_view key) {
  if (key.empty()) return ErrInvalidKey();
  if (token.size() > kMaxTokenSize) {
    return Malformed(fmt::format("token is larger than {} bytes", kMaxTokenSize));
  }
  const size_t dot1 = token.find('.');
  // Without a first dot, dot2 becomes npos as well; searching from npos + 1 would wrap round to 0.
  // For "aa.bb.cc", dot1 is 2, dot2 is 5, and the search for a third dot starts at 6.
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return Malformed("token contains an invalid number of segments");
  }
  // The MAC covers the encoded text, not the decoded bytes, so any change of spelling breaks it.
  // In "aa.bb.cc" this is "aa.bb", and claims_part is substr(3, 2), "bb". These are views into
  // token, which must outlive them.
  const std::string_view signing_input = token.substr(0, dot2);
  const std::string_view header_part = token.substr(0, dot1);
  const std::string_view claims_part = token.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view signature_part = token.substr(dot2 + 1);

  Result<std::string> header_json = DecodePart(header_part, "header");
  if (!header_json) return header_json.error();
  Result<boost::json::object> header = internal::ParseObject(*header_json, "header");
  if (!header) return header.error();
  // The header is untrusted here: it can only choose among the three HMAC hashes, and the key
  // stays the caller's.
  Result<Algorithm> alg = HeaderAlgorithm(*header);
  if (!alg) return alg.error();

  Result<std::string> signature = DecodePart(signature_part, "signature");
  if (!signature) return signature.error();
  Result<std::string> expected = Mac(*alg, key, signing_input);
  if (!expected) return expected.error();
  // The comparison is on decoded bytes. An empty signature part is valid base64url, so it gets as
  // far as this and is refused here.
  if (!crypto::ConstantTimeEqual(*signature, *expected)) return ErrSignatureInvalid();

  // Claims that are not base64url are reported as malformed only if their signature matched;
  // otherwise the signature error comes first. Their JSON is not checked at all.
  Result<std::string> claims_json = DecodePart(claims_part, "claims");
  if (!claims_json) return claims_json.error();
  return VerifiedToken{*alg, std::move(*header_json), std::move(*claims_json)};
}

}  // namespace quenlow::jwt
