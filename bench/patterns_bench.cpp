// Throughput of the detection patterns: all seven types with their rules
// (RUT check, bank window, keys) over generated Spanish text, page by page,
// without any PDF work, and the same with the names detector ("nombre"). Reports MB/s of UTF-8
// input per second of CPU time on one core, for the whole catalogue (text decoding included) and
// for each type alone (each also decoding the text).
//
//   patterns_bench [megabytes=8] [repetitions=5]

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/detectors/names.h"
#include "app/detectors/rules.h"
#include "app/unicode.h"

namespace {

// Builds repeatable Spanish text in memory and measures how fast _detect_text goes through it.
// make_pages mixes prose drawn from this word list with the output of personal_line, and run
// decodes and scans the pages, returning CPU time and the number of detections. main scans once
// untimed, then keeps the fastest of several runs for the full set of types and for single types.
// Those runs share the same pages, so their figures can be compared.
const char* const kWords[] = {
    "el",
    "la",
    "de",
    "que",
    "y",
    "en",
    "los",
    "del",
    "se",
    "las",
    "por",
    "un",
    "para",
    "con",
    "una",
    "su",
    "al",
    "lo",
    "como",
    "más",
    "pero",
    "sus",
    "le",
    "ya",
    "o",
    "este",
    "sí",
    "porque",
    "esta",
    "entre",
    "cuando",
    "muy",
    "sin",
    "sobre",
    "también",
    "me",
    "hasta",
    "hay",
    "donde",
    "quien",
    "desde",
    "todo",
    "nos",
    "durante",
    "todos",
    "uno",
    "les",
    "ni",
    "contra",
    "otros",
    "ese",
    "eso",
    "ante",
    "ellos",
    "e",
    "esto",
    "mí",
    "antes",
    "algunos",
    "qué",
    "unos",
    "yo",
    "otro",
    "otras",
    "otra",
    "él",
    "tanto",
    "esa",
    "estos",
    "mucho",
    "quienes",
    "nada",
    "muchos",
    "cual",
    "poco",
    "ella",
    "estar",
    "estas",
    "algunas",
    "algo",
    "nosotros",
    "resolución",
    "expediente",
    "solicitud",
    "trabajador",
    "empresa",
    "contrato",
    "informe",
    "señor",
    "señora",
    "tribunal",
    "municipalidad",
    "antecedentes",
    "declaración",
    "artículo",
    "página",
    "número",
    "código",
    "fecha",
    "según",
    "período",
    "gestión",
    "revisión",
    "área",
    "información",
    "documento",
    "presentación",
    "notificación",
    "administración",
    "años",
    "Santiago",
    "Valparaíso",
    "Concepción",
    "Temuco",
    "Ñuñoa",
    "Providencia",
    "Región",
};

// personal_line indexes both name tables with % 7, so their sizes and that constant must change
// together; a shorter table would be read past its end.
const char* const kFirst[] = {"juana", "pedro", "maria", "jose", "camila", "ignacio", "sofia"};
const char* const kLast[] = {"perez", "gonzalez", "munoz", "rojas", "diaz", "soto", "contreras"};

// The modulo-11 check character of a RUT body.
char check_char(unsigned body) {
  // Weights run 2 to 7 from the last digit leftwards, then start again at 2. For 12345678 the sum
  // is 16+21+24+25+24+21+4+3 = 138, 138 % 11 is 6, and 11 - 6 gives '5'.
  unsigned sum = 0, weight = 2;
  for (; body; body /= 10) {
    sum += (body % 10) * weight;
    weight = weight == 7 ? 2 : weight + 1;
  }
  // Lies between 1 and 11, so the two values that do not fit one digit, 10 and 11, need characters
  // of their own.
  const unsigned r = 11 - sum % 11;
  return r == 11 ? '0' : r == 10 ? 'K' : static_cast<char>('0' + r);
}

std::string rut(std::mt19937& rng) {
  // Bodies have seven or eight digits. The standard fixes the sequence of mt19937 but not how this
  // distribution maps it, so another standard library may produce other RUTs from the same seed.
  const unsigned body = std::uniform_int_distribution<unsigned>(1000000, 25999999)(rng);
  std::string digits = std::to_string(body);
  std::string dotted;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A dot goes in where the digits left are a multiple of three, but not at the front: eight
    // digits give 12.345.678, seven give 1.234.567.
    if (i && (n - i) % 3 == 0) dotted += '.';
    dotted += digits[i];
  }
  return dotted + "-" + check_char(body);
}

