/*
 * Edits paths purely as text. Everything but stem calls normal directly, so the other functions
 * can split at the last slash without meeting trailing or doubled separators, a leading "//"
 * aside.
 */
#include "app/paths.h"

#include <vector>

namespace xov::paths {

std::string normal(std::string_view path) {
  if (path.empty()) return ".";
  std::string root;
  std::size_t i = 0;
  if (path[0] == '/') {
    std::size_t n = 0;
    while (n < path.size() && path[n] == '/') ++n;
    // One slash or three and more give "/": "///a" becomes "/a", while "//a" keeps both.
    root = n == 2 ? "//" : "/";
    i = n;
  }
  std::vector<std::string_view> parts;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  std::string out = root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Input made only of dots and slashes, such as "./.", leaves no parts and no root.
  return out.empty() ? "." : out;
}

std::string name(std::string_view path) {
  std::string n = normal(path);
  if (n == ".") return "";
  const std::size_t slash = n.rfind('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

std::string parent(std::string_view path) {
  const std::string n = normal(path);
  const std::size_t slash = n.rfind('/');
  if (slash == std::string::npos) return ".";
  // True when only slashes precede the last component: "//a" has its last slash at 1 and first
  // other character at 2, giving "//".
  if (n.find_first_not_of('/') > slash) return n.substr(0, slash + 1);  // "/" or "//"
  return n.substr(0, slash);
}

std::string suffix(std::string_view path) {
  const std::string n = name(path);
  const std::size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) return "";
  return n.substr(dot);
}

std::string stem(std::string_view path) {
  const std::string n = name(path);
  const std::string s = suffix(path);
  // The suffix is always the tail of the name, so the subtraction cannot wrap: "a.tar.gz" gives
  // "a.tar".
  return n.substr(0, n.size() - s.size());
}

std::string join(std::string_view dir, std::string_view file) {
  const std::string d = normal(dir);
  if (d == ".") return std::string(file);
  // Only a root still ends in a slash here; adding another would turn "/" into "//". The file part
  // is appended unnormalized.
  if (!d.empty() && d.back() == '/') return d + std::string(file);
  return d + "/" + std::string(file);
}

}  // namespace xov::paths
