#include "contact.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "console.h"
#include "file_names.h"
#include "font.h"
#include "image_pac.h"
#include "imagewrite/facts.h"
#include "imagewrite/work_pool.h"
#include "input.h"
#include "metadata.h"
#include "output_file.h"
#include "thumbnails.h"

namespace pcdconvert {
namespace {

// The grid, in pixels: a square cell holds a thumbnail of either
// orientation, centred; below it two lines of lettering at twice the font's
// size (name, scan time).
constexpr int kCell = kPcdThumbnailSide;
constexpr int kScale = 2;
constexpr int kLineGap = 4;
constexpr int kLabel = 6 + 2 * kGlyphHeight * kScale + kLineGap + 6;
constexpr int kGap = 16;
constexpr int kMargin = 16;
constexpr int kLabelCharacters = (kCell + kScale) / (kGlyphAdvance * kScale);
constexpr uint8_t kPaper[3] = {255, 255, 255};
constexpr uint8_t kFrame[3] = {224, 224, 224};  // a cell's square, around its thumbnail
constexpr uint8_t kInk[3] = {24, 24, 24};

// One cell: where its thumbnail is read from and what its label says.
struct Cell {
  Input input;        // an overview pack, or an Image Pac
  int32_t index = 0;  // the thumbnail of the overview; 0 for an Image Pac
  std::string name;   // the image's name
  Input image;        // the image itself, when it is there: its scan time
  bool hasImage = false;
  bool fromImage = false;  // the thumbnail is the image's own Base/16
};

bool EndsWithPcd(const std::string& path) {
  return path.size() >= 4 && discread::UpperAscii(path.substr(path.size() - 4)) == ".PCD";
}

std::string UpperLast(const std::string& path) {
  return discread::UpperAscii(discread::LastComponent(path));
}

// Thumbnails the overview `input` counts but does not hold fail the run:
// the sheet has no cell for them.
void ReportLost(const Input& input, const PcdOverview& facts, bool* failed) {
  const std::string lost = LostThumbnails(facts);
  if (lost.empty()) return;
  PrintErr(input.Name() + ": cannot read: " + lost);
  *failed = true;
}

// The cells of the disc `opened`: its overview's thumbnails, each named
// after its image (thumbnail n is IMG000n+1's), else each image's own
// Base/16.
void AddDisc(const FilterModule& module, const std::shared_ptr<const OpenedDisc>& opened,
             std::vector<Cell>* cells, bool* failed) {
  const std::string discName = Utf8FromWide(opened->path);
  for (const discread::Refusal& refusal : opened->disc->Refused()) {
    PrintErr(discName + ": warning: " + refusal.Text());
  }
  const discread::DiscFile* overview = nullptr;
  std::vector<const discread::DiscFile*> images;
  for (const discread::DiscFile& file : opened->disc->Files()) {
    const std::string last = UpperLast(file.path);
    if (last == "OVERVIEW.PCD") {
      overview = &file;
    } else if (EndsWithPcd(file.path) && last != "INFO.PCD") {
      images.push_back(&file);
    }
  }
  if (overview != nullptr) {
    const Input input = DiscInput(opened, overview);
    OpenedInput read(module, input);
    std::string error;
    PcdOverview facts;
    bool described = read.Open(&error);
    if (described) {
      const OpenedInput::Lend lend(read);
      described = DescribeOverview(module, read.ModuleName(), &facts, &error);
    }
    if (described && facts.thumbnails > 0) {
      ReportLost(input, facts, failed);
      for (int32_t n = 0; n < facts.thumbnails; ++n) {
        Cell cell;
        cell.input = input;
        cell.index = n;
        cell.name = ImageName(n + 1) + ".PCD";
        for (const discread::DiscFile* image : images) {
          if (UpperLast(image->path) == cell.name) {
            cell.name = discread::LastComponent(image->path);
            cell.image = DiscInput(opened, image);
            cell.hasImage = true;
          }
        }
        cells->push_back(cell);
      }
      return;
    }
    PrintErr(input.Name() + ": warning: " +
             (described ? std::string("it holds no thumbnail") : "cannot read: " + error) +
             "; each image's own Base/16 is drawn instead");
  }
  if (images.empty()) {
    PrintErr(discName + ": no Image Pac (*.PCD) on this disc");
    *failed = true;
  }
  for (const discread::DiscFile* image : images) {
    Cell cell;
    cell.input = DiscInput(opened, image);
    cell.name = discread::LastComponent(image->path);
    cell.image = cell.input;
    cell.hasImage = true;
    cell.fromImage = true;
    cells->push_back(cell);
  }
}

// The cells of every input, in order.
std::vector<Cell> FindCells(const FilterModule& module, const std::vector<std::wstring>& inputs,
                            bool* failed) {
  std::vector<Cell> cells;
  for (const std::wstring& path : inputs) {
    const PathKind kind = KindOfPath(path);
    if (kind == PathKind::kFile && IsOverviewFile(path)) {
      const Input input = FileInput(path);
      OpenedInput read(module, input);
      std::string error;
      PcdOverview facts;
      if (!read.Open(&error) || !DescribeOverview(module, read.ModuleName(), &facts, &error)) {
        PrintErr(input.Name() + ": cannot read the overview: " + error);
        *failed = true;
        continue;
      }
      ReportLost(input, facts, failed);
      for (int32_t n = 0; n < facts.thumbnails; ++n) {
        Cell cell;
        cell.input = input;
        cell.index = n;
        cell.name = ImageName(n + 1) + ".PCD";
        cells.push_back(cell);
      }
      continue;
    }
    if (kind == PathKind::kFolder || (kind == PathKind::kFile && !IsPhotoCdFile(path))) {
      discread::Refusal refusal;
      std::shared_ptr<const OpenedDisc> disc = OpenDisc(path, &refusal);
      if (disc) {
        AddDisc(module, disc, &cells, failed);
        continue;
      }
      if (kind == PathKind::kFolder || NamedLikeDiscImage(path)) {
        PrintErr(Utf8FromWide(path) + ": not a disc it can read: " + refusal.Text());
        *failed = true;
        continue;
      }
    }
    Cell cell;
    cell.input = FileInput(path);
    cell.name = Utf8FromWide(BaseName(path));
    cell.image = cell.input;
    cell.hasImage = true;
    cell.fromImage = true;
    cells.push_back(cell);
  }
  return cells;
}

// "2026-12-25 18:55": when the image was scanned, as its header records
// it; "" when it records none or cannot be read.
std::string ScanTime(const FilterModule& module, const Input& image) {
  if (module.readMetadata == nullptr) return "";
  OpenedInput read(module, image);
  std::string error;
  if (!read.Open(&error)) return "";
  PcdMetadata metadata = {};
  metadata.structBytes = sizeof metadata;
  const OpenedInput::Lend lend(read);
  if (!PcdSucceeded(module.readMetadata(read.ModuleName().c_str(), &metadata)) ||
      (metadata.recorded & kPcdHasScanTime) == 0) {
    return "";
  }
  std::string time = imagewrite::IsoTime(metadata.scanTime);  // 2026-12-25T18:55:51Z
  if (time.size() >= 16) time = time.substr(0, 10) + " " + time.substr(11, 5);
  return time;
}

// `text` cut to the cell's width, a cut one ending in '~'.
std::string Fit(const std::string& text) {
  std::string printable = Printable(text);
  if (static_cast<int>(printable.size()) > kLabelCharacters) {
    printable = printable.substr(0, kLabelCharacters - 1) + "~";
  }
  return printable;
}

void Fill(const Canvas& canvas, int x, int y, int w, int h, const uint8_t colour[3]) {
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) {
      memcpy(canvas.pixels + static_cast<size_t>(row) * canvas.stride + 3 * col, colour, 3);
    }
  }
}

