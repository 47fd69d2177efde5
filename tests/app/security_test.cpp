#include "app/security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/support.h"

namespace xov {
namespace {

using testing::TempDir;

TEST(Security, MaskValue) {
  const struct {
    const char* kind;
    const char* value;
    const char* masked;
  } cases[] = {
      {"RUT", "12.345.678-5", "12.***.***-5"},
      {"RUT", " 1.000.005-k ", "10.***.***-K"},
      {"RUT", "1.234.567-4", "12.***.***-4"},
      {"RUT", "12-3", "1.***.***-3"},
      {"RUT", "5-3", "5.***.***-3"},
      {"RUT", "k1234567-5", "k1.***.***-5"},
      {"RUT", "RUT: 5", "RUT***"},
      {"RUT", "K", "***"},
      {"RUT", "\xEF\xBC\x91\xEF\xBC\x92.345.678-5", "34.***.***-5"},
      {"correo", "usuario@dominio", "us***@dominio"},
      {"correo", "@dominio", "***@dominio"},
      {"correo", "a@b@c", "a***@b@c"},
      {"correo", "\xC3\xB1u@x.cl", "\xC3\xB1u***@x.cl"},  // code points, not bytes
      {"correo", "sin arroba", "sin***"},
      {"telefono", "+56 9 1234 5678", "***5678"},
      {"telefono", "+56 12", "***5612"},
      {"telefono", "12-3", "***"},
      {"telefono", "fono", "***"},
      // Digits of other scripts count and keep their script.
      {"telefono", "9\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", "***\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4"},
      {"cuenta_bancaria", "12345678901", "123***"},
      {"cuenta_bancaria", "transferencia", "tra***"},
      {"direccion", "calle Los Robles 1234", "cal***"},
      {"dato_sensible", "acoso", "aco***"},
      {"qr", "QR", "***"},
      {"qr",
       "C\xC3\xB3"
       "digo QR",
       "C\xC3\xB3"
       "d***"},
      {"otro", "abcd", "abc***"},
      {"otro", "abc", "***"},
      {"otro",
       "\xC2\xA0"
       "abcd\xE3\x80\x80",
       "abc***"},  // trimmed with the engine's set
      {"RUT", " \t\n", ""},
      {"correo", "", ""},
      {"telefono", "\xE2\x80\x83", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_value(c.kind, c.value), c.masked) << c.kind << " " << c.value;
  }
}

TEST(Security, StableHash) {
  EXPECT_EQ(stable_hash("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(stable_hash(""), "e3b0c44298fc1c14");
  // No normalisation: case, white space and accents all change the hash.
  EXPECT_NE(stable_hash("abc"), stable_hash("ABC"));
  EXPECT_NE(stable_hash("abc"), stable_hash("abc "));
  EXPECT_NE(stable_hash("calle"), stable_hash("cAlle"));
  EXPECT_NE(stable_hash("direccion"), stable_hash("direcci\xC3\xB3n"));
  // A lone surrogate (as CESU bytes) cannot be UTF-8.
  EXPECT_THROW(stable_hash("a\xED\xA0\x80"), std::exception);
}

TEST(Security, KeyedHashIsHmacSha256) {
  // RFC 4231 cases 1, 2 and 6 (a key longer than the block is hashed
  // first), and keys of exactly one block and one byte more.
  const struct {
    std::string key;
    const char* value;
    const char* hash;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db3853"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f"},
      {std::string(64, 'k'), "12.345.678-5", "c255999c768b9061"},
      {std::string(65, 'k'), "12.345.678-5", "60bfe67265b47de1"},
  };
  for (const auto& c : cases) EXPECT_EQ(keyed_hash(c.key, c.value), c.hash) << c.value;
  EXPECT_NE(keyed_hash("", "abc"), stable_hash("abc"));
  EXPECT_THROW(keyed_hash("k", "a\xED\xA0\x80"), std::exception);
}

TEST(AuditKey, PathFollowsTheConfigFolder) {
  const struct {
    const char* xdg;
    const char* home;
    std::optional<std::string> path;
  } cases[] = {
      {"/cfg", "/home/ana", "/cfg/xov-qel-engine/audit.key"},
      {nullptr, "/home/ana", "/home/ana/.config/xov-qel-engine/audit.key"},
      {"", "/home/ana", "/home/ana/.config/xov-qel-engine/audit.key"},
      {"cfg", "/home/ana", "/home/ana/.config/xov-qel-engine/audit.key"},
      {nullptr, nullptr, std::nullopt},
      {"cfg", "home", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audit_key_path(c.xdg, c.home), c.path) << (c.xdg ? c.xdg : "-");
  }
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(AuditKey, MadeOnceOwnerOnlyAndKeptAcrossRuns) {
  TempDir tmp;
  const std::string dir = tmp.file("cfg/xov-qel-engine");
  const std::string path = dir + "/audit.key";
  // Runs that start at once all end with the one key that was linked.
  std::vector<std::optional<std::string>> keys(8);
  std::vector<std::thread> runs;
  for (auto& k : keys) runs.emplace_back([&k, &path] { k = read_or_make_key(path); });
  for (std::thread& t : runs) t.join();
  ASSERT_TRUE(keys[0]);
  EXPECT_EQ(keys[0]->size(), 32u);
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
  EXPECT_EQ(testing::read_file(path), *keys[0]);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(tmp.file("cfg")), 0700u);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, std::set<std::string>{"audit.key"});
  EXPECT_EQ(read_or_make_key(path), keys[0]);
}

TEST(AuditKey, NothingWhereNoKeyCanBeKept) {
  TempDir tmp;
  // Too short to be a key: left as it is.
  const std::string short_key = tmp.file("short.key");
  testing::write_file(short_key, "abc");
  EXPECT_EQ(read_or_make_key(short_key), std::nullopt);
  EXPECT_EQ(testing::read_file(short_key), "abc");
  // A folder where the file should be, and a folder that cannot be made.
  std::filesystem::create_directories(tmp.file("dir.key"));
  EXPECT_EQ(read_or_make_key(tmp.file("dir.key")), std::nullopt);
  testing::write_file(tmp.file("file"), "x");
  EXPECT_EQ(read_or_make_key(tmp.file("file/xov-qel-engine/audit.key")), std::nullopt);
  // A key someone placed there is taken as it is.
  const std::string placed = tmp.file("placed.key");
  testing::write_file(placed, std::string(20, 'z'));
  EXPECT_EQ(read_or_make_key(placed), std::string(20, 'z'));
}

}  // namespace
}  // namespace xov
