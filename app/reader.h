// The article reader of one section: the list of its articles, and each
// article cut out into the node directory's READFILE.TXT and paged.
#pragma once

#include "app/session.h"

namespace quillan {

// Returns when the caller answers the article prompt with an empty line.
void ReadSection(Session& s, int section);

}  // namespace quillan
