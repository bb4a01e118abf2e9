// The two fact pages the caller is shown after the scan.
#pragma once

namespace door {

// Page 1 (the users), the space prompt, the heading box again, page 2 (the
// sysop's settings and the caller's call) and its space prompt.
void ShowFactPages();

}  // namespace door
