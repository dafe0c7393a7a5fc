/*
 * Encodes an RGB or RGBA picture as JPEG with libjpeg and writes it to an open file descriptor
 * through a custom destination manager. write_jpeg checks the picture and builds one heap Encoder
 * that holds the compress struct, error manager, destination, jump buffer and output buffer. It
 * links the Encoder as client_data so every callback can reach it. encode runs the libjpeg calls
 * under setjmp, and on_error longjmps back to it, so any libjpeg error, including a failed write
 * raised by fail_write, becomes a false return. The failure text comes from the saved errno when a
 * write failed, and from libjpeg's message otherwise.
 */
#include "screenshots/jpeg_writer.hpp"

// libjpeg's header needs these first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <memory>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/files.hpp"

namespace corvane {

namespace {

// Each full buffer goes out in one write_all call, so a large picture makes one write per 8 KiB.
constexpr std::size_t kBufferSize = 8 * 1024;

// Holds all the state the callbacks need; they reach it from libjpeg's common pointer through
// client_data.
struct Encoder {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf jump{};
  int fd = -1;
  // Tells a system write failure apart from libjpeg's own errors when write_jpeg builds the
  // failure text.
  int write_errno = 0;  // set when writing to the file failed
  JOCTET buffer[kBufferSize]{};
};

// write_jpeg sets client_data to the Encoder before jpeg_create_compress, so any callback can get
// back to it.
Encoder& encoder_of(j_common_ptr c) { return *static_cast<Encoder*>(c->client_data); }

// Replaces libjpeg's default error_exit, which would end the process; instead control returns to
// the setjmp in encode with 1.
[[noreturn]] void on_error(j_common_ptr c) { std::longjmp(encoder_of(c).jump, 1); }

void on_message(j_common_ptr) {}  // warnings are not shown anywhere

// Writes the first count bytes of the buffer; on failure it keeps the error code for the failure
// text and answers false.
bool flush(Encoder& e, std::size_t count) {
  auto written = write_all(e.fd, std::string_view(reinterpret_cast<const char*>(e.buffer), count));
  if (written) return true;
  e.write_errno = written.error().value();
  return false;
}

// Reports the failure in libjpeg's own way; error_exit is on_error, so this call never returns.
void fail_write(j_compress_ptr c) {
  c->err->msg_code = JERR_FILE_WRITE;
  c->err->error_exit(reinterpret_cast<j_common_ptr>(c));
}

// Called by jpeg_start_compress: hands libjpeg the whole empty buffer.
void init_destination(j_compress_ptr c) {
  Encoder& e = encoder_of(reinterpret_cast<j_common_ptr>(c));
  c->dest->next_output_byte = e.buffer;
  c->dest->free_in_buffer = kBufferSize;
}

// Called when the buffer is full, so all kBufferSize bytes are written whatever free_in_buffer
// says; TRUE means the buffer was emptied and no suspension is asked for.
boolean empty_output_buffer(j_compress_ptr c) {
  Encoder& e = encoder_of(reinterpret_cast<j_common_ptr>(c));
  if (!flush(e, kBufferSize)) fail_write(c);
  c->dest->next_output_byte = e.buffer;
  c->dest->free_in_buffer = kBufferSize;
  return TRUE;
}

// Called by jpeg_finish_compress: only the used part is written, e.g. with 3000 bytes free, 8192 −
// 3000 = 5192 bytes.
void term_destination(j_compress_ptr c) {
  Encoder& e = encoder_of(reinterpret_cast<j_common_ptr>(c));
  if (!flush(e, kBufferSize - c->dest->free_in_buffer)) fail_write(c);
}

// The libjpeg calls; a failure jumps back here. Nothing with a destructor lives
// in this frame, so the jump skips no clean-up.
bool encode(Encoder& e, const Picture& picture, JOCTET* row) {
  // setjmp answers 0 on the first pass and 1 after on_error's longjmp, so the non-zero branch is
  // the failure path.
  if (setjmp(e.jump) != 0) return false;
  jpeg_compress_struct& c = e.c;
  c.image_width = static_cast<JDIMENSION>(picture.width);
  c.image_height = static_cast<JDIMENSION>(picture.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour fields must be set before it.
  jpeg_set_defaults(&c);
  // TRUE limits the quantization tables to baseline values.
  jpeg_set_quality(&c, kThumbnailQuality, TRUE);
  // The defaults give the first component 2×2 sampling; setting all to 1×1 keeps the colour
  // channels at full resolution.
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  const auto channels = static_cast<std::size_t>(picture.channels);
  const auto width = static_cast<std::size_t>(picture.width);
  while (c.next_scanline < c.image_height) {
    // Rows are found through the stride, which may be larger than width × channels.
    const std::uint8_t* source = picture.pixels + picture.stride * c.next_scanline;
    JSAMPROW rows[1];
    if (channels == 3) {
      // Three-channel rows go to libjpeg without a copy; JSAMPROW is a non-const pointer type,
      // hence the cast.
      rows[0] = const_cast<JSAMPROW>(source);
    } else {
      // Four-channel pixels lose their fourth byte: pixel 2 is copied from source+8 to row+6.
      for (std::size_t x = 0; x < width; ++x) std::memcpy(row + x * 3, source + x * channels, 3);
      rows[0] = row;
    }
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  return true;
}

}  // namespace

std::expected<void, std::string> write_jpeg(int fd, const Picture& picture) {
  if (picture.width < 1 || picture.height < 1 || picture.pixels == nullptr ||
      (picture.channels != 3 && picture.channels != 4))
    return std::unexpected(std::string("no picture to encode"));
  auto e = std::make_unique<Encoder>();
  e->fd = fd;
  e->c.err = jpeg_std_error(&e->errors);
  e->errors.error_exit = on_error;
  e->errors.output_message = on_message;
  e->c.client_data = e.get();
  jpeg_create_compress(&e->c);
  e->destination.init_destination = init_destination;
  e->destination.empty_output_buffer = empty_output_buffer;
  e->destination.term_destination = term_destination;
  e->c.dest = &e->destination;

  // The scratch row lives in write_jpeg, not in encode, so no destructor sits in the frame the
  // longjmp skips; only four-channel pictures use it.
  std::vector<JOCTET> row(static_cast<std::size_t>(picture.width) * 3);
  bool ok = encode(*e, picture, row.data());
  std::string failure;
  if (!ok) {
    if (e->write_errno != 0) {
      failure = errno_text(e->write_errno);
    } else {
      // format_message writes the current msg_code and its parameters into a buffer of
      // JMSG_LENGTH_MAX.
      char text[JMSG_LENGTH_MAX] = {};
      e->errors.format_message(reinterpret_cast<j_common_ptr>(&e->c), text);
      failure = text;
    }
  }
  // Runs on both paths, so libjpeg's memory is freed after a failure too.
  jpeg_destroy_compress(&e->c);
  if (!ok) return std::unexpected(failure);
  return {};
}

}  // namespace corvane
