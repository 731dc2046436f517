// The drawing surface of the printed documents: A4 pages of a PDF kept in
// memory, texts set with pango in the Liberation fonts, lines and pictures.
// Coordinates are points from the top left corner, y growing downwards.
//
// `TPdfLineWriter` adds what both document writers share: the y of the next
// line, the page break past the bottom limit, rules and plain lines.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _cairo_surface;

namespace kv {

inline constexpr double kPdfPageWidth = 595;  // A4 portrait
inline constexpr double kPdfPageHeight = 842;
inline constexpr double kPdfLeft = 40;     // x of every line start
inline constexpr double kPdfRight = 555;   // x where lines and right-aligned values end
inline constexpr double kPdfTop = 40;      // first y on a page
inline constexpr double kPdfBottom = 802;  // a line whose bottom passes it goes to a new page
inline constexpr double kPdfLineHeight = 15;
inline constexpr double kPdfHeadingHeight = 21;

enum class TPdfAlign { Leading, Trailing };

// The two faces the documents name: "Helvetica" is set in Liberation Sans,
// "Courier" in Liberation Mono, named so that fontconfig substitutes nothing.
enum class TPdfFace { Helvetica, Courier };

// A picture flattened on white, ready to draw (see LoadPdfPicture).
class TPdfPicture {
public:
    TPdfPicture();
    ~TPdfPicture();
    TPdfPicture(TPdfPicture&&) noexcept;
    TPdfPicture& operator=(TPdfPicture&&) noexcept;
    int Width() const;
    int Height() const;
    bool Empty() const { return Width() <= 0 || Height() <= 0; }
    // The flattened pixels as a cairo RGB24 image surface (nullptr when
    // empty), for drawing the picture elsewhere; owned by the picture.
    _cairo_surface* Surface() const;

private:
    friend class TPdfCanvas;
    friend TPdfPicture LoadPdfPicture(const std::string& path);
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Reads a BMP, JPEG, PNG or GIF file (the first frame) and flattens it onto a
// white opaque picture of its own pixel size. Any failure (no file, a file of
// no known format, a corrupt or empty picture) gives an empty picture.
TPdfPicture LoadPdfPicture(const std::string& path);

class TPdfCanvas {
public:
    // Starts the document on its first page, black 9-point Helvetica.
    TPdfCanvas();
    ~TPdfCanvas();
    TPdfCanvas(const TPdfCanvas&) = delete;
    TPdfCanvas& operator=(const TPdfCanvas&) = delete;

    void NewPage();
    void SetFont(TPdfFace face, double size, bool bold);
    // The text on one line in the rectangle, at its top, aligned as asked;
    // a text wider than the rectangle is cut with an ellipsis at its end.
    void Text(std::string_view text, double x1, double y1, double x2, double y2, TPdfAlign align);
    // The width in points of the text on one line in the current font.
    double TextWidth(std::string_view text);
    // The text broken at blanks into lines no wider than `width` points in
    // the current font (a word wider than that is broken between its
    // characters); at least one line.
    std::vector<std::string> WrapText(std::string_view text, double width);
    // A line `width` wide in grey level `grey` (0 black, 1 white).
    void Line(double x1, double y1, double x2, double y2, double width, double grey);
    // The picture scaled into the rectangle.
    void Picture(const TPdfPicture& picture, double x1, double y1, double x2, double y2);
    // Ends the document and returns its bytes; throws std::runtime_error when
    // the library reports a failure.
    std::string Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

class TPdfLineWriter {
public:
    explicit TPdfLineWriter(TPdfCanvas& pdf) : FPdf(pdf) {}
    double CurrentY() const { return FY; }
    // Grey line 0.5 wide through the next line.
    void Separator();
    // Black line 0.75 wide through the next line.
    void Rule();
    void HLine(double x1, double y, double x2);
    void VLine(double x, double y1, double y2);
    void BoxRect(double x1, double y1, double x2, double y2);
    void PlainLine(std::string_view text);
    // The text over as many lines as it needs, none of it cut.
    void Paragraph(std::string_view text);
    // A text at a place of its own, with no page check.
    void TextAt(std::string_view text, double x1, double y, double x2);
    void Reserve(double height);

protected:
    // A new page when a line of `height` would pass the bottom limit.
    void EnsureSpace(double height);

    TPdfCanvas& FPdf;
    float FY = static_cast<float>(kPdfTop);
};

}  // namespace kv
