#include "app/detectors/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/detectors/rut.h"
#include "app/security.h"
#include "app/unicode.h"
#include "support/support.h"

namespace xov {
namespace {

const TypeSet kAllTypes = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                           "direccion", "dato_sensible", "qr"};

// (type, value, key) of every detection in `text`.
struct Hit {
  std::string type, value, key;
  bool operator==(const Hit&) const = default;
};
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Hit& h) {
  return os << "{" << h.type << ", " << h.value << ", " << h.key << "}";
}
std::vector<Hit> hits(const std::string& text, const TypeSet& types = kAllTypes,
                      bool natural_only = true) {
  std::vector<Hit> out;
  for (const Detection& d : _detect_text(text::to_u32(text), &types, natural_only)) {
    out.push_back({d.type, d.value, d.key});
  }
  return out;
}
std::vector<std::string> values(const std::string& text, const std::string& type) {
  std::vector<std::string> out;
  for (const Hit& h : hits(text, {type})) out.push_back(h.value);
  return out;
}

using V = std::vector<std::string>;

TEST(Catalogue, Phone) {
  const struct {
    const char* text;
    V found;
  } cases[] = {
      {"+56 9 1234 5678", {"+56 9 1234 5678"}},
      {"56 9 1234 5678", {"56 9 1234 5678"}},
      {"+56912345678", {"+56912345678"}},
      {"912345678", {"912345678"}},
      {"09 8765 4321", {"09 8765 4321"}},
      {"41 234 5678", {"41 234 5678"}},
      {"041 234 5678", {"041 234 5678"}},
      {"46 234 5678", {"46 234 5678"}},
      {"22 345 6789", {"22 345 6789"}},
      {"234567890", {"234567890"}},
      {"9 1234 5678 9 8765 4321", {"9 1234 5678", "9 8765 4321"}},
      {"+56\xC2\xA0"
       "9\xC2\xA0"
       "1234\xC2\xA0"
       "5678",
       {"+56\xC2\xA0"
        "9\xC2\xA0"
        "1234\xC2\xA0"
        "5678"}},
      // A line break ends a number (the page's layout may say it only wraps
      // it: see the layout tests).
      {"9 1234\n5678", {}},
      {"53\n1180907", {}},
      {"27116\n2712", {}},
      {"9\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8",  // Arabic-Indic
       {"9\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8"}},
      {"\xEF\xBC\x99"
       "12345678",
       {}},  // full-width 9: the literal digits are ASCII
      // Landlines of the national numbering plan as letterheads write them.
      // The older rule rejected these three; every landline has had nine
      // digits since 2013, and this is how Santiago's and the regions' are
      // written, so they are phone numbers now.
      {"(41) 234 5678", {"(41) 234 5678"}},
      {"2 2345 6789", {"2 2345 6789"}},
      {"+56 2 2345 6789", {"+56 2 2345 6789"}},
      {"(2) 2345 6789", {"(2) 2345 6789"}},
      {"Fono (02) 2345-6789.", {"(02) 2345-6789"}},
      {"(32) 231 6648", {"(32) 231 6648"}},
      {"+56 32 231 6648", {"+56 32 231 6648"}},
      {"+56 (32) 231-6648", {"+56 (32) 231-6648"}},
      {"+56-2-2345-6789", {"+56-2-2345-6789"}},
      {"(9) 8765 4321", {"(9) 8765 4321"}},
      // Where the older rule matches, its match stands as it is: a
      // parenthesis or a dash before it is not taken in.
      {"(+56 9 1234 5678)", {"+56 9 1234 5678"}},
      {"(+56) 9 1234 5678", {"9 1234 5678"}},
      {"+56-9 8765 4321", {"9 8765 4321"}},
      {"(+56 9 1234 5678) o (2) 2345 6789", {"+56 9 1234 5678", "(2) 2345 6789"}},
      // Still not phone numbers: too many digits, too few, a Santiago number
      // glued to another digit.
      {"9123456789", {}},
      {"12345678901", {}},
      {"(2) 2345 67890", {}},
      {"(2) 2345 678", {}},
      {"12 2345 6789", {}},
      {"(32) 231 66481", {}},
      {"\xD9\xA1"
       "912345678",
       {}},  // preceded by a digit of another script
  };
  for (const auto& c : cases) EXPECT_EQ(values(c.text, "telefono"), c.found) << c.text;
  EXPECT_EQ(hits("(2) 2345-6789", {"telefono"})[0].key, "223456789");
  EXPECT_EQ(hits("+56 (32) 231 6648", {"telefono"})[0].key, "56322316648");

  EXPECT_EQ(hits("(+56) 9 1234 5678", {"telefono"})[0].key, "912345678");
  EXPECT_EQ(hits("+56 9 1234 5678", {"telefono"})[0].key, "56912345678");
  EXPECT_EQ(hits("9 1234 5678", {"telefono"})[0].key, "912345678");
  EXPECT_EQ(hits("9\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4 5678", {"telefono"})[0].key,
            "9\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4"
            "5678");
}

