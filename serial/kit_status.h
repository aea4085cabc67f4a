// kitStatus codes of the serial kit and their texts (ErrorText). 0 is success.
#pragma once

#include <string>

namespace tarnell {

enum KitCode : int {
  kKitOk = 0,
  // Port.
  kKitPortOpenFailed = 2901,   // the line could not be opened
  kKitPortSetupFailed = 2902,  // the line's settings could not be made
  kKitLineGone = 2903,         // carrier lost / hang-up
  // Engines and transfers.
  kKitNoMemory = 8,
  kKitFileNotFound = 2,
  kKitFileReadError = 2910,
  kKitTimeout = 2920,        // the receiver did not answer in time
  kKitTooManyErrors = 2921,  // retries used up
  kKitCancelledByReceiver = 2922,
  kKitUserAbort = 2923,          // the abort hook cancelled the transfer
  kKitProtocolError = 2924,      // the receiver said something we cannot follow
  kKitFileSkipped = 2925,        // the receiver skipped the file
  kKitReceiverFileError = 2926,  // ZFERR: the receiver could not write the file
  // Progress messages, shown in the status window while all goes well.
  kKitWaitingForReceiver = 2930,
  kKitSending = 2931,
  kKitBlockRetry = 2932,
  kKitEndOfFile = 2933,
};

// The text for code % 10000; 0 gives "Ok".
std::string ErrorText(int code);

}  // namespace tarnell
