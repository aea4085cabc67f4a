// Which drop file a call has: the kinds the door reads, the kind a file's
// name says, and the search of a node directory.
//
// In a node directory the door takes, in this order and in any case of the
// name: DOOR.SYS, DOOR32.SYS, BBSDEV.DRP, DORINFO1.DEF (else the one
// DORINFOx.DEF there, x naming the node), CHAIN.TXT. The first that opens
// for reading is the call's. BBSDEV.DRP may also be named by the
// environment (BBSDEV_DRP), which is looked at before the directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/file_ops.h"

namespace tarnell {

enum class DropFileKind { kDoorSys, kDoor32Sys, kBbsDev, kDorInfo, kChainTxt };

// The kind a file's name says, in any case: DOOR32.SYS, BBSDEV.DRP,
// DORINFOx.DEF (x 1-9, 0 or A-Z), CHAIN.TXT; any other name is read as a
// DOOR.SYS.
DropFileKind KindOfName(std::string_view name);
// The node a DORINFOx.DEF name gives: 1-9 for 1-9, 10 for 0, 11-36 for A-Z
// (any case); 0 when the name is no DORINFOx.DEF.
int DorInfoNode(std::string_view name);

struct DropFileSearch {
  std::string path;  // the drop file found, or empty
  // Several DORINFOx.DEF and none of them DORINFO1.DEF: the door cannot
  // tell which is the call's, so it takes none (their names, sorted).
  std::vector<std::string> ambiguous;
};
// The call's drop file in dir ("" or ending in "/"), in the order above.
DropFileSearch FindDropFileIn(const std::string& dir, FileOps& files);

// The BBSDEV.DRP the environment names (BBSDEV_DRP, made absolute against
// startDirectory), or empty when the variable is unset or empty.
std::string BbsDevFromEnvironment(const std::string& startDirectory);

}  // namespace tarnell