// The written forms only add numbers where the older rule finds none: over
// many generated texts of digits, separators and parentheses, the
// candidates are exactly the older rule's matches, with their spans, and
// written ones that overlap none of them, in order of their starts.
TEST(Catalogue, PhoneCandidatesKeepEveryMatchOfTheOlderRule) {
  static const Pattern kOlder{
      R"re((?<!\d)(?:\+?56\s*)?(?:0?9\s*\d{4}\s*\d{4}|0?4[1-5]\s*\d{3}\s*\d{4}|[2-9]\d\s*\d{3}\s*\d{4})(?!\d))re"};
  const char32_t alphabet[] = {U'0', U'2', U'3', U'4', U'5',  U'6', U'9', U' ',
                               U'-', U'(', U')', U'+', U'\n', U'a', U'1', U'7'};
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  int older_matches = 0, written_matches = 0;
  for (int n = 0; n < 20000; ++n) {
    std::u32string t;
    const std::size_t len = 8 + next() % 24;
    for (std::size_t i = 0; i < len; ++i) {
      // Mostly digits, so that numbers of the right length come up often.
      t += next() % 3 ? static_cast<char32_t>(U'0' + next() % 10)
                      : alphabet[next() % std::size(alphabet)];
    }
    const std::vector<Pattern::Match> older = kOlder.find_all(t);
    std::vector<Pattern::Match> rest;
    std::size_t k = 0;
    const std::vector<Pattern::Match> all = _phone_candidates(Pattern::Subject(t));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.start < b.start;
    })) << text::to_utf8(t);
    for (const Pattern::Match& m : all) {
      if (k < older.size() && older[k].start == m.start && older[k].end == m.end) {
        ++k;
      } else {
        rest.push_back(m);
      }
    }
    EXPECT_EQ(k, older.size()) << text::to_utf8(t);
    for (const Pattern::Match& m : rest) {
      ++written_matches;
      for (const Pattern::Match& o : older) {
        EXPECT_TRUE(m.end <= o.start || o.end <= m.start) << text::to_utf8(t);
      }
    }
    older_matches += static_cast<int>(older.size());
  }
  EXPECT_GT(older_matches, 1000);
  EXPECT_GT(written_matches, 100);
}

// Document numbers, decimals and fractions are no telephones; telephones
// beside them still are.
TEST(Catalogue, OtherNumbersAreNoPhones) {
  const struct {
    const char* text;
    V found;
  } cases[] = {
      {"la solicitud de ingreso N\xC2\xB0 317206459 de la Oficina de Partes", {}},
      {"N\xC2\xBA 317206459", {}},
      {"No. 317206459", {}},
      {"n\xC2\xB0"
       "317206459",
       {}},
      {"Folio: 317206459", {}},
      {"ROL 317206459", {}},
      {"ingreso 317206459", {}},
      {"operaci\xC3\xB3n 317206459", {}},
      {"operacion # 317206459", {}},
      {"boleta 317206459", {}},
      {"Factura 0317206459", {}},
      {"expediente 317206459", {}},
      {"n\xC3\xBAmero 317206459", {}},
      {"1.602176634", {}},
      {"147546029/534618434", {}},
      {"0,912345678", {}},
      // Near misses: a mobile's digits after "número", a grouped number after
      // a document word, a word that only ends in one, no dot after "No", a
      // telephone after a sentence's full stop, telephones around a slash.
      {"al n\xC3\xBAmero 912345678", {"912345678"}},
      {"al numero 56912345678", {"56912345678"}},
      {"folio 9 1234 5678", {"9 1234 5678"}},
      {"control 317206459", {"317206459"}},
      {"No 317206459", {"317206459"}},
      {"Fono. 317206459", {"317206459"}},
      {"fin. 912345678", {"912345678"}},
      {"912345678/987654321", {"912345678", "987654321"}},
      {"2 2345 6789/9 8765 4321", {"2 2345 6789", "9 8765 4321"}},
      {"N\xC2\xB0\n317206459", {"317206459"}},  // the word stands on another line
  };
  for (const auto& c : cases) EXPECT_EQ(values(c.text, "telefono"), c.found) << c.text;
}

