#include "media/image_reduced.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

#include "media/image.hpp"

namespace kestrova::media {

namespace {

// The area average of a picture of width × height pixels onto out_width × out_height, fed one
// RGBA row (or a pass's share of a row) at a time, in any order of rows. Each pixel is weighed
// exactly by the area it shares with each reduced pixel it covers: in units where a file pixel is
// out_width wide and a reduced one width wide, the weights are integers and the sums exact. A
// picture the decoder already scaled down by `step` (JPEG) has pixels step file pixels wide, the
// last ones cut at the picture's edge. A picture that keeps its size is written straight into the
// result.
class Reducer {
 public:
  Reducer(std::uint32_t width, std::uint32_t height, std::uint32_t out_width,
          std::uint32_t out_height, std::uint32_t step = 1)
      : width_((width + step - 1) / step),
        height_((height + step - 1) / step),
        full_width_(width),
        full_height_(height),
        out_width_(out_width),
        out_height_(out_height),
        step_(step) {
    picture_.width = out_width;
    picture_.height = out_height;
    picture_.rgba.assign(std::size_t{out_width} * out_height * 4, 0);
    if (same_size()) return;
    sums_.assign(picture_.rgba.size(), 0);
    row_sums_.assign(std::size_t{out_width} * 4, 0);
    columns_.resize(width_);
    for (std::uint32_t x = 0; x < width_; ++x) columns_[x] = split(x, full_width_, out_width_);
  }

  bool same_size() const { return width_ == out_width_ && height_ == out_height_; }
  // The sides of the rows the decoder delivers.
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // Adds the RGBA pixels of row y at columns first, first + step, … (the places they have in
  // `rgba`, a whole row's buffer).
  void add(std::uint32_t y, const std::uint8_t* rgba, std::uint32_t first = 0,
           std::uint32_t step = 1) noexcept {
    if (y >= height_) return;
    if (same_size()) {
      std::uint8_t* out = picture_.rgba.data() + std::size_t{y} * width_ * 4;
      for (std::uint32_t x = first; x < width_; x += step) {
        std::memcpy(out + std::size_t{x} * 4, rgba + std::size_t{x} * 4, 4);
      }
      return;
    }
    std::fill(row_sums_.begin(), row_sums_.end(), 0);
    for (std::uint32_t x = first; x < width_; x += step) {
      const Split& c = columns_[x];
      const std::uint8_t* p = rgba + std::size_t{x} * 4;
      std::uint64_t* a = row_sums_.data() + std::size_t{c.index} * 4;
      for (int i = 0; i < 3 && c.weight[i] != 0; ++i, a += 4) {
        for (int k = 0; k < 4; ++k) a[k] += std::uint64_t{p[k]} * c.weight[i];
      }
    }
    const Split r = split(y, full_height_, out_height_);
    for (std::uint32_t i = 0; i < 3 && r.weight[i] != 0; ++i) {
      std::uint64_t* target = sums_.data() + std::size_t{r.index + i} * out_width_ * 4;
      for (std::size_t k = 0; k < row_sums_.size(); ++k) target[k] += row_sums_[k] * r.weight[i];
    }
  }

  ReducedPicture finish() {
    if (!same_size()) {
      const std::uint64_t whole = std::uint64_t{full_width_} * full_height_;
      for (std::size_t i = 0; i < sums_.size(); ++i) {
        picture_.rgba[i] = static_cast<std::uint8_t>((sums_[i] + whole / 2) / whole);
      }
      sums_ = {};
    }
    return std::move(picture_);
  }

 private:
  // The reduced pixels that delivered pixel i covers along a side of n file pixels reduced to m:
  // the first one's index and the shares of it and the next ones.
  struct Split {
    std::uint32_t index = 0;
    std::uint32_t weight[3] = {};
  };
  Split split(std::uint32_t i, std::uint32_t n, std::uint32_t m) const {
    const std::uint64_t start = std::uint64_t{i} * step_ * m;
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{i + 1} * step_, n) * m;
    Split s;
    s.index = static_cast<std::uint32_t>(start / n);
    std::uint64_t at = start;
    for (int k = 0; k < 3 && at < end; ++k) {
      const std::uint64_t boundary = std::min<std::uint64_t>((at / n + 1) * n, end);
      s.weight[k] = static_cast<std::uint32_t>(boundary - at);
      at = boundary;
    }
    return s;
  }

