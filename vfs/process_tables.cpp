// The two process-wide tables that the replacements read without entering the
// call gate. Both are constant-initialised (no constructor runs), so they are
// right for calls made before and after the module's static objects exist.
#include "vfs/real_functions.h"
#include "vfs/virtual_handle_filter.h"

namespace quillon {

CRealFunctions g_realFunctions;
CVirtualHandleFilter g_virtualHandleFilter;

}  // namespace quillon
