/*
 * Saves a PDF to a temporary file and examines it by running poppler's tools on it, turning their
 * text or picture output into values a test can compare. Each query method of the probe runs its
 * tool afresh through RunTool, which reports failures to the current test and still returns the
 * output it has. The free functions at the end work on plain lines of text, typically PdfLines
 * applied to the probe's Text.
 */
#include "support/PdfTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kvtest {

// The command goes through a shell, so callers quote file names. Failures are recorded without
// throwing, so the caller carries on with empty or partial output and must cope with it.
std::string RunTool(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (rc != 0) ADD_FAILURE() << command << " exited with " << rc;
    return out;
}

TPdfProbe::TPdfProbe(const std::string& bytes, const std::string& name)
    : FFile(FDir.File("doc.pdf")) {
    {
        // The block ends the stream's life here, so the document is fully written before it is
        // copied and read by the tools.
        std::ofstream f(FFile, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string keep = name;
    if (keep.empty()) {
        // Named after the running test, numbered in its order.
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Gives names such as Suite.Test-1, then Suite.Test-2 for the next unnamed probe; outside
        // a test it is pdf-1. The counter runs through the whole process, so probes in one test
        // don't overwrite each other's output.
        keep = (info ? std::string(info->test_suite_name()) + "." + info->name() : "pdf") + "-" +
               std::to_string(++counter);
    }
    const std::filesystem::path out = std::filesystem::current_path() / "test-output" / "pdf";
    std::filesystem::create_directories(out);
    std::filesystem::copy_file(FFile, out / (keep + ".pdf"),
                               std::filesystem::copy_options::overwrite_existing);
    // The last argument is a prefix: pdftoppm adds the page number and the .png ending itself.
    RunTool("pdftoppm -r 72 -png '" + FFile + "' '" + (out / keep).string() + "'");
}

std::string TPdfProbe::Text() const {
    return RunTool("pdftotext -layout '" + FFile + "' -");
}

std::vector<TPdfWord> TPdfProbe::Words() const {
    const std::string html = RunTool("pdftotext -bbox '" + FFile + "' -");
    std::vector<TPdfWord> words;
    static const std::regex kWord(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    // The page element comes before its words in the output, so the count at that moment is the
    // word's page, starting from 1.
    int page = 0;
    std::istringstream in(html);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("<page ") != std::string::npos) ++page;
        std::smatch m;
        // The lines are matched singly, and those without a word element, such as the HTML frame,
        // are passed over.
        if (!std::regex_search(line, m, kWord)) continue;
        TPdfWord w;
        w.Page = page;
        w.XMin = std::stod(m[1]);
        w.YMin = std::stod(m[2]);
        w.XMax = std::stod(m[3]);
        w.YMax = std::stod(m[4]);
        w.Text = m[5];
        // The bbox output escapes the HTML specials.
        for (auto [from, to] : {std::pair{"&amp;", "&"},
                                {"&lt;", "<"},
                                {"&gt;", ">"},
                                {"&quot;", "\""},
                                {"&apos;", "'"}}) {
            for (std::size_t at = w.Text.find(from); at != std::string::npos;
                 at = w.Text.find(from, at + 1))
                w.Text.replace(at, std::string(from).size(), to);
        }
        words.push_back(std::move(w));
    }
    return words;
}

std::vector<TPdfPageSize> TPdfProbe::Pages() const {
    // With a page range pdfinfo prints one size line per page, such as "Page 1 size: 595 x 842
    // pts", which gives Width 595 and Height 842. Without it there would be a single "Page size"
    // line that the pattern doesn't match.
    const std::string info = RunTool("pdfinfo -f 1 -l 100000 '" + FFile + "'");
    static const std::regex kSize(R"(Page\s+\d+ size:\s+([0-9.]+) x ([0-9.]+) pts)");
    std::vector<TPdfPageSize> pages;
    for (std::sregex_iterator it(info.begin(), info.end(), kSize), end; it != end; ++it)
        pages.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    return pages;
}

std::vector<std::string> TPdfProbe::Fonts() const {
    std::istringstream in(RunTool("pdffonts '" + FFile + "'"));
    std::vector<std::string> fonts;
    std::string line;
    int row = 0;
    while (std::getline(in, line)) {
        if (++row <= 2 || line.empty()) continue;  // the heading and its rule
        // The name is the first column, up to the first blank. A subset font such as
        // ABCDEF+DejaVuSans then loses its prefix and becomes DejaVuSans.
        std::string name = line.substr(0, line.find(' '));
        if (auto plus = name.find('+'); plus != std::string::npos) name = name.substr(plus + 1);
        fonts.push_back(name);
    }
    return fonts;
}

int TPdfProbe::ImageCount() const {
    std::istringstream in(RunTool("pdfimages -list '" + FFile + "'"));
    std::string line;
    int rows = 0;
    while (std::getline(in, line))
        if (!line.empty()) ++rows;
    // Five non-empty rows mean three images; with two rows or fewer there are none.
    return rows > 2 ? rows - 2 : 0;  // below the heading and its rule
}

TPdfRaster TPdfProbe::Render72(int page) const {
    const std::string p = std::to_string(page);
    const std::string ppm = RunTool("pdftoppm -r 72 -f " + p + " -l " + p + " '" + FFile + "'");
    TPdfRaster r;
    std::istringstream in(ppm);
    std::string magic;
    int maxval = 0;
    in >> magic >> r.Width >> r.Height >> maxval;
    // Exactly one whitespace byte separates the PPM header from the pixels. Skipping more could
    // swallow pixel bytes that happen to look like whitespace.
    in.get();
    if (magic != "P6" || maxval != 255) {
        ADD_FAILURE() << "pdftoppm gave no P6 picture";
        return {};
    }
    // Three bytes per pixel, so a page of 595 by 842 takes 1,502,970 bytes.
    r.Rgb.resize(std::size_t(r.Width) * r.Height * 3);
    in.read(reinterpret_cast<char*>(r.Rgb.data()), static_cast<std::streamsize>(r.Rgb.size()));
    return r;
}

std::vector<std::string> PdfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string folded;
        for (char c : line) {
            // A form feed marks a page break in the tool's output and may stand before the first
            // word of a page. As a blank it is dropped at the start of a line: "\f Total   12.50 "
            // becomes "Total 12.50".
            if (c == '\f') c = ' ';
            if (c == ' ' && (folded.empty() || folded.back() == ' ')) continue;
            folded += c;
        }
        while (!folded.empty() && folded.back() == ' ') folded.pop_back();
        if (!folded.empty()) lines.push_back(folded);
    }
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::string MissingInOrder(const std::vector<std::string>& lines,
                           const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const auto& want : expected) {
        std::size_t i = at;
        while (i < lines.size() && lines[i] != want) ++i;
        if (i == lines.size()) {
            std::string msg = "missing in order: \"" + want + "\" after line " +
                              std::to_string(at) + "; the lines:\n";
            for (const auto& l : lines) msg += "  " + l + "\n";
            return msg;
        }
        at = i + 1;
    }
    return "";
}

}  // namespace kvtest