// A RUT's dots group its thousands, both or none; a RUT inside a longer
// hyphenated code is part of that code.
TEST(Catalogue, RutsAreNoDecimalsNorPartsOfCodes) {
  const struct {
    const char* text;
    V found;
  } cases[] = {
      {"12.345.678-5", {"12.345.678-5"}},
      {"12345678-5", {"12345678-5"}},
      {"(1.234.567-4)", {"1.234.567-4"}},
      {"RUT 9613921-7.", {"9613921-7"}},
      {"12.345678-5", {}},
      {"12345.678-5", {}},
      {"0.666667 1", {}},  // 0666667-1 has the right check character
      {"20.285714\n0", {}},
      {"ISBN 0-9613921-7-7", {}},
      {"9613921-7-7", {}},
      // A line break before the check character ends the candidate where no
      // layout says that it only wraps the value.
      {"12.345.678\n5", {}},
      {"12.345.678-\n\n5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(values(c.text, "RUT"), c.found) << c.text;
  EXPECT_TRUE(validate_rut("0666667-1"));
  EXPECT_TRUE(validate_rut("20285714-0"));
}

TEST(Catalogue, BankAccountsAsBanksPrintThem) {
  const struct {
    const char* text;
    V found;
  } cases[] = {
      {"Banco BCI 000-48213-75", {"000-48213-75"}},
      {"Cuenta corriente 12-34567-8.", {"12-34567-8"}},
      {"Banco 0012 3456 7890", {"0012 3456 7890"}},
      {"Banco 0012\xC2\xA0"
       "3456",
       {"0012\xC2\xA0"
        "3456"}},
      // Unbroken runs read as before, whatever follows them.
      {"banco 12345678 90", {"12345678"}},
      {"Banco 12345678-5", {"12345678"}},
      {"banco 12-3456789", {"3456789"}},
      // Too few digits, a wider gap, a line break, glued to letters; a date,
      // a time, an amount, a telephone number.
      {"banco 12-345", {"banco"}},
      {"banco 0012  3456 7890", {"banco"}},
      {"banco 0012 3456\n7890", {"0012 3456"}},
      {"banco 12-34567kg", {"banco"}},
      {"transferencia del 12-03-2024", {"transferencia"}},
      {"dep\xC3\xB3sito 15/03/2026 10:42", {"dep\xC3\xB3sito"}},
      {"transferencia de $ 150 000", {"transferencia"}},
      {"banco, fono 9 1234 5678", {"banco"}},
      {"banco (2) 2345 6789", {"banco"}},
  };
  for (const auto& c : cases) EXPECT_EQ(values(c.text, "cuenta_bancaria"), c.found) << c.text;
  // The key stays the window's.
  EXPECT_EQ(hits("Banco BCI 000-48213-75", {"cuenta_bancaria"})[0].key,
            stable_hash("Banco BCI 000-48213-75"));
}

// Over texts without group separators, the first account of a stretch is
// BANK_NUMBER's first match in it.
TEST(Catalogue, UnbrokenAccountsAreBankNumbers) {
  const char32_t alphabet[] = {U'a', U'_', U'.', U'\n', U'\u00B2', U'\u0661', U'x', U'/'};
  std::uint32_t state = 777;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  int numbers = 0;
  for (int n = 0; n < 20000; ++n) {
    std::u32string t;
    const std::size_t len = 4 + next() % 30;
    for (std::size_t i = 0; i < len; ++i) {
      t += next() % 4 ? static_cast<char32_t>(U'0' + next() % 10)
                      : alphabet[next() % std::size(alphabet)];
    }
    Pattern::Match want{}, got{};
    const bool expected = BANK_NUMBER.first(Pattern::Subject(t), want);
    ASSERT_EQ(_first_account(t, 0, t.size(), nullptr, got), expected) << text::to_utf8(t);
    if (!expected) continue;
    ++numbers;
    EXPECT_EQ(got.start, want.start) << text::to_utf8(t);
    EXPECT_EQ(got.end, want.end) << text::to_utf8(t);
  }
  EXPECT_GT(numbers, 1000);
}

TEST(Catalogue, Email) {
  const struct {
    const char* text;
    V found;
  } cases[] = {
      {"Escriba a juana.perez@example.com.", {"juana.perez@example.com"}},
      {"x_y%z+w-1@dom-1.example.org", {"x_y%z+w-1@dom-1.example.org"}},
      {"\xC3\xB1juan.perez@mail.cl", {".perez@mail.cl"}},  // starts at the full stop
      {"perez\xC3\xB1@mail.cl", {}},                       // non-ASCII letter right before "@"
      {"juan@mail.c", {}},
      {"juan@mail.cl\xC3\xB1", {}},  // no boundary before a letter, and no shorter TLD
      {"JUAN@MAIL.CL", {"JUAN@MAIL.CL"}},
  };
  for (const auto& c : cases) EXPECT_EQ(values(c.text, "correo"), c.found) << c.text;
  EXPECT_EQ(hits("Juana.Perez@Example.COM", {"correo"})[0].key, "juana.perez@example.com");
}

TEST(Catalogue, BankPhrasesAndWindow) {
  EXPECT_EQ(values("Bancos y transferencias; DEP\xC3\x93SITO", "cuenta_bancaria"),
            V({"Banco", "transferencia", "DEP\xC3\x93SITO"}));
  EXPECT_EQ(values("cuenta\n  corriente, N\xC3\x9AMERO DE CUENTA", "cuenta_bancaria"),
            V({"cuenta\n  corriente", "N\xC3\x9AMERO DE CUENTA"}));
  EXPECT_EQ(values("deposito", "cuenta_bancaria"), V{"deposito"});

  // The window is the phrase and the 120 code points after it (125 here): it
  // ends after 123456789, whose run counts as a number of its own.
  const std::string text = "banco" + std::string(110, 'x') + " 12345678901";
  const std::vector<Hit> h = hits(text, {"cuenta_bancaria"});
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].value, "123456789");
  EXPECT_EQ(h[0].key, stable_hash(text.substr(0, 125)));

  // The window's start is a text start: digits glued to the phrase do not
  // form a number, and the key is the raw window, neither trimmed nor lowered.
  EXPECT_EQ(values("Banco123456 y 9876543", "cuenta_bancaria"), V{"9876543"});
  EXPECT_EQ(hits("BANCO 12345678 ", {"cuenta_bancaria"})[0].key, stable_hash("BANCO 12345678 "));
  EXPECT_EQ(values("banco 12345", "cuenta_bancaria"), V{"banco"});
  EXPECT_EQ(values("banco 1234567890123456789", "cuenta_bancaria"), V{"banco"});
  EXPECT_EQ(values("banco \xEF\xBC\x91\xEF\xBC\x92"
                   "3456",
                   "cuenta_bancaria"),
            V{"\xEF\xBC\x91\xEF\xBC\x92"
              "3456"});

  // Phrases close together each take the number, each with its own window.
  const std::vector<Hit> close = hits(
      "Banco de prueba - numero de cuenta 12345678901 para transferencia.", {"cuenta_bancaria"});
  ASSERT_EQ(close.size(), 3u);
  EXPECT_EQ(close[0].value, "12345678901");
  EXPECT_EQ(close[1].value, "12345678901");
  EXPECT_EQ(close[2].value, "transferencia");
  EXPECT_NE(close[0].key, close[1].key);
}

