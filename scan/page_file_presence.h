#pragma once
// Whether this machine may have a page file, without opening one.
namespace quillon {

// True when some process maps the page file, when the "pgfpath" directory holds
// "lmrds.pgf", or when the root of any fixed drive does. The local scan deletes
// content directories after a failed load of the page files only when this is
// false: a page file that exists but cannot be opened still holds their blocks.
bool AnyPageFileExists();

}  // namespace quillon