  std::uint32_t width_, height_, full_width_, full_height_, out_width_, out_height_, step_;
  ReducedPicture picture_;
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint64_t> row_sums_;
  std::vector<Split> columns_;
};

// What the C decoders report back through their error paths (which jump and so must not pass
// through anything with a destructor): the first error's text.
struct Failure {
  bool failed = false;
  char text[JMSG_LENGTH_MAX + 64] = {};
  void set(const char* message) {
    if (failed) return;
    failed = true;
    std::snprintf(text, sizeof text, "%s", message);
  }
};

// ---- PNG ----------------------------------------------------------------------------------------

struct PngJob {
  const PictureSource* source = nullptr;
  std::uint64_t at = 0;          // where the next byte comes from
  std::uint64_t chunk_left = 8;  // bytes of the signature or of a chunk the decoder reads
  Reducer* reducer = nullptr;
  std::uint8_t* row = nullptr;
  Failure failure;
};

// Whether the decoder is given a chunk: every critical one (an unknown one fails as it should) and
// the transparency chunk. Text, profiles and every other ancillary chunk are passed over unread,
// so that their compressed data is never inflated and their length costs nothing.
bool png_chunk_read(const std::uint8_t* type) {
  return (type[0] & 0x20) == 0 || std::memcmp(type, "tRNS", 4) == 0;
}

void png_read_from_source(png_structp png, png_bytep out, std::size_t count) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  const PictureSource& source = *job->source;
  while (count > 0) {
    while (job->chunk_left == 0) {
      std::uint8_t head[8];
      if (!source.read(job->at, head)) {
        png_error(png,
                  source.error().empty() ? "the picture data ends early" : source.error().c_str());
      }
      const std::uint64_t length = std::uint64_t{head[0]} << 24 | std::uint64_t{head[1]} << 16 |
                                   std::uint64_t{head[2]} << 8 | head[3];
      if (png_chunk_read(head + 4)) {
        job->chunk_left = 12 + length;
      } else {
        job->at += 12 + length;
      }
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, job->chunk_left));
    if (!source.read(job->at, std::span(out, n))) {
      png_error(png,
                source.error().empty() ? "the picture data ends early" : source.error().c_str());
    }
    job->at += n;
    job->chunk_left -= n;
    out += n;
    count -= n;
  }
}

