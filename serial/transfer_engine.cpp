/*
 * Picks the set-up function by protocol family; only the XMODEM and YMODEM ones take the table's
 * 1K and G flags.
 */
#include "serial/transfer_engine.h"

namespace tarnell {

std::unique_ptr<TransferEngine> MakeSender(const ProtocolInfo& protocol, Port& port, Clock& clock,
                                           FileShelf& files, KitCode& status) {
  switch (protocol.family) {
    case SenderFamily::kXmodem:
      return XmodemInit(port, clock, files, protocol.oneK, protocol.gMode, status);
    case SenderFamily::kYmodem:
      return YmodemInit(port, clock, files, protocol.oneK, protocol.gMode, status);
    case SenderFamily::kZmodem:
      return ZmodemInit(port, clock, files, status);
  }
  // Reached only by a family value outside the three cases; the caller gets null and an error
  // status.
  status = KitCode::kProtocolError;
  return nullptr;
}

}  // namespace tarnell