TEST(Catalogue, Address) {
  // The address and what belongs to it, not the sentence around it.
  const struct {
    const char* text;
    V found;
  } cases[] = {
      {"Direcci\xC3\xB3n: calle Los Robles 1234, comuna de Concepci\xC3\xB3n",
       {"calle Los Robles 1234, comuna de Concepci\xC3\xB3n"}},
      {"funcionaria con domicilio en calle Los Jazmines 1456, villa Los Presidentes, comuna de "
       "Puente Alto, present\xC3\xB3 una denuncia por acoso laboral en contra de su jefatura",
       {"calle Los Jazmines 1456, villa Los Presidentes, comuna de Puente Alto"}},
      {"fij\xC3\xB3 domicilio en la avenida Concha y Toro 2233, departamento 41, Puente Alto, para "
       "efectos de las notificaciones",
       {"avenida Concha y Toro 2233, departamento 41, Puente Alto"}},
      {"el edificio de la avenida Libertad 1020, segundo piso. La denunciante",
       {"avenida Libertad 1020, segundo piso"}},
      {"con domicilio en la calle Baquedano 880 de la comuna de Quilicura, tel\xC3\xA9"
       "fono +56 9 7654 3210.",
       {"calle Baquedano 880 de la comuna de Quilicura"}},
      {"domiciliado en Avenida Los Carrera 1234, Temuco, presento una licencia",
       {"Avenida Los Carrera 1234, Temuco"}},
      {"vive en calle Los Robles 1234, Maip\xC3\xBA, RUT 12.345.678-5",
       {"calle Los Robles 1234, Maip\xC3\xBA"}},
      {"la casa de la calle Santa Rosa 5678 de San Miguel",
       {"calle Santa Rosa 5678 de San Miguel"}},
      {"Av. Grecia 1234, depto 1203, \xC3\x91u\xC3\xB1oa",
       {"Av. Grecia 1234, depto 1203, \xC3\x91u\xC3\xB1oa"}},
      {"Avenida Vicu\xC3\xB1"
       "a Mackenna 4860, block B, depto 22, Macul",
       {"Avenida Vicu\xC3\xB1"
        "a Mackenna 4860, block B, depto 22, Macul"}},
      {"Av. 21 de Mayo 580, Santiago.", {"Av. 21 de Mayo 580, Santiago"}},
      {"calle 1 Sur 1234, Talca", {"calle 1 Sur 1234, Talca"}},
      {"pasaje El Roble s/n, Lampa", {"pasaje El Roble s/n, Lampa"}},
      {"calle Los Aromos N\xC2\xB0 345", {"calle Los Aromos N\xC2\xB0 345"}},
      {"AVENIDA LOS CARRERA 1234, TEMUCO", {"AVENIDA LOS CARRERA 1234, TEMUCO"}},
      {"Villa Los H\xC3\xA9roes, pasaje 3, casa 12, Rancagua",
       {"Villa Los H\xC3\xA9roes, pasaje 3, casa 12, Rancagua"}},
      {"oficina 305, Av. Apoquindo 3000, Las Condes",
       {"oficina 305, Av. Apoquindo 3000, Las Condes"}},
      // A label gives the address on its line or on the next one; the label
      // is not part of it.
      {"Domicilio: Los Aromos 345, Maip\xC3\xBA", {"Los Aromos 345, Maip\xC3\xBA"}},
      {"Domicilio particular:\nPasaje Las Rosas 123, villa El Sol, La Florida",
       {"Pasaje Las Rosas 123, villa El Sol, La Florida"}},
      {"Domicilio\n\nAvenida Vicu\xC3\xB1"
       "a Mackenna 4860",
       {"Avenida Vicu\xC3\xB1"
        "a Mackenna 4860"}},
      {"Domicilio: villa Los H\xC3\xA9roes, Rancagua", {"villa Los H\xC3\xA9roes, Rancagua"}},
      {"Domicilio: calle Los Robles, Maip\xC3\xBA", {"calle Los Robles, Maip\xC3\xBA"}},
      {"Direcci\xC3\xB3n: Parcela 12, sector Los Maitenes", {"Parcela 12, sector Los Maitenes"}},
      // A corner needs no number.
      {"en avenida Providencia esquina Lyon, frente", {"avenida Providencia esquina Lyon"}},
      {"en calle Merced con San Antonio.", {"calle Merced con San Antonio"}},
      // The words inside an address start none of their own; a word that
      // starts no address leaves the next one free.
      {"Oficina de Partes, calle Los Robles 12 y pasaje Uno 3",
       {"calle Los Robles 12", "pasaje Uno 3"}},
      // An address word with no street name and number near it.
      {"Direcci\xC3\xB3n de Desarrollo Comunitario", {}},
      {"la solicitud de la Oficina de Partes; y las facultades", {}},
      {"por la Oficina de Partes, por carta certificada o por", {}},
      {"fij\xC3\xB3 domicilio en", {}},
      {"comuna de Puente Alto, present\xC3\xB3 una denuncia por acoso laboral en contra", {}},
      {"Direcci\xC3\xB3n Banco", {}},
      {"depto 1203,", {}},
      {"Regi\xC3\xB3n Metropolitana", {}},
      {"Domicilio", {}},
      {"Direcci\xC3\xB3n: Los Aromos", {}},
      {"Domicilio:\nTel\xC3\xA9"
       "fono: 9 1234 5678",
       {}},
      {"villa El Bosque, quien declara", {}},
      {"la calle Los Robles con su familia", {}},
      {"Parcela 12, sector Los Maitenes", {}},
      {"la calle que est\xC3\xA1 a 5 minutos", {}},
      {"calles avenidas", {}},
      {"calle\xC2\xA0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(values(c.text, "direccion"), c.found) << c.text;

  // The key is the value's, lower-cased; an address ends at its line feed.
  const std::vector<Hit> h = hits("Av. Providencia 1234\r\nDEPTO. 5", {"direccion"});
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].value, "Av. Providencia 1234");
  EXPECT_EQ(h[0].key, stable_hash("av. providencia 1234"));
  // The span is the address's, not its label's.
  const TypeSet direccion = {"direccion"};
  const std::vector<Detection> d = _detect_text(U"Domicilio: Los Aromos 345", &direccion, true);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].start, 11u);
  EXPECT_EQ(d[0].end, 25u);
}

