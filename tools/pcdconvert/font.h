// The contact sheet's lettering: a bitmap font of our own, 5 x 9 pixels a
// glyph (capitals and digits 7 high, descenders 2 below), for the printable
// ASCII characters; any other byte is drawn as '?'. Each font pixel is drawn
// as a square of `scale` x `scale` pixels.
#ifndef PCDCONVERT_FONT_H_
#define PCDCONVERT_FONT_H_

#include <stdint.h>

#include <string>

namespace pcdconvert {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 9;
constexpr int kGlyphAdvance = kGlyphWidth + 1;  // a blank column between glyphs

// The width `characters` glyphs take at `scale`, the last one's blank
// column left out.
inline int TextWidth(int characters, int scale) {
  return characters > 0 ? (characters * kGlyphAdvance - 1) * scale : 0;
}

// An RGB picture to draw on: 3 bytes a pixel, rows `stride` bytes apart.
struct Canvas {
  uint8_t* pixels;
  int width;
  int height;
  int stride;
};

// `utf8` as the font draws it: each character a byte, '?' for one it has no
// glyph for (a character outside ASCII, of however many bytes).
std::string Printable(const std::string& utf8);

// Draws `text` (Printable's) with its first glyph's top left corner at (x, y), in
// `colour` (red, green, blue); what falls outside the canvas is left out.
void DrawText(const Canvas& canvas, int x, int y, int scale, const std::string& text,
              const uint8_t colour[3]);

}  // namespace pcdconvert

#endif  // PCDCONVERT_FONT_H_
