/*
 * Turns a Progress snapshot into console text. On a terminal, Show rewrites one line in place,
 * which Line puts together from Bar and Tail; otherwise it prints a plain line, held back until
 * the interval since the last one has passed. Finish shows the final state in both modes. The
 * width is measured once, at construction, so a later resize of the window has no effect.
 */
#include "progress_line.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace demo {

namespace {

// One character per span of blocks: '#' played, '>' the play position ('W'
// while it waits), '=' stored ahead, '-' partly stored, '.' missing.
std::string Bar(const Progress &p, unsigned cells)
{
    std::string bar(cells, '.');
    const size_t blocks = p.stored.size();
    if (blocks == 0 || p.size == 0)
        return bar;
    for (unsigned c = 0; c < cells; ++c) {
        // Cell c covers blocks [first, last). With fewer blocks than cells, max still gives the
        // cell one block: for 3 blocks in 10 cells, block 0 fills cells 0 to 3.
        const size_t first = blocks * c / cells;
        const size_t last = std::min(blocks, std::max(first + 1, blocks * (c + 1) / cells));
        size_t have = 0, played = 0;
        for (size_t b = first; b < last; ++b) {
            have += p.stored[b] ? 1 : 0;
            // playedBlocks may be shorter than stored; blocks beyond its end count as not played.
            played += b < p.playedBlocks.size() && p.playedBlocks[b] ? 1 : 0;
        }
        // A cell needs all its blocks played for '#'. One that is partly played shows only how
        // much of it is stored.
        if (played == last - first)
            bar[c] = '#';
        else if (have == last - first)
            bar[c] = '=';
        else if (have > 0)
            bar[c] = '-';
    }
    // At the end of the media no mark is drawn. Before it, position 50 of 200 falls in cell 10 of
    // 40, and min guards the last cell against rounding.
    if (p.position < p.size) {
        const unsigned at =
            std::min<unsigned>(cells - 1, static_cast<unsigned>(cells * (static_cast<double>(p.position) / p.size)));
        bar[at] = p.waiting ? 'W' : '>';
    }
    return bar;
}

unsigned ConsoleWidth()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        // Both window edges are inclusive, hence the + 1. The visible window counts, as the screen
        // buffer may be wider. A width outside 40 to 400 falls back to 80.
        const int w = info.srWindow.Right - info.srWindow.Left + 1;
        if (w >= 40 && w <= 400)
            return static_cast<unsigned>(w);
    }
    return 80;
}

}  // namespace

ProgressDisplay::ProgressDisplay(bool terminal, uint32_t lineEveryMs)
    : terminal_(terminal), every_(lineEveryMs), width_(terminal ? ConsoleWidth() : 80)
{
}

bool ProgressDisplay::StdoutIsConsole()
{
    DWORD mode = 0;
    // GetConsoleMode fails on a file or a pipe, which tells redirected output from a console.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

// The text after the bar: bytes played, blocks stored, waits, and the rates
// when there is room.
std::string Tail(double played, double size, unsigned stored, unsigned blocks, unsigned waits, double waitedS,
                 double downloadRate, double playRate, bool rates)
{
    char text[256];
    int n = std::snprintf(text, sizeof text, " %.1f/%.1f MiB  stored %u/%u  waits %u (%.1f s)", played / 1048576.0,
                          size / 1048576.0, stored, blocks, waits, waitedS);
    // snprintf returns the length the full text would need, so the rates are appended only when
    // the first part fitted and text + n is still inside the buffer.
    if (rates && n > 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - n, "  dl %.1f play %.1f MiB/s", downloadRate / 1048576.0,
                      playRate / 1048576.0);
    return text;
}

}  // namespace

std::string ProgressDisplay::Line(const Progress &p, unsigned width)
{
    unsigned stored = 0;
    for (bool s : p.stored)
        stored += s ? 1 : 0;
    const unsigned blocks = static_cast<unsigned>(p.stored.size());
    // The bar keeps one width for the whole run: the room the widest tail of
    // this media would need is kept free. The last column stays free so that
    // the line never wraps.
    bool rates = true;
    size_t reserve = Tail(p.size, p.size, blocks, blocks, 99999, 999.9, 99.9 * 1048576, 99.9 * 1048576, true).size();
    // The 3 stands for two brackets and the free last column. The rates stay only if at least 20
    // bar cells fit beside them; otherwise the bar gets their room.
    if (width < 3 + reserve + 20) {
        rates = false;
        reserve = Tail(p.size, p.size, blocks, blocks, 99999, 999.9, 0, 0, false).size();
    }
    std::string tail = Tail(static_cast<double>(p.played), p.size, stored, blocks, p.waits, p.waitedMs / 1000.0,
                            p.downloadRate, p.playRate, rates);
    // Signed, because a narrow width makes it negative. Below 10 cells the bar is left out, and
    // substr drops the tail's leading space.
    const int cells = static_cast<int>(width) - 3 - static_cast<int>(reserve);
    std::string line = cells < 10 ? tail.substr(1) : "[" + Bar(p, static_cast<unsigned>(cells)) + "]" + tail;
    if (!p.fetching.empty())
        line += " " + p.fetching;
    // The result has exactly width - 1 characters, so width must be at least 1. The fetching text
    // comes last and is therefore cut first.
    if (line.size() + 1 > width)
        line.resize(width - 1);
    else
        line.append(width - 1 - line.size(), ' ');  // covers a longer line shown before
    return line;
}

void ProgressDisplay::Show(const Progress &p)
{
    if (terminal_) {
        // Without a newline the text could stay in stdout's buffer, so it is flushed at once.
        std::printf("\r%s", Line(p, width_).c_str());
        std::fflush(stdout);
        shown_ = true;
        return;
    }
    // shown_ lets the first line through whatever the time. With an interval of 5000, a line at
    // 300 ms is followed by the next at 5300 ms or later.
    if (shown_ && p.ms - lastLineMs_ < every_)
        return;
    lastLineMs_ = p.ms;
    shown_ = true;
    size_t stored = 0;
    for (bool s : p.stored)
        stored += s ? 1 : 0;
    std::printf("[%6.1f s] played %.1f/%.1f MiB (%u%%) at %.1f MiB, stored %u/%u blocks, waits %u (%.1f s), "
                "download %.1f MiB/s, play %.1f MiB/s%s%s%s\n",
                p.ms / 1000.0, p.played / 1048576.0, p.size / 1048576.0,
                p.size ? static_cast<unsigned>(100.0 * p.played / p.size) : 0u, p.position / 1048576.0,
                static_cast<unsigned>(stored), static_cast<unsigned>(p.stored.size()), p.waits, p.waitedMs / 1000.0,
                p.downloadRate / 1048576.0, p.playRate / 1048576.0, p.waiting ? ", waiting for data" : "",
                p.fetching.empty() ? "" : "; ", p.fetching.c_str());
    std::fflush(stdout);
}

void ProgressDisplay::Finish(const Progress &p)
{
    if (terminal_) {
        Show(p);
        std::printf("\n");
    } else {
        shown_ = false;  // always print the last state
        Show(p);
    }
    std::fflush(stdout);
}

}  // namespace demo