TEST(Catalogue, SensitiveAndQr) {
  const std::vector<Hit> s = hits(
      "LICENCIA M\xC3\x89"
      "DICA, Ficha  Cl\xC3\xADnica, situacion socioecon\xC3\xB3mica, "
      "acosos, Afiliaci\xC3\x93N",
      {"dato_sensible"});
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].value,
            "LICENCIA M\xC3\x89"
            "DICA");
  EXPECT_EQ(s[0].key,
            "licencia m\xC3\xA9"
            "dica");
  EXPECT_EQ(s[1].key, "ficha  cl\xC3\xADnica");
  EXPECT_EQ(s[2].value, "situacion socioecon\xC3\xB3mica");
  EXPECT_EQ(s[3].key, "afiliaci\xC3\xB3n");
  EXPECT_EQ(values("diagn\xC3\xB2stico", "dato_sensible"), V{});  // accents are never ignored

  // The law's other sensitive categories: whole words, the accents
  // optional, keyed as the older keywords.
  const struct {
    const char* text;
    V found;
  } categories[] = {
      {"su religi\xC3\xB3n y sus creencias religiosas",
       {"religi\xC3\xB3n", "creencias religiosas"}},
      {"convicciones religiosas, convicciones ideologicas o CONVICCIONES FILOS\xC3\x93"
       "FICAS",
       {"convicciones religiosas", "convicciones ideologicas",
        "CONVICCIONES FILOS\xC3\x93"
        "FICAS"}},
      {"afiliaci\xC3\xB3n pol\xC3\xADtica, opiniones politicas e ideolog\xC3\xAD"
       "a pol\xC3\xADtica",
       {"afiliaci\xC3\xB3n pol\xC3\xADtica", "opiniones politicas",
        "ideolog\xC3\xAD"
        "a pol\xC3\xADtica"}},
      {"origen \xC3\xA9tnico, origen racial, pueblo originario",
       {"origen \xC3\xA9tnico", "origen racial", "pueblo originario"}},
      {"vida sexual, orientaci\xC3\xB3n\nsexual, identidad de genero",
       {"vida sexual", "orientaci\xC3\xB3n\nsexual", "identidad de genero"}},
      {"datos biom\xC3\xA9tricos, datos geneticos y su perfil biol\xC3\xB3gico",
       {"datos biom\xC3\xA9tricos", "datos geneticos", "perfil biol\xC3\xB3gico"}},
      {"afiliaci\xC3\xB3n a la isapre", {"afiliaci\xC3\xB3n"}},
      // Not whole words, or not the terms.
      {"religiones, religioso, sexualidad, datos biom\xC3\xA9tricas, origen del pueblo", {}},
      {"pueblos originarios, perfiles biol\xC3\xB3gicos, identidad genero", {}},
  };
  for (const auto& c : categories) EXPECT_EQ(values(c.text, "dato_sensible"), c.found) << c.text;
  EXPECT_EQ(hits("Orientaci\xC3\x93N Sexual", {"dato_sensible"})[0].key,
            "orientaci\xC3\xB3n sexual");

  EXPECT_EQ(values("QRs", "qr"), V{});
  EXPECT_EQ(values("C\xC3\xB3"
                   "digo QR y qr",
                   "qr"),
            V({"C\xC3\xB3"
               "digo QR",
               "qr"}));
  EXPECT_EQ(values("CODIGO\nQR", "qr"), V{"CODIGO\nQR"});
  EXPECT_EQ(hits("C\xC3\xB3"
                 "digo QR",
                 {"qr"})[0]
                .key,
            "qr");
}

TEST(Catalogue, TypesRunInFixedOrderAndFilters) {
  const std::string text =
      "qr acoso calle X 12\nbanco 1234567 juan@x.cl 9 1234 5678 12.345.678-5 76.543.210-3 "
      "12.345.678-6";
  std::vector<std::string> types;
  for (const Hit& h : hits(text)) types.push_back(h.type);
  EXPECT_EQ(types, V({"RUT", "correo", "telefono", "cuenta_bancaria", "direccion", "dato_sensible",
                      "qr"}));
  // The company RUT comes back with the filter off; the wrong check character never.
  EXPECT_EQ(values(text, "RUT"), V{"12.345.678-5"});
  std::vector<std::string> all_ruts;
  for (const Hit& h : hits(text, {"RUT"}, false)) all_ruts.push_back(h.value);
  EXPECT_EQ(all_ruts, V({"12.345.678-5", "76.543.210-3"}));

  // Empty or absent set: the defaults; names are case-sensitive, unknown ones ignored.
  const std::u32string u = text::to_u32(text);
  const TypeSet empty;
  const TypeSet lower = {"rut", "telefonos"};
  EXPECT_EQ(_detect_text(u, nullptr, true).size(), 2u);
  EXPECT_EQ(_detect_text(u, &empty, true).size(), 2u);
  EXPECT_TRUE(_detect_text(u, &lower, true).empty());
}

