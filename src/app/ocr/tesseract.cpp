// Finding the Tesseract executable and running it on a page image.

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/ocr/internal.h"
#include "app/paths.h"
#include "app/process.h"
#include "app/unicode.h"

extern char** environ;

namespace xov {

namespace {

// ---- Paths ----

bool entry_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The engine's own executable, absolute with links resolved.
std::optional<std::string> self_exe() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string machine_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return u.machine;
}

// ---- The child's input and output ----

// UTF-8 with U+FFFD for bad bytes; CR LF and lone CR become LF.
std::string decode_output(const std::string& bytes) {
  const std::u32string u = text::to_u32(bytes);
  std::u32string out;
  out.reserve(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[i] == U'\r') {
      out.push_back(U'\n');
      if (i + 1 < u.size() && u[i + 1] == U'\n') ++i;
    } else {
      out.push_back(u[i]);
    }
  }
  return text::to_utf8(out);
}

// Sets NAME=value in an environment list, in place of every earlier entry.
void set_env(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  bool placed = false;
  for (auto it = env.begin(); it != env.end();) {
    if (it->starts_with(prefix)) {
      if (!placed) {
        *it = prefix + value;
        placed = true;
        ++it;
      } else {
        it = env.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!placed) env.push_back(prefix + value);
}

// This process's environment, with the library and language-data folders of
// a packaged Tesseract beside `binary` and a single OpenMP thread unless the
// user chose a limit.
std::vector<std::string> child_environment(const std::string& binary) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);

  const std::string dir = paths::parent(binary);
  const std::string prefix = paths::parent(dir);
  const std::string lib = paths::join(prefix, "lib");
  if (entry_exists(lib)) {
    const std::optional<std::string> previous = getenv_opt("LD_LIBRARY_PATH");
    set_env(env, "LD_LIBRARY_PATH", previous && !previous->empty() ? lib + ":" + *previous : lib);
  }
  for (const std::string& data : {paths::join(dir, "tessdata"), paths::join(prefix, "tessdata")}) {
    if (entry_exists(data)) {
      set_env(env, "TESSDATA_PREFIX", data);
      break;
    }
  }
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) set_env(env, "OMP_THREAD_LIMIT", "1");
  return env;
}

}  // namespace

// ---- Finding the executable ----

std::string _arch_folder(std::string_view machine) {
  const std::string m = text::lower(machine);
  return m == "amd64" || m == "x86_64" ? "x64" : "arm64";
}

std::vector<std::string> _resource_roots(std::string_view exe_path) {
  const std::string dir = paths::parent(exe_path);
  const std::string up1 = paths::parent(dir);
  const std::string up2 = paths::parent(up1);
  std::vector<std::string> roots{up1};
  if (paths::name(up1) == "engine") roots.push_back(up2);
  if (paths::name(up2) == "engine") roots.push_back(paths::parent(up2));
  return roots;
}

std::optional<std::string> _which(std::string_view name,
                                  const std::optional<std::string>& path_var) {
  std::string search;
  if (path_var) {
    search = *path_var;
  } else {
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 0) {
      search.assign(n, '\0');
      ::confstr(_CS_PATH, search.data(), n);
      search.resize(n - 1);
    }
  }
  if (search.empty()) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = search.find(':', start);
    std::string dir =
        search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir.push_back('.');  // the working directory
    const std::string candidate = paths::join(dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

std::vector<std::string> _tesseract_candidates(const std::optional<std::string>& env_value,
                                               const std::optional<std::string>& path_hit,
                                               const std::optional<std::string>& exe_path,
                                               std::string_view machine) {
  std::vector<std::string> out;
  if (env_value && !env_value->empty()) out.push_back(*env_value);
  if (path_hit) out.push_back(*path_hit);
  const std::vector<std::string> roots =
      exe_path ? _resource_roots(*exe_path) : std::vector<std::string>{};
  const std::string arch = _arch_folder(machine);
  for (const std::string& r : roots) {
    out.push_back(paths::join(r, "tesseract/" + arch + "/bin/tesseract"));
    out.push_back(paths::join(r, "tesseract/bin/tesseract"));
    out.push_back(paths::join(r, "tesseract/tesseract"));
  }
  out.insert(out.end(), {"/opt/homebrew/bin/tesseract", "/usr/local/bin/tesseract",
                         "/usr/bin/tesseract", "C:/Program Files/Tesseract-OCR/tesseract.exe",
                         "C:/Program Files (x86)/Tesseract-OCR/tesseract.exe"});
  for (const std::string& r : roots) {
    out.push_back(paths::join(r, "tesseract/tesseract.exe"));
    out.push_back(paths::join(r, "tesseract/Tesseract-OCR/tesseract.exe"));
  }
  return out;
}

std::optional<std::string> tesseract_path() {
  const std::vector<std::string> candidates =
      _tesseract_candidates(getenv_opt("XOV_QEL_TESSERACT"),
                            _which("tesseract", getenv_opt("PATH")), self_exe(), machine_name());
  for (const std::string& c : candidates) {
    if (entry_exists(c)) return c;
  }
  return std::nullopt;
}

bool ocr_available() { return tesseract_path().has_value(); }

// ---- Running it ----

std::string _run_tesseract(const std::string& binary, const std::string& image_path) {
  // Automatic page segmentation (3) rather than one uniform block (6): on
  // scanned forms and tables a block reads almost nothing inside bordered
  // cells, and costs as much. The rows that a block used to give (a label
  // beside its value) come back from _row_regions.
  static const std::array<std::vector<std::string>, 3> kAttempts{{
      {"stdout", "--psm", "3", "-l", "spa+eng", "tsv"},
      {"stdout", "--psm", "3", "-l", "eng", "tsv"},
      {"stdout", "--psm", "3", "tsv"},
  }};
  // A sheet fed into the scanner upside down, or a landscape table scanned
  // sideways, reads as words of low confidence (a mean below 50, against 85
  // and more for upright scans); orientation detection (psm 1) costs about
  // half a reading again, so only such pages pay for it.
  constexpr std::size_t kTurnedWords = 10;
  constexpr double kTurnedConfidence = 60;
  const std::vector<std::string> env = child_environment(binary);
  std::string detail;
  // The output of one run, or nothing (with `detail` set) when it failed.
  auto run = [&](std::vector<std::string> extra) -> std::optional<std::string> {
    std::vector<std::string> argv{binary, image_path};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process::Child child(std::move(argv), env);
    const process::Result r = child.communicate();
    std::string out = decode_output(r.out);
    const std::string trimmed_out = text::trim(out);
    if (r.exited_zero && !trimmed_out.empty()) return out;
    detail = text::trim(decode_output(r.err));
    if (detail.empty()) detail = trimmed_out;
    return std::nullopt;
  };
  for (const auto& extra : kAttempts) {
    std::optional<std::string> out = run(extra);
    if (!out) continue;
    const WordConfidence read = _word_confidence(*out);
    if (read.words < kTurnedWords || read.mean >= kTurnedConfidence) return std::move(*out);
    std::vector<std::string> turned;
    for (const std::string& arg : extra) turned.push_back(arg == "3" ? std::string("1") : arg);
    std::optional<std::string> again = run(std::move(turned));
    if (again && _word_confidence(*again).mean > read.mean) return std::move(*again);
    return std::move(*out);
  }
  throw OcrUnavailableError(ocr::kRunFailedPrefix + detail);
}

}  // namespace xov
