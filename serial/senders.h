// The kit's sender machines, reading their files from `files`, which
// outlives them. Each is set up (SenderMachine::Setup) and started by its
// owner; sender_driver.h runs one over a Port.
#pragma once

#include <memory>

#include "serial/file_source.h"
#include "serial/protocols.h"
#include "serial/sender_machine.h"

namespace tarnell {

std::unique_ptr<SenderMachine> ZmodemMachine(FileShelf& files);
// batch: YMODEM (block 0 before each file); oneK: 1K blocks; gMode: the
// receiver may ask for streaming with "G".
std::unique_ptr<SenderMachine> XymodemMachine(FileShelf& files, bool batch, bool oneK, bool gMode);
// The machine for a protocol of the table, set up as the table says; null
// for a family the kit has no sender for.
std::unique_ptr<SenderMachine> MakeSenderMachine(const ProtocolInfo& protocol, FileShelf& files);

}  // namespace tarnell
