// The hardware-details window: every stored text of one scanned device as a
// two-column list under the device's name. Made once, reused for every device.
#pragma once
#include <cstdint>
#include <string>

#include "ui/forms.h"
#include "ui/widgets.h"

namespace qv {

class TfrmShowhwInfo : public ui::Form {
 public:
  TfrmShowhwInfo();

  ui::Image* Image1;
  ui::Label* hwNameTitleLab;
  ui::ListView* ScanDriverhwInfoListView;
  ui::Image* CloseImg;
  ui::Label* CloseLab;

  // Fills the list and the title from record `index` of the device table
  // (a filled record); the caller shows the window afterwards.
  void ShowhwInfo(int32_t index);
  void CloseImgClick(ui::Control* Sender);

 private:
  void AddInfoItem(const std::string& caption, const std::string& value);
};

extern TfrmShowhwInfo* frmShowhwInfo;

}  // namespace qv
