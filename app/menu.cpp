/*
 * Draws the sysop's two status rows and runs the caller's main menu. MainLoop turns each answer
 * into a section number or a letter command, hands the work to the reader or the packing code, and
 * shows the menu again afterwards. It reads before it draws, so ShowMainMenu has to run once
 * before it. All state is in the Session passed along.
 */
#include "app/menu.h"

#include <string>

#include "app/packaging.h"
#include "app/reader.h"
#include "app/topics.h"
#include "door/display.h"
#include "door/input.h"
#include "door/line.h"
#include "door/output.h"
#include "door/watchdog.h"
#include "support/files.h"
#include "support/text.h"

namespace quillan {

using namespace tarnell;

void DrawStatusLine(Session& s) {
  Door& d = s.door;
  ScreenWriter& w = d.writer;
  w.FillBox(1, 24, 80, 25, ' ', 0x1E);
  // The caller's name and security are text as the BBS gave them: written
  // plain, so an "@" in them is no colour code.
  w.WriteCodedAt("@1F User: ", 24, 1);
  w.WriteAt(PadRight(d.call.userName, ' ', 20), 24, 8, 0x1E);
  w.WriteAt("Tarnell " + d.program.version, 24, 34, 0x1F);
  w.WriteCodedAt("@1FSec : ", 25, 2);
  w.WriteAt(PadRight(d.call.securityText, ' ', 10), 25, 8, 0x1E);
  w.WriteAt(" Time Left:           ", 24, 59, 0x1F);
  // The two hex digits after "@" are the colour, so "@1FF6" is colour 1F followed by the text
  // "F6".
  w.WriteCodedAt("@1E[@1FF6@1E] Enter Chat  [@1FF7/F8@1E] Inc/Dec Time  [@1FF10@1E] Force Exit", 25,
                 24);
  DrawCallerTerminalField(s);
  d.screen().SetWindow(1, 1, 80, 23);
  HeedWatch(d, TimeWatch(d, true));
}

void DrawCallerTerminalField(Session& s) {
  Door& d = s.door;
  // Between the security and the function keys; only a call with a line
  // has a caller's terminal to name.
  if (d.lineState != LineState::kOpen) return;
  // Security, padded to 10 from column 8, ends at 17 and the key list starts at 24, so these five
  // characters fit in 18 to 22.
  d.writer.WriteAt(d.call.utf8 ? "UTF-8" : "CP437", 25, 18, 0x1E);
}

void WriteMenuItem(Session& s, std::string_view key, std::string_view item) {
  SendCoded(s.door, "    [@0F@" + std::string(key) + "@0E@] " + std::string(item));
}

void ShowMainMenu(Session& s) {
  Door& d = s.door;
  SendCoded(d, "@07@@C");
  DisplayResult menu = ShowDisplayFile(d, "QUILLAN", DisplayKind::kAnsiOrCoded);
  if (menu == DisplayResult::kMissing) {
    SendCoded(d, "@N         @0E@Quillan v@0F@@V@N@N");
    SendCoded(d, "@N@0E@");
    for (int i = 1; i <= TopicTable::kSections; ++i) {
      // i counts from 1 but menuOrder from 0; k is both the number shown and the index of its
      // title.
      int k = TopicTable::menuOrder[i - 1];
      WriteMenuItem(s, PadLeft(NumberText(k), ' ', 2), PadRight(TopicTable::titles[k], ' ', 20));
      if (i % 2 == 0) SendCoded(d, "@N");
    }
    SendCoded(d, "@N ");
    WriteMenuItem(s, "D", "@0B@Download Ledgerly@0E@   ");
    WriteMenuItem(s, "C", "@0B@Color Toggle@0E@@N ");
    WriteMenuItem(s, "Q", "@0B@Quit");
    PromptScope prompt(d.term);
    SendCoded(d, "@N@N@0E@    QUILLAN [@0F@C D Q@0E@]: ? ");
    DrawInputField(d, 2, ' ');
  } else if (menu == DisplayResult::kCutShort) {
    // The screen ends with its own prompt; one broken off by a key gets the
    // menu's.
    PromptScope prompt(d.term);
    SendCoded(d, "@N@N@0E@QUILLAN MENU [@0F@C D Q@0E@]: ? ");
    DrawInputField(d, 1, ' ');
  }
}

void MainLoop(Session& s) {
  Door& d = s.door;
  std::string answer;
  for (;;) {
    // Text still in answer was not acted on; one backspace per character goes back over it.
    // Branches that redraw the menu clear answer, so nothing is erased there.
    for (size_t i = 0; i < answer.size(); ++i) SendCoded(d, "\b");
    d.activity = "menu";
    answer = Cut(UpperCaseText(InputLine(d, "", 2)), 2);
    int choice = 0;
    if (answer == "?") {
      choice = TopicTable::kHelpEntry;
    } else {
      // The mask keeps choice within 0 to 255; the letter commands below are reached only when it
      // is 0.
      choice = TextToNumber(answer) & 0xFF;
      if (choice == TopicTable::kHelpEntry) choice = 20;  // help only by "?"
    }
    if (choice >= 1 && choice <= TopicTable::kHelpEntry) {
      SendCoded(d, "@0E@");
      d.activity = "reading";
      std::string name(TopicTable::files[static_cast<size_t>(choice)]);
      std::string path = FindFile("", name);
      if (!FileExists(path, d.files())) {
        SendCoded(d, "@N@N@0C@" + name + " not found.  @0B@Please report to sysop.@N");
        PressEnter(d);
      } else if (choice > TopicTable::kLastListedSection) {
        ShowTextFile(d, path, false, true);
      } else {
        ReadSection(s, choice);
      }
      ShowMainMenu(s);
      answer.clear();
    }
    if (choice == 0 && !answer.empty()) {
      // C and D go by the first character, so "CX" toggles colour too. Q must stand alone: "QX"
      // stays in the loop and is backspaced over twice.
      if (answer[0] == 'C') {
        ToggleColour(d);
        answer.clear();
        ShowMainMenu(s);
      } else if (answer[0] == 'D') {
        d.activity = "download";
        DownloadIssue(s);
        answer.clear();
        ShowMainMenu(s);
      }
    }
    if (answer == "Q") break;
  }
  SendCoded(d, "@N@N@0E@Thank you for using: @0B@" + std::string(kProductName) + "@0E@@N");
}

}  // namespace quillan