// Puts `thumbnail` (the library's rows) at (x, y) as red, green, blue.
void Place(const Canvas& canvas, int x, int y, const Thumbnail& thumbnail) {
  const imagewrite::Picture& p = thumbnail.picture;
  for (int row = 0; row < p.height; ++row) {
    const uint8_t* from = p.pixels + static_cast<size_t>(row) * p.stride;
    uint8_t* to = canvas.pixels + static_cast<size_t>(y + row) * canvas.stride + 3 * x;
    for (int col = 0; col < p.width; ++col, to += 3) {
      switch (p.kind) {
        case imagewrite::PixelKind::kColour: {
          const uint8_t* s = from + 3 * col;
          to[0] = s[p.swapRedBlue ? 2 : 0];
          to[1] = s[1];
          to[2] = s[p.swapRedBlue ? 0 : 2];
          break;
        }
        case imagewrite::PixelKind::kGrey: memset(to, from[col], 3); break;
        case imagewrite::PixelKind::kIndexed: memcpy(to, &p.palette[3 * from[col]], 3); break;
      }
    }
  }
}

}  // namespace

int Contact(const FilterModule& module, const ContactSettings& settings,
            const std::vector<std::wstring>& inputs, const std::wstring& sheet) {
  const std::string sheetName = sheet == L"-" ? "standard output" : Utf8FromWide(sheet);
  bool failed = false;
  bool damaged = false;
  const std::vector<Cell> cells = FindCells(module, inputs, &failed);
  if (cells.empty()) {
    PrintErr("pcdconvert: no thumbnail or image found in what was given");
    return 1;
  }
  // The sheet never takes the place of what it is drawn from.
  if (sheet != L"-") {
    for (const Cell& cell : cells) {
      if (IsInputFile(cell.input, sheet) || (cell.hasImage && IsInputFile(cell.image, sheet))) {
        PrintErr(cell.input.Name() + ": refusing to draw the sheet: the output " + sheetName +
                 " is this very file, which would be lost");
        return 1;
      }
    }
  }
  std::string error;
  if (!SetLibraryOptions(module, settings.libraryOutput, settings.highlights, &error)) {
    PrintErr("pcdconvert: cannot draw: " + error);
    return 1;
  }

  const int count = static_cast<int>(cells.size());
  const int columns =
      settings.columns > 0 ? std::min(settings.columns, count) : std::min(kContactColumns, count);
  const int rows = (count + columns - 1) / columns;
  imagewrite::Picture picture;
  picture.width = 2 * kMargin + columns * kCell + (columns - 1) * kGap;
  picture.height = 2 * kMargin + rows * (kCell + kLabel) + (rows - 1) * kGap;
  picture.kind = imagewrite::PixelKind::kColour;
  picture.channels = 3;
  picture.stride = picture.width * 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(picture.stride) * picture.height);
  picture.pixels = pixels.data();
  const Canvas canvas = {pixels.data(), picture.width, picture.height, picture.stride};
  Fill(canvas, 0, 0, picture.width, picture.height, kPaper);

  for (int i = 0; i < count; ++i) {
    const Cell& cell = cells[static_cast<size_t>(i)];
    const int x = kMargin + (i % columns) * (kCell + kGap);
    const int y = kMargin + (i / columns) * (kCell + kLabel + kGap);
    Fill(canvas, x, y, kCell, kCell, kFrame);
    Thumbnail thumbnail;
    OpenedInput read(module, cell.input);
    bool drawn = read.Open(&error);
    if (drawn) {
      const OpenedInput::Lend lend(read);
      drawn = ReadThumbnail(module, read.ModuleName(), cell.index, &thumbnail, &error);
    }
    std::string second;
    if (!drawn) {
      PrintErr(cell.input.Name() + ": cannot read: " + error);
      failed = true;
      second = "cannot be read";
    } else {
      // An Image Pac's Base/16 may have needed rebuilding.
      if (cell.fromImage) {
        const Damage damage = ReadDamage(module, false);
        if (damage.damaged) {
          PrintErr(cell.input.Name() + ": warning: damaged: " + damage.words);
          damaged = true;
        }
      }
      const imagewrite::Picture& p = thumbnail.picture;
      Place(canvas, x + (kCell - p.width) / 2, y + (kCell - p.height) / 2, thumbnail);
      if (cell.hasImage) second = ScanTime(module, cell.image);
    }
    const int line = y + kCell + 6;
    DrawText(canvas, x, line, kScale, Fit(cell.name), kInk);
    DrawText(canvas, x, line + kGlyphHeight * kScale + kLineGap, kScale, Fit(second), kInk);
  }

  const std::unique_ptr<Output> output = OpenOutput(sheet, &error);
  if (!output) {
    PrintErr(sheetName + ": cannot write: " + error);
    return 1;
  }
  imagewrite::WorkPool pool(0);
  const imagewrite::SourceFacts facts = GatherFacts(Utf8FromWide(BaseName(inputs[0])), nullptr);
  std::unique_ptr<imagewrite::ImageWriter> writer =
      imagewrite::MakeWriter(settings.write, facts, true, output.get(), &pool);
  if (!writer->Begin(picture)) {
    PrintErr(sheetName + ": cannot write: " + output->WriteError());
    return 1;
  }
  if (writer->TakesRows()) {
    for (int32_t y = 0; y < picture.height; ++y) {
      writer->AcceptRow(y, pixels.data() + static_cast<size_t>(y) * picture.stride);
    }
  }
  writer->RowsReady(picture.height);
  if (!writer->Finish(&error) || !output->Commit(true, &error)) {
    PrintErr(sheetName + ": cannot write: " + error);
    return 1;
  }
  const std::string line = sheetName + ": contact sheet of " + std::to_string(count) +
                           (count == 1 ? " picture" : " pictures") + ", " +
                           std::to_string(columns) + " x " + std::to_string(rows) + ", " +
                           Size(picture.width, picture.height) + ", " +
                           imagewrite::FormatOf(settings.write.format).words;
  if (sheet == L"-") {
    PrintErr(line);
  } else {
    PrintOut(line);
  }
  return failed ? 1 : damaged ? 3 : 0;
}

}  // namespace pcdconvert