void png_fail(png_structp png, png_const_charp message) {
  static_cast<PngJob*>(png_get_error_ptr(png))->failure.set(message);
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Adam7: the first column and row of each pass and the steps between them.
constexpr std::uint32_t kAdam7[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                        {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// Plain C control flow only: libpng's errors jump back to the setjmp here.
bool read_png(PngJob& job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_fail, png_quiet);
  if (png == nullptr) {
    job.failure.set("out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    job.failure.set("out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &job, png_read_from_source);
  const std::uint32_t width = job.reducer->width();
  const std::uint32_t height = job.reducer->height();
  png_set_user_limits(png, width, height);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height) {
    png_error(png, "the picture's size differs from its header");
  }
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
    png_error(png, "the picture does not convert to 8-bit RGBA");
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) {
      png_read_row(png, job.row, nullptr);
      if (passes == 1) {
        job.reducer->add(y, job.row);
        continue;
      }
      // The row holds this pass's pixels at their places among what earlier passes left.
      const auto* adam7 = kAdam7[pass];
      if (y % adam7[3] == adam7[2] && adam7[0] < width) {
        job.reducer->add(y, job.row, adam7[0], adam7[1]);
      }
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::expected<ReducedPicture, std::string> reduce_png(const PictureSource& source,
                                                      Reducer& reducer) {
  std::vector<std::uint8_t> row(std::size_t{reducer.width()} * 4);
  PngJob job;
  job.source = &source;
  job.reducer = &reducer;
  job.row = row.data();
  if (!read_png(job)) return std::unexpected(job.failure.text);
  return reducer.finish();
}

// ---- JPEG ---------------------------------------------------------------------------------------

struct JpegJob {
  jpeg_error_mgr errors{};  // first, so that the library's pointer to it is one to the job
  std::jmp_buf jump{};
  jpeg_decompress_struct info{};
  jpeg_source_mgr input{};
  jpeg_progress_mgr progress{};
  const PictureSource* source = nullptr;
  std::uint64_t at = 0;  // where the next piece of the file starts
  std::array<std::uint8_t, 64 * 1024> piece{};
  unsigned denominator = 1;
  Reducer* reducer = nullptr;
  std::uint8_t* row = nullptr;
  Failure failure;
};

void jpeg_fail(j_common_ptr info) {
  auto* job = reinterpret_cast<JpegJob*>(info->err);
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  job->failure.set(message);
  std::longjmp(job->jump, 1);
}

// Warnings pass as they do in the full decode, but for data that ends before the picture does,
// which the library would fill with grey.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(info);
}

JpegJob& jpeg_job(j_decompress_ptr info) {
  return *reinterpret_cast<JpegJob*>(info->err);
}

void jpeg_start_source(j_decompress_ptr) {}
void jpeg_end_source(j_decompress_ptr) {}

// The next piece of the file; at its end, an image end marker after a warning, as the library's
// own sources do (the warning fails the read, see jpeg_message).
boolean jpeg_fill(j_decompress_ptr info) {
  JpegJob& job = jpeg_job(info);
  static constexpr std::uint8_t kEnd[2] = {0xFF, JPEG_EOI};
  const PictureSource& source = *job.source;
  const std::uint64_t left = source.size() - std::min(job.at, source.size());
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(job.piece.size(), left));
  if (n == 0 || !source.read(job.at, std::span(job.piece.data(), n))) {
    if (n != 0) {
      job.failure.set(source.error().c_str());
      ERREXIT(info, JERR_FILE_READ);
    }
    WARNMS(info, JWRN_JPEG_EOF);
    job.input.next_input_byte = kEnd;
    job.input.bytes_in_buffer = 2;
    return TRUE;
  }
  job.at += n;
  job.input.next_input_byte = job.piece.data();
  job.input.bytes_in_buffer = n;
  return TRUE;
}

void jpeg_skip(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  JpegJob& job = jpeg_job(info);
  const auto skip = static_cast<std::size_t>(count);
  if (skip <= job.input.bytes_in_buffer) {
    job.input.next_input_byte += skip;
    job.input.bytes_in_buffer -= skip;
    return;
  }
  job.at += skip - job.input.bytes_in_buffer;
  job.input.bytes_in_buffer = 0;
}

// Called while the library reads the scans: a file with more scans than the header walk counted
// (which cannot be, but each scan costs a pass over the picture) stops here.
void jpeg_watch(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (static_cast<std::uint64_t>(decompress->input_scan_number) > kMaxJpegScans) {
    JpegJob& job = jpeg_job(decompress);
    job.failure.set("the JPEG file holds more scans than any encoder writes");
    std::longjmp(job.jump, 1);
  }
}

// The RGB the full decode makes of CMYK, whose samples the writers store inverted.
void cmyk_to_rgba(std::uint8_t* row, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, row += 4) {
    const int k = row[3];
    for (int i = 0; i < 3; ++i) row[i] = static_cast<std::uint8_t>(k - ((255 - row[i]) * k >> 8));
    row[3] = 255;
  }
}

