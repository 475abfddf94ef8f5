// Start-up steps, state and handlers that belong to the other pages
// (download workers, help page, ticket list). Each page's unit
// replaces its part; until then they do nothing and report "nothing
// running".
#include "forms/mainfrm.h"

namespace qv {

void TMainFrm::AlignHelpSteps() {}
void TMainFrm::PlaceHelpInfoPanes() {}
void TMainFrm::ShowHelpInformationTab() {}
void TMainFrm::HelpUploadFileDelScrollBox(ui::Control*) {}

}  // namespace qv
