/* The public headers on their own, in every language mode a host may use:
 * compiled with every warning as an error, never linked. */
#define QUILLON_DECLARE_EXPORTS
#include "quillon.h"
#include "quillon_bif.h"
#include "quillon.h"
#include "quillon_bif.h"

int quillon_headers_check(void);
int quillon_headers_check(void)
{
    QuillonBifOptions options;
    PFN_InitialRootDir start = 0;
    quillon_bif_options_init(&options);
    return (int)sizeof(QuillonReadNotice) + (int)sizeof(LocalBitsetEntry) + (start != 0) + (int)options.flags +
           QUILLON_BIF_E_FORMAT;
}
