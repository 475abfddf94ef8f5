// The pictures of the windows, drawn in code by the backend's artwork
// module. A picture is its kind, state, text and size; one look throughout:
// a deep blue-to-teal frame, white text, rounded buttons.
#pragma once
#include <string>

#include "ui/controls.h"

namespace qv::ui::art {

enum Kind {
  kNone = 0,
  kWindowBackground,  // frame of a whole window
  kPageBackground,    // the right-hand page area
  kLogo,              // product name and mark
  kPageTitle,         // a page's heading (Text)
  kPageButton,        // left-column page button (Text; State: normal, hover, selected)
  kScanButton,        // the big round scan button (State: normal, hover)
  kCloseButton,       // the window's close cross (State: normal, hover)
  kActionButton,      // a rounded text button (Text; State: normal, hover)
  kSmallIcon,         // 16x16 list pictures (State: one of SmallIcon)
  kProgressFrame,     // the empty track of a progress bar
  kProgressFill,      // the filled part of a progress bar (stretched to the done width)
  kDialogBackground,  // a small frame picture stretched over a whole dialog
  kTitleStrip = 40,   // the title strip of a smaller window (stretched to its width)

  // Uninstall and backup pages.
  kGreyButton = 60,   // a grey push button (Text; State: normal, hover)
  // Help page.
  kHelpTab = 70,      // a tab of the help page (Text; State: normal, selected)
};

enum State { kNormal = 0, kHover = 1, kSelected = 2 };

enum SmallIcon { kIconGroupStrip = 0, kIconRegText = 1, kIconRegNumber = 2, kIconDocument = 3 };

inline TPicture Picture(Kind kind, int width, int height, int state = kNormal, const std::string& text = std::string())
{
  TPicture p;
  p.Width = width;
  p.Height = height;
  p.Art.Kind = kind;
  p.Art.State = state;
  p.Art.Text = text;
  return p;
}

}  // namespace qv::ui::art