// ---- Text-layer detection on generated pages ----------------------------------------

class TextDetection : public ::testing::Test {
 protected:
  // Writes a one-page PDF with `lines` (from y 72 in steps of 22) and loads it.
  pdf::Page& page(const std::vector<std::string>& lines, double width = 612, double step = 22) {
    testing::PdfBuilder b;
    const int p = b.add_page(width, 792);
    double y = 72;
    for (const std::string& line : lines) {
      b.text(p, 72, y, line);
      y += step;
    }
    b.save(dir_.file("page.pdf"));
    doc_ = pdf::open_pdf(dir_.file("page.pdf"));
    page_.emplace(doc_.load_page(0));
    return *page_;
  }

  testing::TempDir dir_;
  pdf::Document doc_;
  std::optional<pdf::Page> page_;
};

bool is_fallback(const PdfRect& r) { return r == PdfRect{36, 36, 224, 20}; }

TEST_F(TextDetection, SevenLineExample) {
  const std::string line = "Direcci\xC3\xB3n: calle Los Robles 1234, comuna de Concepci\xC3\xB3n";
  const std::string address = line.substr(line.find("calle"));
  pdf::Page& pg = page({"RUT: 12.345.678-5", "Correo personal: Juana.Perez@Example.com",
                        "Tel\xC3\xA9"
                        "fono: +56 9 1234 5678",
                        "Banco de prueba - numero de cuenta 12345678901 para transferencia.", line,
                        "Antecedente sensible: licencia medica y diagnostico reservado.",
                        "C\xC3\xB3"
                        "digo QR de prueba ubicado en el anexo."});
  const std::string text = pg.text();
  const std::u32string u = text::to_u32(text);
  const std::size_t banco = u.find(U"Banco");
  ASSERT_NE(banco, std::u32string::npos);
  const std::size_t transfer = u.find(U"transferencia");
  ASSERT_NE(transfer, std::u32string::npos);
  const std::string banco_window = text::to_utf8(std::u32string_view(u).substr(banco, 125));
  const std::string transfer_window = text::to_utf8(std::u32string_view(u).substr(transfer, 133));

  const std::vector<Finding> found = detect_findings(pg, text, &kAllTypes);
  struct Expected {
    const char* type;
    std::string text, masked, key;
    const char* confidence;
  };
  const std::vector<Expected> expected = {
      {"RUT", "12.345.678-5", "12.***.***-5", "RUT:123456785", "alta"},
      {"correo", "Juana.Perez@Example.com", "Ju***@Example.com", "correo:juana.perez@example.com",
       "alta"},
      {"telefono", "+56 9 1234 5678", "***5678", "telefono:56912345678", "alta"},
      {"cuenta_bancaria", "12345678901", "123***", "cuenta_bancaria:" + stable_hash(banco_window),
       "media"},
      {"cuenta_bancaria", "transferencia", "tra***",
       "cuenta_bancaria:" + stable_hash(transfer_window), "media"},
      {"direccion", address, "cal***", "direccion:" + stable_hash(text::lower(address)), "media"},
      {"dato_sensible", "licencia medica", "lic***", "dato_sensible:licencia medica", "media"},
      {"dato_sensible", "diagnostico", "dia***", "dato_sensible:diagnostico", "media"},
      {"qr",
       "C\xC3\xB3"
       "digo QR",
       "C\xC3\xB3"
       "d***",
       "qr:qr", "baja"},
  };
  ASSERT_EQ(found.size(), expected.size());
  EXPECT_EQ(address, "calle Los Robles 1234, comuna de Concepci\xC3\xB3n");
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    const Finding& f = found[i];
    EXPECT_EQ(f.type, expected[i].type);
    EXPECT_EQ(f.text, expected[i].text);
    EXPECT_EQ(f.masked, expected[i].masked);
    EXPECT_EQ(f.similar_key, expected[i].key);
    EXPECT_EQ(f.confidence, expected[i].confidence);
    EXPECT_EQ(f.status, "pendiente");
    EXPECT_EQ(f.source, "deteccion_automatica");
    EXPECT_EQ(f.page, 1);
    EXPECT_TRUE(std::regex_match(f.id, uuid4)) << f.id;
    ids.insert(f.id);
    // Placed by the search, on the line that holds it (baselines 72, 94, ...).
    EXPECT_FALSE(is_fallback(f.rect));
    EXPECT_GT(f.rect.width, 0);
    EXPECT_GT(f.rect.height, 0);
  }
  EXPECT_EQ(ids.size(), found.size());
  const double baselines[] = {72, 94, 116, 138, 138, 160, 182, 182, 204};
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_LT(found[i].rect.y, baselines[i]) << i;
    EXPECT_GT(found[i].rect.y + found[i].rect.height, baselines[i] - 4) << i;
  }
  // The number lies inside its line, after "numero de cuenta".
  EXPECT_GT(found[3].rect.x, 200);

  // Defaults: RUT and correo only.
  const std::vector<Finding> defaults = detect_findings(pg, text);
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults[0].type, "RUT");
  EXPECT_EQ(defaults[1].type, "correo");
}

