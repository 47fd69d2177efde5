#pragma once
// Whether a value can still be read anywhere in a saved PDF, the way any PDF
// tool could read it:
//  - the file's bytes, and every zlib stream found in them (also streams of
//    older revisions that no cross-reference entry reaches any more);
//  - every object of the cross-reference table: its strings (raw and
//    decoded as text) and names, and its stream decoded, both as bytes and as
//    the string operands of content operators;
//  - the text of every page with all optional content shown, nothing
//    clipped to the page box, annotations and widgets included.
// Bytes are searched for the value in UTF-8, Latin-1, UTF-16BE and UTF-16LE;
// texts are compared the way a person reads them (letter case, white space
// and dots do not count). Pictures are not read: text drawn into an image is
// out of reach.

#include <string>
#include <vector>

namespace xov::testing {

// The places that hold `value`, each described ("object 12 string /V",
// "object 7 stream", "page 1 text", "file bytes", ...); empty when none.
std::vector<std::string> leak_places(const std::string& path, const std::string& value);

bool file_contains(const std::string& path, const std::string& value);

}  // namespace xov::testing
