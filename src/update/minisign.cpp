/*
 * Decodes minisign public keys and signature files, and checks a package's hash against them. The
 * parse functions check only the shape and copy fields from fixed offsets; nothing they return is
 * proven until verify_signature succeeds. PackageHash produces the hash that verify_signature
 * takes: pass every byte of the package through update in order, then call finish once.
 */
#include "update/minisign.h"

#include "base/base64.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zentoria::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines are views into `text`, which must outlive them. A carriage return at a line's end and
// empty lines at the end of the text are dropped; empty lines in between stay and count.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::expected<PublicKey, std::string> key_from_bytes(std::string_view bytes) {
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is checked
  // before the fixed-length copies below.
  if (bytes.size() != 42 || bytes.substr(0, 2) != "Ed") return std::unexpected("clé publique illisible");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
  std::memcpy(key.key.data(), bytes.data() + 10, 32);
  return key;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view setting) {
  auto decoded = base::base64_decode(setting);
  if (!decoded) return std::unexpected("clé publique illisible");
  // A bare key line decodes straight to 42 bytes; any other length is read as the text of a key
  // file, whose second line is decoded in turn.
  if (decoded->size() == 42) return key_from_bytes(*decoded);
  auto lines = lines_of(*decoded);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected("clé publique illisible");
  auto key = base::base64_decode(lines[1]);
  if (!key) return std::unexpected("clé publique illisible");
  return key_from_bytes(*key);
}

std::expected<Signature, std::string> parse_signature(std::string_view file) {
  auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected("signature illisible");
  auto sig = base::base64_decode(lines[1]);
  auto global = base::base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The copies below
  // rely on both sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected("signature illisible");
  Signature out;
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  // The two marks differ only in the case of the second letter. Both are read here;
  // verify_signature refuses the one that is not prehashed.
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected("signature illisible");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

PackageHash::PackageHash() {
  // The class keeps the libsodium state as raw bytes, so its header does not need sodium.h. The
  // build stops here if that state outgrows the buffer.
  static_assert(sizeof(m_state) >= sizeof(crypto_generichash_state));
  // No key and a 64-byte result; the length must match the array filled by finish.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state), nullptr, 0, 64);
}

void PackageHash::update(std::string_view bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Closes the state: no update or second finish may follow on the same object.
std::array<unsigned char, 64> PackageHash::finish() {
  std::array<unsigned char, 64> out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state), out.data(), out.size());
  return out;
}

std::expected<void, std::string> verify_signature(const PublicKey& key, const Signature& sig,
                                                  const std::array<unsigned char, 64>& file_hash,
                                                  std::string_view expected_comment) {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return std::unexpected("vérification indisponible");
  // The id is only a label that gives a clearer error; the signature check below is what proves
  // the key.
  if (sig.key_id != key.key_id) return std::unexpected("signature d'une autre clé");
  // The legacy form signs the whole file, which would have to be held in memory.
  if (!sig.prehashed) return std::unexpected("algorithme de signature refusé");
  if (crypto_sign_verify_detached(sig.signature.data(), file_hash.data(), file_hash.size(), key.key.data()) != 0)
    return std::unexpected("signature invalide");
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this very signature.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return std::unexpected("commentaire de confiance altéré");
  // Compared last, once the comment is proven. Without this, a validly signed package of another
  // version would pass.
  if (sig.trusted_comment != expected_comment) return std::unexpected("paquet signé pour une autre version");
  return {};
}

}  // namespace zentoria::update
