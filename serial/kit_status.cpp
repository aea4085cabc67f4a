/*
 * Turns the errno of a failed open into a status code, and a status code into the text shown for
 * it. Both are stateless lookups, so neither depends on an earlier call.
 */
#include "serial/kit_status.h"

#include <cerrno>

namespace tarnell {

KitCode KitCodeFromOpenErrno(int err) {
  // ENOTDIR counts as missing too: a component of the path is not a directory, so nothing can
  // exist below it.
  return err == ENOENT || err == ENOTDIR ? KitCode::kFileNotFound : KitCode::kFileReadError;
}

std::string ErrorText(KitCode code) {
  // Numbers 10000 apart share a text: 12903 leaves 2903, "Carrier lost".
  const int number = KitNumber(code) % 10000;
  switch (static_cast<KitCode>(number)) {
    case KitCode::kOk:
      return "Ok";
    case KitCode::kPortOpenFailed:
      return "Line could not be opened";
    case KitCode::kPortSetupFailed:
      return "Line settings could not be made";
    case KitCode::kLineGone:
      return "Carrier lost";
    case KitCode::kNoMemory:
      return "Insufficient memory";
    case KitCode::kFileNotFound:
      return "File not found";
    case KitCode::kFileReadError:
      return "Error reading file";
    case KitCode::kTimeout:
      return "Timed out waiting for receiver";
    case KitCode::kTooManyErrors:
      return "Too many errors";
    case KitCode::kCancelledByReceiver:
      return "Cancelled by receiver";
    case KitCode::kUserAbort:
      return "Transfer aborted";
    case KitCode::kProtocolError:
      return "Protocol error";
    case KitCode::kFileSkipped:
      return "File skipped by receiver";
    case KitCode::kReceiverFileError:
      return "Receiver could not write file";
    case KitCode::kWaitingForReceiver:
      return "Waiting for receiver";
    case KitCode::kSending:
      return "Sending";
    case KitCode::kBlockRetry:
      return "Block error, resending";
    case KitCode::kEndOfFile:
      return "End of file";
    default:
      // The enum's underlying type is fixed as int, so a number without an enumerator casts safely
      // and lands here: 12999 gives "Error 2999".
      return "Error " + std::to_string(number);
  }
}

}  // namespace tarnell
