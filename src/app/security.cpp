/*
 * Computes short SHA-256 and HMAC fingerprints of text, keeps a secret key in a file, and shortens
 * personal values for display. Both fingerprints check their text first, then go through sha256
 * and short_hex; keyed_hash takes its key as an argument and does not fetch it. audit_key ties the
 * key functions together: it works out the path, has the file read or made, and keeps the result
 * in a static for the rest of the process. mask_value stands apart and uses only the text helpers.
 */
#include "app/security.h"

#include <fcntl.h>
#include <mupdf/fitz.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/paths.h"
#include "app/process.h"
#include "app/unicode.h"

namespace xov {

namespace {

using Digest = std::array<unsigned char, 32>;

// Feeds the parts to one hash state in order, so the digest is that of their concatenation: {"ab",
// "c"} gives the same as {"abc"}. keyed_hash relies on this to put a pad before its message
// without copying.
Digest sha256(std::initializer_list<std::string_view> parts) {
  fz_sha256 state;
  Digest digest;
  fz_sha256_init(&state);
  for (std::string_view p : parts) {
    fz_sha256_update(&state, reinterpret_cast<const unsigned char*>(p.data()), p.size());
  }
  fz_sha256_final(&state, digest.data());
  return digest;
}

// The view points into the digest, which must outlive it.
std::string_view bytes(const Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// The first 8 bytes as 16 lower-case hex digits.
std::string short_hex(const Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// Refuses other malformed UTF-8 too, such as a cut-off sequence, so both hashes throw before
// anything is computed.
void require_utf8(std::string_view value) {
  // Rejects lone surrogates, which cannot be encoded as UTF-8.
  if (!text::is_valid_utf8(value)) throw std::runtime_error("the text cannot be encoded as UTF-8");
}

constexpr std::size_t kKeyBytes = 32;
// These bounds apply to reading: a file of 16 to 4096 bytes is accepted as a key, while a key made
// here has kKeyBytes.
constexpr std::size_t kShortestKey = 16;
constexpr std::size_t kLongestKey = 4096;

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t got = 0; got < n;) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until n bytes are there.
    const ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw std::runtime_error("no random bytes for the audit key");
    got += static_cast<std::size_t>(r);
  }
  return out;
}

// The file's bytes when it is a key; nothing otherwise.
std::optional<std::string> read_key(const std::string& path) {
  const process::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  // One byte more than the longest key: a larger file fills the buffer and is refused by its
  // length, without being read to its end.
  std::string key(kLongestKey + 1, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t r = ::read(fd.get(), key.data() + got, key.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got < kShortestKey || got > kLongestKey) return std::nullopt;
  key.resize(got);
  return key;
}

// Makes one level only, so make_key calls it for the upper folder first. A folder that is already
// there counts as success and keeps its mode.
bool make_folder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes a new key beside `path` and links it there, unless a key is there
// already. False when nothing could be written.
bool make_key(const std::string& path) {
  const std::string dir = paths::parent(path);
  if (!make_folder(paths::parent(dir)) || !make_folder(dir)) return false;
  const std::string key = random_bytes(kKeyBytes);
  // The scratch file stands in the key's own folder because neither a link nor a rename can cross
  // file systems.
  std::string scratch = dir + "/.audit.key.XXXXXX";
  process::Fd fd(::mkostemp(scratch.data(), O_CLOEXEC));  // owner-only
  if (fd.get() < 0) return false;
  // A short write counts as failure, and the data is synced before the file gets its final name,
  // so that name does not stand for a half-written key.
  const bool written =
      ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
      ::fsync(fd.get()) == 0;
  fd.reset();
  // A key made by another run in the meantime stays: neither the link nor
  // the rename (for file systems without links) replaces a file.
  bool placed = false;
  if (written) {
    // Each errno test belongs to the call just before it. EEXIST means that a key is already in
    // place, which is as good as placing this one; any other link error leads to the rename.
    placed =
        ::link(scratch.c_str(), path.c_str()) == 0 || errno == EEXIST ||
        ::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ||
        errno == EEXIST;
  }
  ::unlink(scratch.c_str());
  // True does not mean that the bytes made here were the ones kept, so the caller has to read the
  // file.
  return placed;
}

}  // namespace

std::string stable_hash(std::string_view value) {
  require_utf8(value);
  return short_hex(sha256({value}));
}

std::string keyed_hash(std::string_view key, std::string_view value) {
  require_utf8(value);
  // HMAC (RFC 2104) over SHA-256, whose block is 64 bytes.
  std::array<char, 64> block{};
  // A key longer than the block is replaced by its digest, a shorter one is padded with zeros: a
  // 32-byte key leaves 32 zero bytes. long_key is a named local because k may point into it.
  const Digest long_key = key.size() > block.size() ? sha256({key}) : Digest{};
  const std::string_view k = key.size() > block.size() ? bytes(long_key) : key;
  std::memcpy(block.data(), k.data(), k.size());
  std::array<char, 64> inner;
  std::array<char, 64> outer;
  for (std::size_t i = 0; i < block.size(); ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  const Digest first = sha256({{inner.data(), inner.size()}, value});
  return short_hex(sha256({{outer.data(), outer.size()}, bytes(first)}));
}

std::optional<std::string> audit_key_path(const char* xdg_config_home, const char* home) {
  std::string base;
  if (xdg_config_home && xdg_config_home[0] == '/') {
    base = xdg_config_home;
  } else if (home && home[0] == '/') {
    base = paths::join(home, ".config");
  } else {
    return std::nullopt;
  }
  return paths::join(paths::join(base, "xov-qel-engine"), "audit.key");
}

std::optional<std::string> read_or_make_key(const std::string& path) {
  if (std::optional<std::string> key = read_key(path)) return key;
  // There now: made by a run that started at the same time (or no key).
  if (::access(path.c_str(), F_OK) == 0) return read_key(path);
  if (!make_key(path)) return std::nullopt;
  // Reading the file back, instead of returning the bytes just made, gives two runs that start
  // together the same key.
  return read_key(path);
}

std::string audit_key() {
  // The static runs this once, even with several threads calling. If random_bytes throws, the
  // static stays unset and the next call tries again.
  static const std::string key = [] {
    const std::optional<std::string> path =
        audit_key_path(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (path) {
      if (std::optional<std::string> k = read_or_make_key(*path)) return *k;
    }
    return random_bytes(kKeyBytes);
  }();
  return key;
}

std::string mask_value(std::string_view kind, std::string_view value) {
  const std::u32string all = text::to_u32(value);
  const std::u32string v(text::trim(std::u32string_view(all)));
  if (v.empty()) return "";

  if (kind == "RUT") {
    std::u32string kept;
    for (char32_t c : v) {
      // Leaves out dots, hyphen and spaces: "12.345.678-5" becomes "123456785", whose last
      // character is the check character. With fewer than two characters kept, the value falls
      // through to the general mask at the end.
      if ((c >= '0' && c <= '9') || c == 'k' || c == 'K') kept += c;
    }
    if (kept.size() >= 2) {
      const std::u32string body = kept.substr(0, kept.size() - 1);
      char32_t dv = kept.back();
      if (dv == 'k') dv = 'K';
      // A body of one or two digits shows only its first, so "12-5" becomes "1.***.***-5" and not
      // the whole number.
      const std::u32string prefix = body.size() > 2 ? body.substr(0, 2) : body.substr(0, 1);
      return text::to_utf8(prefix) + ".***.***-" + text::to_utf8(dv);
    }
  } else if (kind == "correo" && v.find(U'@') != std::u32string::npos) {
    const std::size_t at = v.find(U'@');
    const std::u32string local = v.substr(0, at);
    return text::to_utf8(local.substr(0, 2)) + "***@" + text::to_utf8(v.substr(at + 1));
  } else if (kind == "telefono") {
    std::u32string digits;
    for (char32_t c : v) {
      if (text::is_decimal(c)) digits += c;
    }
    // With fewer than four digits nothing is shown, since the last four would be the whole number.
    if (digits.size() >= 4) return "***" + text::to_utf8(digits.substr(digits.size() - 4));
    return "***";
  }
  if (v.size() > 3) return text::to_utf8(v.substr(0, 3)) + "***";
  return "***";
}

}  // namespace xov
