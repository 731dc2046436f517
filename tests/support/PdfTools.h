// PDF documents examined with poppler's command-line tools, for the tests of
// every route or builder that answers a PDF:
//
//   kvtest::TPdfProbe pdf(bytes, "zreport_basic");  // keeps zreport_basic.png
//   EXPECT_THAT(kvtest::PdfLines(pdf.Text()), ...);
//   for (auto& page : pdf.Pages()) EXPECT_EQ(page.Width, 595);
//
// The constructor writes the document into a temporary folder and renders
// every page to PNG (pdftoppm) under test-output/pdf/ in the test's working
// folder, so the pages can be looked at after a run.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace kvtest {

struct TPdfWord {
    int Page = 0;  // from 1
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    std::string Text;
};

struct TPdfPageSize {
    double Width = 0;
    double Height = 0;
};

// An RGB page rendered at 72 dpi: one pixel per point.
struct TPdfRaster {
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Rgb;  // Width * Height * 3
    const unsigned char* At(int x, int y) const { return &Rgb[(std::size_t(y) * Width + x) * 3]; }
};

class TPdfProbe {
public:
    // `name` names the kept PNG renders ("" names them after the running test).
    explicit TPdfProbe(const std::string& bytes, const std::string& name = "");

    const std::string& File() const { return FFile; }
    // pdftotext -layout of the whole document.
    std::string Text() const;
    // pdftotext -bbox: every word with its box in points, top-left origin.
    std::vector<TPdfWord> Words() const;
    // pdfinfo: the size of every page.
    std::vector<TPdfPageSize> Pages() const;
    // pdffonts: the base font names (subset prefix removed).
    std::vector<std::string> Fonts() const;
    // pdfimages -list: the number of images.
    int ImageCount() const;
    TPdfRaster Render72(int page) const;

private:
    TTempDir FDir;
    std::string FFile;
};

// The output of a shell command (stdout); fails the test on a non-zero exit.
std::string RunTool(const std::string& command);

// The text's lines with runs of blanks folded to one and the ends trimmed;
// empty lines left out.
std::vector<std::string> PdfLines(const std::string& text);

// True when one of the lines holds `part`.
bool HasLine(const std::vector<std::string>& lines, const std::string& part);

// Empty when every expected line occurs among `lines` in the given order
// (each after the one before); else a message naming the first one missing.
std::string MissingInOrder(const std::vector<std::string>& lines,
                           const std::vector<std::string>& expected);

}  // namespace kvtest
