// The gallery of `celkit compare`: a static site like the export's gallery
// (the same page template, script and style), written into the output
// folder. index.html lists every input with what differs (inputs in one
// export alone, facts of the manifests, changed, added and removed
// pictures); each input with changed pictures gets NAME/index.html: each
// picture side by side (A, B) with a difference view (the changed pixels
// marked over the dimmed picture), a blink and a swipe control, the count of
// changed pixels and their box, and palettes side by side with the changed
// entries marked. The pictures it shows are copies (NAME/a/, NAME/b/) and
// the marks a picture of their own (NAME/diff/), so the gallery stays whole
// when an export compared was made on the fly and is gone.
//
// Files are written as export writes them: temporaries in their folder,
// an input's files renamed together, the index last.
#pragma once

#include <string>

#include "kit/model/compare.hpp"

namespace kit {

class CleanupList;

// `a_name` and `b_name` are the two sides as the user named them. Throws
// kit::Error when a file cannot be written.
void write_compare_gallery(const std::string& root, const Comparison& comparison, const std::string& a_name,
                           const std::string& b_name, CleanupList* cleanup);

}  // namespace kit
