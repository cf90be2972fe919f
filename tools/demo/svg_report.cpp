/*
 * Draws a run's Timeline as a single SVG picture, with time running to the right and the position
 * in the media file running upwards. SvgReport first fixes both scales from the data and then
 * appends the elements in painting order, where later ones cover earlier ones: grid, wait bands,
 * stored blocks, curves, wait marks, legend. It works in memory only; WriteSvgReport saves the
 * text to disk.
 */
#include "svg_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace demo {

namespace {

const double kWidth = 960, kHeight = 540;
const double kLeft = 70, kRight = 24, kTop = 64, kBottom = 56;
// The margins leave a plot area of 866 by 420 units.
const double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;
const double kBlockBytes = 2097152.0;

// The decimal sign follows the C locale. SVG numbers need a point, so LC_NUMERIC must stay one
// that uses it.
std::string Num(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A tick label: whole numbers for steps of 1 or more.
std::string Label(double v, double step)
{
    char text[32];
    std::snprintf(text, sizeof text, step >= 1 ? "%.0f" : "%.1f", v);
    return text;
}

// Fits element text and double-quoted attribute values. A single quote passes unchanged, so the
// result must not go into a single-quoted attribute.
std::string Escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// A tick step of 1, 2 or 5 times a power of ten giving at most about n ticks.
double TickStep(double range, int n)
{
    if (range <= 0)
        return 1;
    // Takes the first candidate not below the exact step. A range of 40 with n = 10 gives raw 4
    // and p 1, so the step is 5; a range of 200 with n = 8 gives raw 25 and p 10, so it is 50.
    const double raw = range / n;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw)
            return m * p;
    // Reached only if rounding leaves 10 * p just below raw.
    return 10 * p;
}

}  // namespace

