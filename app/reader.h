// The article reader of one section: the numbered list of its articles, and
// each chosen article cut out of the section file into READFILE.TXT in the
// node directory, paged from the descriptor that wrote it and deleted again.
// The index is built once per visit, streaming the file, and again when a
// new file has taken the section's name (or the file was rewritten); each
// article is read from its heading's place in the very file the index was
// made from, so a large section costs neither memory nor a whole read per
// article, and an article is never cut with another file's offsets.
#pragma once

#include "app/session.h"

namespace quillan {

// The node directory's work file that holds the article being shown.
constexpr const char* kArticleWorkFile = "READFILE.TXT";

// Lists section `section` (1-16) and shows the articles asked for; returns
// when the caller answers the article prompt with an empty line. A section
// file or work file that cannot be read or written ends the door with the
// DOS error number as exit code.
void ReadSection(Session& s, int section);

}  // namespace quillan
