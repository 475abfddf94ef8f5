// Start-up steps, state and handlers that belong to the other pages
// (download workers, backup). Each page's unit
// replaces its part; until then they do nothing and report "nothing
// running".
#include "forms/mainfrm.h"

namespace qv {

void TMainFrm::RefreshBackUpderverLabel() {}

}  // namespace qv
