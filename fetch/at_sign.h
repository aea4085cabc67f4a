// An "@" of a feed's text as the caller reads it.
//
// The door shows the article list as plain text but the articles through
// the @-code interpreter and the macros (sections 17 and 18 through the
// macros alone), so an "@" is written only where it reads as "@" in all of
// them: never followed by a digit (a colour code), one of the code letters
// N S C D B F V, or a word in capitals closed by another "@" (a macro such as
// @USER@). Where a feed has one, the word after it goes to small letters
// ("@NASA" is written "@nasa", e-mail and handles read the same) and a digit
// gets a blank before it; in a link the "@" is written %40, which is the
// same address.
#pragma once

#include <string>
#include <string_view>

namespace quillan {

// Code page 437 text with every "@" written so that it shows as "@".
std::string SafeAt(std::string_view cp437);
// The same for a link, by percent-encoding.
std::string SafeAtInLink(std::string_view link);

}  // namespace quillan
