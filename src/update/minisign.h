#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zentoria::update {

// A minisign public key: algorithm "Ed", key id, Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// A minisign signature file, read but not checked yet.
struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The setting's text: Base64 of a public-key file, or the key line of one.
std::expected<PublicKey, std::string> parse_public_key(std::string_view setting);
// The text of a signature file (four lines).
std::expected<Signature, std::string> parse_signature(std::string_view file);

// BLAKE2b-512 fed piece by piece, so a package is hashed while it streams.
class PackageHash {
 public:
  PackageHash();
  void update(std::string_view bytes);
  std::array<unsigned char, 64> finish();

 private:
  alignas(64) unsigned char m_state[384];
};

// Key id, algorithm, the file's signature, the global signature and the trusted comment, which
// must equal `expected_comment` exactly.
std::expected<void, std::string> verify_signature(const PublicKey& key, const Signature& sig,
                                                  const std::array<unsigned char, 64>& file_hash,
                                                  std::string_view expected_comment);

}  // namespace zentoria::update