TEST_F(TextDetection, EveryPlaceOfAValueOnceAfterDeduplication) {
  pdf::Page& pg = page({"RUT 12.345.678-5", "otra vez 12.345.678-5 aqui"});
  const std::vector<Finding> found = detect_findings(pg, pg.text());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_LT(found[0].rect.y, found[1].rect.y);  // the search's order of the first match
  EXPECT_LT(found[0].rect.x, found[1].rect.x);

  // Each rectangle of one match is its own finding with its own id.
  const std::vector<Finding> both =
      _make_text_findings(pg, 1, "RUT", "12.345.678-5", "alta", "123456785");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].id, both[1].id);
  EXPECT_EQ(both[0].similar_key, "RUT:123456785");
}

TEST_F(TextDetection, LoneQrIsAlsoFoundInsideCodigoQr) {
  pdf::Page& pg = page({"Escanee el QR",
                        "C\xC3\xB3"
                        "digo QR de prueba"});
  const TypeSet qr = {"qr"};
  const std::vector<Finding> found = detect_findings(pg, pg.text(), &qr);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].text, "QR");
  EXPECT_EQ(found[1].text, "QR");
  EXPECT_EQ(found[2].text,
            "C\xC3\xB3"
            "digo QR");
  EXPECT_GT(found[1].rect.y, found[0].rect.y);  // the "QR" of the second line
  EXPECT_GT(found[1].rect.x, found[2].rect.x);  // inside "Código QR"
}

TEST_F(TextDetection, ValueTheSearchCannotFindGoesToTheFallback) {
  pdf::Page& pg = page({"nada que ver"});
  const std::vector<Finding> found = detect_findings(pg, "RUT 12.345.678-5");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rect, (PdfRect{36, 36, 224, 20}));
  EXPECT_EQ(found[0].text, "12.345.678-5");

  const fz_rect r = _fallback_rect(pg);
  EXPECT_EQ(r.x0, 36);
  EXPECT_EQ(r.y0, 36);
  EXPECT_EQ(r.x1, 260);
  EXPECT_EQ(r.y1, 56);
}

TEST_F(TextDetection, FallbackOnANarrowPage) {
  pdf::Page& pg = page({"x"}, 200);
  const std::vector<Finding> found = _make_text_findings(pg, 1, "qr", "no esta", "baja", "qr");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rect, (PdfRect{36, 36, 164, 20}));
}

TEST_F(TextDetection, EnDashValueIsPlacedWhereTheHyphenatedTextStands) {
  // The page shows a hyphen; the text handed in holds an en dash, so the first
  // search finds nothing and the hyphenated retry finds the place.
  pdf::Page& pg = page({"RUT: 12.345.678-5"});
  const std::vector<Finding> hyphen = detect_findings(pg, pg.text());
  ASSERT_EQ(hyphen.size(), 1u);
  const std::vector<Finding> found = detect_findings(pg,
                                                     "RUT: 12.345.678\xE2\x80\x93"
                                                     "5");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rect, hyphen[0].rect);
  EXPECT_EQ(found[0].text,
            "12.345.678\xE2\x80\x93"
            "5");
  EXPECT_EQ(found[0].masked, "12.***.***-5");
  EXPECT_EQ(found[0].similar_key, "RUT:123456785");
  // Without the retry's hit the value keeps the fallback.
  const std::vector<Finding> none = _make_text_findings(pg, 1, "RUT",
                                                        "98.765.432\xE2\x80\x93"
                                                        "5",
                                                        "alta", "x");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].rect, (PdfRect{36, 36, 224, 20}));
}

TEST_F(TextDetection, RutWithCheckCharacterOnTheNextLine) {
  // One match holding the line feed; the search finds it across the two
  // lines and reports one rectangle per line, each its own finding.
  pdf::Page& pg = page({"RUT 12.345.678", "5 fin"}, 612, 13);
  const std::vector<Finding> found = detect_findings(pg, pg.text());
  ASSERT_EQ(found.size(), 2u);
  for (const Finding& f : found) {
    EXPECT_EQ(f.text, "12.345.678\n5");
    EXPECT_EQ(f.similar_key, "RUT:123456785");
  }
  EXPECT_LT(found[0].rect.y, found[1].rect.y);
  EXPECT_EQ(found[1].rect.x, 72);
}

// Typeset text: the text layer carries one ligature character for "fi",
// "ff", ... The values are found as their letters read, take the page's own
// text as their value (which the search finds; it matches a ligature only to
// itself) and the key of their letters.
TEST(Ligatures, ValuesAreFoundAsTheirLettersRead) {
  const struct {
    const char* text;
    const char* type;
    const char* value;
    const char* key;
  } cases[] = {
      {"Adjunta la \xEF\xAC\x81"
       "cha cl\xC3\xADnica.",
       "dato_sensible",
       "\xEF\xAC\x81"
       "cha cl\xC3\xADnica",
       "ficha cl\xC3\xADnica"},
      {"Escriba a manu@be\xEF\xAC\x80"
       "ara.org hoy",
       "correo",
       "manu@be\xEF\xAC\x80"
       "ara.org",
       "manu@beffara.org"},
      {"o\xEF\xAC\x81"
       "cina 305, Av. Apoquindo 3000, Las Condes",
       "direccion",
       "o\xEF\xAC\x81"
       "cina 305, Av. Apoquindo 3000, Las Condes",
       nullptr},
      {"calle Gri\xEF\xAC\x83"
       "n 12 y \xEF\xAC\x82"
       "ujo",
       "direccion",
       "calle Gri\xEF\xAC\x83"
       "n 12",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::u32string u = text::to_u32(c.text);
    const TypeSet types = {c.type};
    const std::vector<Detection> d = _detect_text(u, &types, true);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].value, c.value);
    // The span is the given text's.
    EXPECT_EQ(text::to_utf8(std::u32string_view(u).substr(d[0].start, d[0].end - d[0].start)),
              c.value);
    if (c.key) {
      EXPECT_EQ(d[0].key, c.key);
    }
  }
  const TypeSet address = {"direccion"};
  EXPECT_EQ(_detect_text(text::to_u32("o\xEF\xAC\x81"
                                      "cina 305, Av. Apoquindo 3000"),
                         &address, true)[0]
                .key,
            stable_hash("oficina 305, av. apoquindo 3000"));

  std::vector<std::size_t> origin;
  EXPECT_EQ(text::expand_ligatures(U"a\uFB03b\uFB06", origin), U"affibst");
  EXPECT_EQ(origin, (std::vector<std::size_t>{0, 1, 1, 1, 2, 3, 3}));
  EXPECT_FALSE(text::has_ligatures(U"ficha"));
}

