// Progress bars (the progress common control).
#include "ui/win32/backend.h"

namespace qv::ui::win32 {

namespace {

class ProgressBarPeer : public WindowPeer {
 public:
  using WindowPeer::WindowPeer;

 protected:
  CreateArgs Args() const override { return {PROGRESS_CLASSW, WS_CHILD | WS_CLIPSIBLINGS, 0}; }
  // -1 marks nothing sent yet, so a new window is given its range and position on its next sync.
  void Reset() override { min_ = max_ = position_ = -1; }
  void SyncKind() override
  {
    auto& pb = static_cast<ProgressBar&>(control_);
    // Only changes are sent, and the range goes first so that the position lands in the new range.
    if (min_ != pb.Min() || max_ != pb.Max()) {
      min_ = pb.Min();
      max_ = pb.Max();
      // PBM_SETRANGE32 takes full ints in both parameters.
      SendMessageW(hwnd_, PBM_SETRANGE32, pb.Min(), pb.Max());
    }
    if (position_ != pb.Position()) {
      position_ = pb.Position();
      SendMessageW(hwnd_, PBM_SETPOS, pb.Position(), 0);
    }
  }

 private:
  int min_ = -1, max_ = -1, position_ = -1;
};

}  // namespace

WindowPeer* NewProgressBarPeer(Win32Backend& backend, Control& control)
{
  return new ProgressBarPeer(backend, control);
}

}  // namespace qv::ui::win32