std::string SvgReport(const Timeline &t)
{
    // At least one second, so that X never divides by zero and an empty timeline still gets an
    // axis.
    double endMs = 1000;
    for (const Sample &s : t.samples)
        endMs = std::max(endMs, static_cast<double>(s.ms));
    for (const WaitSpan &w : t.waits)
        endMs = std::max(endMs, static_cast<double>(w.endMs));
    const double seconds = endMs / 1000.0;
    // At least 1 MiB, which keeps Y's divisor above zero; smaller media fill only part of the
    // height.
    const double mib = std::max(1.0, t.mediaSize / 1048576.0);
    auto X = [&](double ms) { return kLeft + kPlotW * (ms / endMs); };
    // SVG's y grows downwards, so the scale is turned over: byte 0 lies on the bottom edge at y
    // 484, the top of the scale at y 64.
    auto Y = [&](double bytes) { return kTop + kPlotH * (1.0 - bytes / 1048576.0 / mib); };

    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" + Num(kHeight) +
         "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(kHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"" + Num(kLeft) + "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">" + Escape(t.title) +
         "</text>\n";

    // Grid and axes.
    const double xStep = TickStep(seconds, 10), yStep = TickStep(mib, 8);
    s += "<g stroke=\"#e4e4e4\" stroke-width=\"1\">\n";
    // The small slack keeps the last grid line when repeated adding leaves v a hair above the end.
    // The label loops below use the same bounds, so lines and labels pair up.
    for (double v = 0; v <= seconds + 1e-9; v += xStep)
        s += "<line x1=\"" + Num(X(v * 1000)) + "\" y1=\"" + Num(kTop) + "\" x2=\"" + Num(X(v * 1000)) + "\" y2=\"" +
             Num(kTop + kPlotH) + "\"/>\n";
    for (double v = 0; v <= mib + 1e-9; v += yStep)
        s += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(Y(v * 1048576)) + "\" x2=\"" + Num(kLeft + kPlotW) +
             "\" y2=\"" + Num(Y(v * 1048576)) + "\"/>\n";
    s += "</g>\n<g fill=\"#444\">\n";
    for (double v = 0; v <= seconds + 1e-9; v += xStep)
        s += "<text x=\"" + Num(X(v * 1000)) + "\" y=\"" + Num(kTop + kPlotH + 18) + "\" text-anchor=\"middle\">" +
             Label(v, xStep) + "</text>\n";
    for (double v = 0; v <= mib + 1e-9; v += yStep)
        s += "<text x=\"" + Num(kLeft - 8) + "\" y=\"" + Num(Y(v * 1048576) + 4) + "\" text-anchor=\"end\">" +
             Label(v, yStep) + "</text>\n";
    s += "<text x=\"" + Num(kLeft + kPlotW / 2) + "\" y=\"" + Num(kHeight - 12) +
         "\" text-anchor=\"middle\">time (s)</text>\n";
    s += "<text transform=\"translate(18," + Num(kTop + kPlotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">position in the media file (MiB)</text>\n";
    s += "</g>\n";
    s += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(kTop) + "\" width=\"" + Num(kPlotW) + "\" height=\"" +
         Num(kPlotH) + "\" fill=\"none\" stroke=\"#888\"/>\n";

    // Reads that waited: a band over the whole height and a mark on the play line.
    s += "<g fill=\"#d62728\" fill-opacity=\"0.13\">\n";
    // At least 1 unit wide, so that short waits stay visible: in a 60 s run, 30 ms would be only
    // 0.4 units.
    for (const WaitSpan &w : t.waits)
        s += "<rect x=\"" + Num(X(w.startMs)) + "\" y=\"" + Num(kTop) + "\" width=\"" +
             Num(std::max(1.0, X(w.endMs) - X(w.startMs))) + "\" height=\"" + Num(kPlotH) + "\"/>\n";
    s += "</g>\n";

    // Each stored block at the time its last piece was accepted.
    const double blockH = std::max(1.5, kPlotH * (kBlockBytes / 1048576.0) / mib);
    s += "<g fill=\"#2ca02c\" fill-opacity=\"0.75\">\n";
    for (size_t b = 0; b < t.blockStoredMs.size(); ++b) {
        // This value marks a block without a stored time; drawn as a time it would land far
        // outside the plot.
        if (t.blockStoredMs[b] == 0xFFFFFFFFu)
            continue;
        // The last block ends at the media's size, not at a 2 MiB boundary: with 5 MiB, block 2
        // reaches from 4 to 5 MiB. The smaller y is the top, as the axis is turned over.
        const double top = Y(std::min<double>(t.mediaSize, (b + 1) * kBlockBytes));
        s += "<rect x=\"" + Num(X(t.blockStoredMs[b]) - 1.5) + "\" y=\"" + Num(top) + "\" width=\"3\" height=\"" +
             Num(std::min(blockH, Y(b * kBlockBytes) - top)) + "\"/>\n";
    }
    s += "</g>\n";

    // One line per part of the play plan (the play position jumps between them).
    auto polyline = [&](const char *style, auto value, bool bySegment) {
        std::string out, points;
        for (size_t i = 0; i < t.samples.size(); ++i) {
            const Sample &m = t.samples[i];
            if (bySegment && i > 0 && m.segment != t.samples[i - 1].segment && !points.empty()) {
                out += "<polyline fill=\"none\" " + std::string(style) + " points=\"" + points + "\"/>\n";
                points.clear();
            }
            points += Num(X(m.ms)) + "," + Num(Y(value(m))) + " ";
        }
        if (!points.empty())
            out += "<polyline fill=\"none\" " + std::string(style) + " points=\"" + points + "\"/>\n";
        return out;
    };
    s += polyline(
        "stroke=\"#999\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"",
        [](const Sample &m) { return static_cast<double>(m.bytesArrived); }, false);
    // Counting a short last block as a full 2 MiB would lift the curve above the plot: three
    // blocks of a 5 MiB file would come to 6 MiB, so the sum is capped at the media's size.
    s += polyline(
        "stroke=\"#2ca02c\" stroke-width=\"1.5\"",
        [&](const Sample &m) { return std::min<double>(t.mediaSize, m.blocksStored * kBlockBytes); }, false);
    s += polyline(
        "stroke=\"#1f77b4\" stroke-width=\"2.5\"", [](const Sample &m) { return static_cast<double>(m.playPosition); },
        true);
    s += "<g stroke=\"#d62728\" stroke-width=\"5\" stroke-linecap=\"butt\">\n";
    // The mark is level because the position stands still during a read. It is at least 2 units
    // long, so a very short wait can still be seen on the play line.
    for (const WaitSpan &w : t.waits)
        s += "<line x1=\"" + Num(X(w.startMs)) + "\" y1=\"" + Num(Y(w.position)) + "\" x2=\"" +
             Num(std::max(X(w.endMs), X(w.startMs) + 2)) + "\" y2=\"" + Num(Y(w.position)) + "\"/>\n";
    s += "</g>\n";

    // Legend.
    struct Entry {
        const char *what;
        const char *swatch;
    };
    // Swatches are placed relative to the text's baseline at y 0, so a negative y lifts them to
    // the height of the letters. The colours repeat those used above and must change with them.
    // The labels are inserted without Escape, so they must hold no & or <.
    const Entry legend[] = {
        {"play position", "<rect width=\"18\" height=\"3\" y=\"-5\" fill=\"#1f77b4\"/>"},
        {"a stored block (its place and time)", "<rect width=\"3\" height=\"10\" x=\"7\" y=\"-9\" fill=\"#2ca02c\"/>"},
        {"blocks stored x 2 MiB", "<rect width=\"18\" height=\"2\" y=\"-5\" fill=\"#2ca02c\"/>"},
        {"bytes downloaded", "<rect width=\"18\" height=\"2\" y=\"-5\" fill=\"#999\"/>"},
        {"a read that waited", "<rect width=\"18\" height=\"10\" y=\"-9\" fill=\"#d62728\" fill-opacity=\"0.35\"/>"},
    };
    double x = kLeft;
    for (const Entry &e : legend) {
        s += "<g transform=\"translate(" + Num(x) + ",46)\">" + e.swatch + "<text x=\"24\">" + e.what + "</text></g>\n";
        // The text width is only estimated: 34 units for swatch and gaps plus 6.6 per character.
        // The 13 characters of "play position" move the next entry by 119.8 units.
        x += 34 + 6.6 * std::string(e.what).size();
    }
    s += "</svg>\n";
    return s;
}

bool WriteSvgReport(const std::string &path, const Timeline &t, std::string *error)
{
    const std::string text = SvgReport(t);
    // Binary mode keeps the line ends as they are in the text. A file already at this path is
    // replaced.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        if (error)
            *error = "cannot create " + path;
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first in the condition so that the file is closed even after a failed write.
    // It also flushes what is still buffered, so its failure counts as a failed write. The
    // incomplete file stays on disk in that case.
    if (std::fclose(f) != 0 || !ok) {
        if (error)
            *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace demo