bool read_jpeg(JpegJob& job) {
  jpeg_decompress_struct& info = job.info;
  info.err = jpeg_std_error(&job.errors);
  job.errors.error_exit = jpeg_fail;
  job.errors.emit_message = jpeg_message;
  if (setjmp(job.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  job.input.init_source = jpeg_start_source;
  job.input.fill_input_buffer = jpeg_fill;
  job.input.skip_input_data = jpeg_skip;
  job.input.resync_to_restart = jpeg_resync_to_restart;
  job.input.term_source = jpeg_end_source;
  info.src = &job.input;
  job.progress.progress_monitor = jpeg_watch;
  info.progress = &job.progress;
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  info.scale_num = 1;
  info.scale_denom = job.denominator;
  jpeg_start_decompress(&info);
  const std::uint32_t width = job.reducer->width();
  const std::uint32_t height = job.reducer->height();
  if (info.output_width != width || info.output_height != height || info.output_components != 4) {
    job.failure.set("the picture's size differs from its header");
    std::longjmp(job.jump, 1);
  }
  while (info.output_scanline < height) {
    const std::uint32_t y = info.output_scanline;
    JSAMPROW rows[1] = {job.row};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) {
      job.failure.set("the JPEG decoder gave no row");
      std::longjmp(job.jump, 1);
    }
    if (cmyk) cmyk_to_rgba(job.row, width);
    job.reducer->add(y, job.row);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// The smallest of the library's scaled sizes (1/8, 1/4, 1/2, whole) not smaller than `out` on
// either side.
unsigned jpeg_denominator(std::uint64_t width, std::uint64_t height, std::uint32_t out_width,
                          std::uint32_t out_height) {
  for (unsigned denominator : {8u, 4u, 2u}) {
    if ((width + denominator - 1) / denominator >= out_width &&
        (height + denominator - 1) / denominator >= out_height) {
      return denominator;
    }
  }
  return 1;
}

// ---- WebP ---------------------------------------------------------------------------------------

// Fed to libwebp's incremental decoder a piece at a time; the library keeps what it was given of
// the compressed data (and, for a lossless picture, the picture itself at full size).
std::expected<ReducedPicture, std::string> reduce_webp(const PictureSource& source,
                                                       const ImageHeader& header,
                                                       std::uint32_t out_width,
                                                       std::uint32_t out_height) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected("libwebp mismatch");
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), 64 * 1024)));
  if (!source.read(0, piece)) return std::unexpected(source.error());
  if (WebPGetFeatures(piece.data(), piece.size(), &config.input) != VP8_STATUS_OK) {
    return std::unexpected("not a readable WebP picture");
  }
  if (config.input.has_animation) {
    return std::unexpected("an animated WebP picture is not read");
  }
  if (static_cast<std::uint64_t>(config.input.width) != header.width ||
      static_cast<std::uint64_t>(config.input.height) != header.height) {
    return std::unexpected("the picture's size differs from its header");
  }
  ReducedPicture picture;
  picture.width = out_width;
  picture.height = out_height;
  picture.rgba.resize(std::size_t{out_width} * out_height * 4);
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.rgba.data();
  config.output.u.RGBA.stride = static_cast<int>(out_width * 4);
  config.output.u.RGBA.size = picture.rgba.size();
  if (out_width != header.width || out_height != header.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(out_width);
    config.options.scaled_height = static_cast<int>(out_height);
  }
  struct Ended {
    WebPIDecoder* decoder;
    WebPDecBuffer* output;
    ~Ended() {
      if (decoder != nullptr) WebPIDelete(decoder);
      WebPFreeDecBuffer(output);
    }
  } ended{WebPIDecode(nullptr, 0, &config), &config.output};
  if (ended.decoder == nullptr) return std::unexpected("out of memory");
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (std::uint64_t at = 0; status == VP8_STATUS_SUSPENDED && at < source.size();) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), source.size() - at));
    if (at != 0 && !source.read(at, std::span(piece.data(), n))) {
      return std::unexpected(source.error());
    }
    status = WebPIAppend(ended.decoder, piece.data(), n);
    at += n;
  }
  if (status == VP8_STATUS_SUSPENDED) {
    return std::unexpected("the WebP data ends early");
  }
  if (status == VP8_STATUS_OUT_OF_MEMORY) return std::unexpected("out of memory");
  if (status != VP8_STATUS_OK) {
    return std::unexpected(
        fmt::format("the WebP decoder refused the data ({})", static_cast<int>(status)));
  }
  return picture;
}

// The sides the reducer works with, once the header's are known to be within them.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> checked_sides(
    const ImageHeader& header, std::uint32_t max_side) {
  if (header.width == 0 || header.height == 0 || header.width > kMaxImagePixels ||
      header.height > kMaxImagePixels || max_side == 0) {
    return std::unexpected("the picture has no size to reduce");
  }
  return std::pair(static_cast<std::uint32_t>(header.width),
                   static_cast<std::uint32_t>(header.height));
}

std::expected<ReducedPicture, std::string> reduce_still(const PictureSource& source,
                                                        const ImageHeader& header,
                                                        std::uint32_t max_side) {
  const auto sides = checked_sides(header, max_side);
  if (!sides) return std::unexpected(sides.error());
  const auto [width, height] = *sides;
  const auto [out_width, out_height] = fit_within(width, height, max_side);
  switch (header.format) {
    case ImageFormat::WebP:
      return reduce_webp(source, header, out_width, out_height);
    case ImageFormat::Jpeg: {
      const unsigned denominator = jpeg_denominator(width, height, out_width, out_height);
      Reducer reducer(width, height, out_width, out_height, denominator);
      std::vector<std::uint8_t> row(std::size_t{reducer.width()} * 4);
      auto job = std::make_unique<JpegJob>();
      job->source = &source;
      job->denominator = denominator;
      job->reducer = &reducer;
      job->row = row.data();
      if (!read_jpeg(*job)) return std::unexpected(job->failure.text);
      return reducer.finish();
    }
    case ImageFormat::Png: {
      Reducer reducer(width, height, out_width, out_height);
      return reduce_png(source, reducer);
    }
    default:
      return std::unexpected(not_a_still(header.format));
  }
}

}  // namespace

std::expected<ReducedPicture, std::string> decode_reduced(const PictureSource& source,
                                                          const ImageHeader& header,
                                                          std::uint32_t max_side) {
  try {
    return reduce_still(source, header, max_side);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

}  // namespace kestrova::media
