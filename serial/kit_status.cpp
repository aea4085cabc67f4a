#include "serial/kit_status.h"

namespace tarnell {

std::string ErrorText(int code) {
  switch (code % 10000) {
    case kKitOk:
      return "Ok";
    case kKitPortOpenFailed:
      return "Line could not be opened";
    case kKitPortSetupFailed:
      return "Line settings could not be made";
    case kKitLineGone:
      return "Carrier lost";
    case kKitNoMemory:
      return "Insufficient memory";
    case kKitFileNotFound:
      return "File not found";
    case kKitFileReadError:
      return "Error reading file";
    case kKitTimeout:
      return "Timed out waiting for receiver";
    case kKitTooManyErrors:
      return "Too many errors";
    case kKitCancelledByReceiver:
      return "Cancelled by receiver";
    case kKitUserAbort:
      return "Transfer aborted";
    case kKitProtocolError:
      return "Protocol error";
    case kKitFileSkipped:
      return "File skipped by receiver";
    case kKitReceiverFileError:
      return "Receiver could not write file";
    case kKitWaitingForReceiver:
      return "Waiting for receiver";
    case kKitSending:
      return "Sending";
    case kKitBlockRetry:
      return "Block error, resending";
    case kKitEndOfFile:
      return "End of file";
    default:
      return "Error " + std::to_string(code % 10000);
  }
}

}  // namespace tarnell
