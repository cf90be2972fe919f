#pragma once
// Log tag and texts of the local scan. The texts are narrow strings in the GBK
// code page (936), written byte for byte; the comment gives each one's meaning.
// The scan logs each of them with the format "%s".

namespace quillon {

constexpr char kLocalScanTag[] = "LocalScan";

// "before CheckPageFileBmp"
constexpr char kLogScanBeforeCheck[] = "\r\n --11 before CheckPageFileBmp-- ";
// "before deleting the block-info file directories that have no file bitmap"
// (GBK of the Chinese words; "Bif" is kept in Latin letters)
constexpr char kLogScanBeforeDelete[] = "\r\n --22 before "
                                        "\xC9\xBE\xB3\xFD\xC3\xBB\xD3\xD0\xCE\xC4\xBC\xFE\xCE\xBB\xCD\xBC\xB5\xC4"
                                        "Bif"
                                        "\xCE\xC4\xBC\xFE\xC4\xBF\xC2\xBC"
                                        "-- ";
// "before posting WM_LOCALBITSETCHECKCOMPLETE"
constexpr char kLogScanBeforePost[] = "\r\n --33 before PostThreadMessage WM_LOCALBITSETCHECKCOMPLETE-- ";

// Lines of this library's own about what the scan refused to do.
constexpr char kLogScanNotConfigured[] = "\r\n LocalScan: no root directory or no relay thread yet; nothing scanned";
constexpr char kLogScanPageFileUnusable[] =
    "\r\n LocalScan: a page file exists but could not be loaded; no directory deleted";
constexpr char kLogScanIndexUnreadable[] =
    "\r\n LocalScan: the index of page file %s could not be read; no directory deleted";
constexpr char kLogScanPathTooLong[] = "\r\n LocalScan: block-info path does not fit the entry, not reported: %s";
constexpr char kLogScanOutsideRoot[] = "\r\n LocalScan: not under the root directory, not deleted: %s";
constexpr char kLogScanDeleting[] = "\r\n LocalScan: deleting directory %s";
constexpr char kLogScanNoMemory[] = "\r\n LocalScan: no memory for %u entries";
constexpr char kLogScanPostFailed[] = "\r\n LocalScan: WM_LOCALBITSETCHECKCOMPLETE not posted (error %lu); block freed";

}  // namespace quillon