TEST(Ligatures, TypesetPageIsSearchedAtItsOwnText) {
  // Helvetica with the glyphs ff, fi and ffi at codes 1 to 3, as a typeset
  // document's font: the text layer reads U+FB00, U+FB01, U+FB03.
  testing::TempDir dir;
  testing::PdfBuilder b;
  const int p = b.add_page(612, 792);
  b.raw(p,
        "BT /F1 11 Tf 72 700 Td (Adjunta la \\002cha cl\\355nica del paciente.) Tj "
        "0 -20 Td (Escriba a manu@be\\001ara.org o a la o\\002cina 305, Av. Apoquindo 3000.) Tj "
        "ET\n");
  pdf_document* d = b.doc();
  fz_context* c = pdf::ctx();
  pdf::guard([&] {
    pdf_obj* page = pdf_lookup_page_obj(c, d, 0);
    pdf_obj* font = pdf_dict_getp(c, page, "Resources/Font/F1");
    pdf_obj* enc = pdf_dict_put_dict(c, font, PDF_NAME(Encoding), 2);
    pdf_dict_put(c, enc, PDF_NAME(BaseEncoding), PDF_NAME(WinAnsiEncoding));
    pdf_obj* diff = pdf_dict_put_array(c, enc, PDF_NAME(Differences), 4);
    pdf_array_push_int(c, diff, 1);
    for (const char* glyph : {"ff", "fi", "ffi"}) pdf_array_push_name(c, diff, glyph);
    pdf_dict_del(c, font, PDF_NAME(ToUnicode));
  });
  b.save(dir.file("ligatures.pdf"));
  pdf::Document doc = pdf::open_pdf(dir.file("ligatures.pdf"));
  pdf::Page pg = doc.load_page(0);
  ASSERT_NE(pg.text().find("\xEF\xAC\x81"
                           "cha"),
            std::string::npos)
      << pg.text();
  // The search matches a ligature only to itself.
  EXPECT_TRUE(pg.search("ficha").empty());
  EXPECT_EQ(pg.search("\xEF\xAC\x81"
                      "cha")
                .size(),
            1u);

  const TypeSet all = {"correo", "direccion", "dato_sensible"};
  const std::vector<Finding> found = detect_findings(pg, pg.text(), &all);
  std::vector<std::string> texts, keys;
  for (const Finding& f : found) {
    texts.push_back(f.text);
    keys.push_back(f.similar_key);
    EXPECT_FALSE(is_fallback(f.rect)) << f.text;
    EXPECT_GT(f.rect.width, 0);
  }
  EXPECT_EQ(texts, V({"manu@be\xEF\xAC\x80"
                      "ara.org",
                      "o\xEF\xAC\x81"
                      "cina 305, Av. Apoquindo 3000",
                      "\xEF\xAC\x81"
                      "cha cl\xC3\xADnica"}));
  EXPECT_EQ(keys[0], "correo:manu@beffara.org");
  EXPECT_EQ(keys[2], "dato_sensible:ficha cl\xC3\xADnica");
  EXPECT_EQ(found[2].masked, mask_value("dato_sensible", found[2].text));
}

TEST(Dedupe, RoundsHalfToEvenAndKeepsOrder) {
  const auto f = [](const char* type, int page, double x, double y, double w, double h,
                    const char* text) {
    return _make_region_finding(page, PdfRect{x, y, w, h}, type, text, "alta", "k");
  };
  const std::vector<Finding> out = _dedupe({
      f("RUT", 1, 36.5, 10, 20, 5, "a"),
      f("RUT", 1, 36.4, 10.2, 19.5, 4.5, "b"),  // 36, 10, 20, 4: 4.5 goes to 4, not 5
      f("RUT", 1, 36.0, 10, 20, 5, "c"),        // same as a
      f("RUT", 1, 37.5, 10, 20, 5, "d"),        // 38
      f("RUT", 1, 38.4, 10, 20, 5, "e"),        // 38: same as d
      f("correo", 1, 36, 10, 20, 5, "f"),       // other type
      f("RUT", 2, 36, 10, 20, 5, "g"),          // other page
      f("RUT", 1, -0.4, 10, 20, 5, "h"),
      f("RUT", 1, 0.4, 10, 20, 5, "i"),  // -0 and 0 are one place
  });
  std::string kept;
  for (const Finding& x : out) kept += x.text;
  EXPECT_EQ(kept, "abdfgh");
}

}  // namespace
}  // namespace xov
