// Handlers that belong to a later unit (the help request submit). It
// replaces this one; until then it does nothing.
#include "forms/mainfrm.h"

namespace qv {

void TMainFrm::HelpSubmitImg2Click(ui::Control*) {}

}  // namespace qv
