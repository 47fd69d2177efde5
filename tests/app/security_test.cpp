#include "app/security.h"

#include <gtest/gtest.h>

namespace xov {
namespace {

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

}  // namespace
}  // namespace xov