std::string digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// One line of personal data, of a kind picked at random.
std::string personal_line(std::mt19937& rng) {
  const std::string first = kFirst[rng() % 7], last = kLast[rng() % 7];
  switch (rng() % 8) {
    case 0: {
      // The name capitalised, as documents write it.
      const auto cap = [](std::string w) {
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        return w;
      };
      return "RUT: " + rut(rng) + " correspondiente a " + cap(first) + " " + cap(last) + ".";
    }
    case 1:
      return "Correo electrónico: " + first + "." + last + "@correo.example.cl";
    case 2:
      return "Teléfono de contacto: +56 9 " + digits(rng, 4) + " " + digits(rng, 4);
    case 3:
      return "Banco del Estado, cuenta corriente " + digits(rng, 11) + " para depósito.";
    case 4:
      return "Domicilio: calle Los Aromos " + digits(rng, 4) +
             ", comuna de Ñuñoa, Región "
             "Metropolitana";
    case 5:
      return "Presenta licencia médica por diagnóstico de enfermedad y tratamiento.";
    case 6:
      return "Adjunta código QR de verificación en el anexo del expediente.";
    default:
      return "Denuncia por acoso laboral ante el sindicato de trabajadores.";
  }
}

// Pages of about 3,000 bytes: lines of ordinary prose with a line of personal
// data every fifth line or so.
std::vector<std::string> make_pages(std::size_t megabytes) {
  std::mt19937 rng(20240611);
  std::vector<std::string> pages;
  std::size_t total = 0;
  const std::size_t words = sizeof kWords / sizeof kWords[0];
  while (total < megabytes * 1000000) {
    std::string page;
    // Sizes are in UTF-8 bytes, not characters. The test comes before a whole line is added, so a
    // page ends on a line break and somewhat past 3,000 bytes.
    while (page.size() < 3000) {
      if (rng() % 5 == 0) {
        page += personal_line(rng);
      } else {
        std::string line;
        while (line.size() < 80) {
          if (!line.empty()) line += ' ';
          line += kWords[rng() % words];
        }
        line += rng() % 3 == 0 ? "." : ",";
        // About one prose line in seven also carries plain numbers, which gives the patterns
        // digits outside the personal lines.
        if (rng() % 7 == 0) line += " Folio " + digits(rng, 4) + " del año 20" + digits(rng, 2);
        page += line;
      }
      page += '\n';
    }
    // The size has to be read before the move below, which gives the text away.
    total += page.size();
    pages.push_back(std::move(page));
  }
  return pages;
}

struct Result {
  double seconds;
  std::size_t detections;
};

// CPU time of this thread: the figure is per core, and other work on the
// machine does not count against it.
double cpu_seconds() {
  timespec ts{};
  // This clock counts the calling thread alone, so two readings can be subtracted only if the same
  // thread took both.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Result run(const std::vector<std::string>& pages, const xov::TypeSet& types) {
  const double t0 = cpu_seconds();
  std::size_t n = 0;
  for (const std::string& page : pages) {
    const std::u32string text = xov::text::to_u32(page);
    n += xov::_detect_text(text, &types, true).size();
    if (types.count("nombre")) n += xov::names::find(text).size();
  }
  return {cpu_seconds() - t0, n};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::vector<std::string> pages = make_pages(megabytes);
  std::size_t bytes = 0;
  for (const std::string& p : pages) bytes += p.size();
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("text: %.2f MB in %zu pages\n", mb, pages.size());

  const xov::TypeSet all = {"RUT",       "correo",        "telefono", "cuenta_bancaria",
                            "direccion", "dato_sensible", "qr"};
  run(pages, all);  // compiles the patterns

  const auto best = [&](const xov::TypeSet& types) {
    Result r{1e300, 0};
    for (int i = 0; i < reps; ++i) {
      const Result x = run(pages, types);
      if (x.seconds < r.seconds) r = x;
    }
    return r;
  };
  const Result whole = best(all);
  std::printf("all seven types: %8.1f MB/s  (%zu detections, best of %d)\n", mb / whole.seconds,
              whole.detections, reps);
  xov::TypeSet eight = all;
  eight.insert("nombre");
  const Result with_names = best(eight);
  std::printf("seven and nombre: %8.1f MB/s  (%zu detections)\n", mb / with_names.seconds,
              with_names.detections);
  for (const std::string& type : eight) {
    const Result r = best({type});
    std::printf("  %-16s %8.1f MB/s  (%zu detections)\n", type.c_str(), mb / r.seconds,
                r.detections);
  }
  return 0;
}
