#pragma once
// Path text as results echo it: the lexical normal form of an argument,
// nothing resolved against the file system.

#include <string>
#include <string_view>

namespace xov::paths {

// Repeated separators collapse, "." components and a trailing separator go,
// ".." stays, an empty path becomes "."; exactly two leading slashes are
// kept (POSIX leaves their meaning to the implementation).
// "./docs//a.pdf" -> "docs/a.pdf".
std::string normal(std::string_view path);
// Last component of the normal form ("" for "/" and ".").
std::string name(std::string_view path);
// Extension of the last component: from its last dot, when that dot is
// neither its first nor its last character; otherwise "".
std::string suffix(std::string_view path);
// Last component without its extension.
std::string stem(std::string_view path);
// The lexical parent of the normal form: "." for a bare name, the root ("/"
// or "//") for the root and for a name right under it. "a/b.pdf" -> "a".
std::string parent(std::string_view path);
// Joins a directory and a name; a directory of "." gives the name alone.
std::string join(std::string_view dir, std::string_view name);

}  // namespace xov::paths
